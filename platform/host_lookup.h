// HostLookup: the addresses of one TCP endpoint for the connects of its
// connection, with the wait for a name lookup bounded.
//
// A host written as an address needs no lookup. A name is looked up on a
// thread of its own: a connect waits for it at most its own time limit and
// then fails, saying so, while the lookup goes on. Its result, when it
// comes, serves the next connect, and a connect after that looks the name
// up again. A resolver that does not answer then holds a line for at most
// its devices' timeout, as a device that does not answer does, and the
// lookups of one endpoint never pile up: there is at most one at a time.
//
// One object per connection, used by one caller at a time (the
// connection's lock); what it shares with its lookup thread is guarded by
// a leaf lock of its own (common/lock_order.h). The thread is detached and
// owns what it uses, so the object may go while a lookup runs.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/tcp_endpoint.h"
#include "platform/tcp_socket.h"

namespace quenlor::platform {

class HostLookup {
public:
    explicit HostLookup(TcpEndpoint endpoint);

    // The endpoint's addresses, waiting at most `timeoutMs` for a lookup
    // of its name. False with `error` set when the lookup failed or did
    // not end in time.
    bool Addresses(int timeoutMs, std::vector<os::TcpAddress> &addresses, std::string &error);

private:
    struct State;

    const TcpEndpoint endpoint_;
    const std::shared_ptr<State> state_;
};

// Tests replace the name lookup of the system (null restores it); a lookup
// that has begun keeps the one it began with.
using HostResolver = std::function<os::TcpLookup(
    const TcpEndpoint &endpoint, std::vector<os::TcpAddress> &addresses, std::string &error)>;
void SetHostResolverForTesting(HostResolver resolver);

} // namespace quenlor::platform
