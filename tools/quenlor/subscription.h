// Subscription: the items that one run of watch or bridge follows, in a
// group of the client's own with a ChangeSink advised on it. Item i of
// items() has the client handle i + 1, which is what each Change names.
//
// Start resolves the items (every leaf of the address space with `all`,
// those that match the pattern given to Narrow),
// adds the group active at the rate and deadband asked for, says on
// standard error which items the server refused, and advises the sink.
// When the object goes, the sink is unadvised, the group removed and the
// sink released, in that order; it must go before the connection. Take may be
// called from the thread that owns the object while the group delivers.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "platform/sync.h"
#include "tools/quenlor/change_sink.h"
#include "tools/quenlor/item_group.h"
#include "tools/quenlor/server_connection.h"

namespace quenlor::client {

class Subscription {
public:
    explicit Subscription(ServerConnection &connection)
        : connection_(connection), group_(connection)
    {
    }

    // False (said on standard error) if nothing can be followed: the group
    // or the sink is refused, the address space cannot be walked, or no
    // item could be added. `wake` is set at every delivery.
    bool Start(const std::vector<std::string> &ids, bool all, DWORD rate, float deadband,
               platform::AutoResetEvent &wake);

    // Follows only the items whose IDs match `pattern` (item_pattern.h);
    // call before Start.
    void Narrow(std::string pattern) { pattern_ = std::move(pattern); }

    const std::vector<GroupItem> &items() { return group_.items(); }
    // The item that a change names; null for a handle of no item.
    const GroupItem *Find(OPCHANDLE handle)
    {
        return handle >= 1 && handle <= items().size() ? &items()[handle - 1] : nullptr;
    }
    bool AnyRefused() const { return anyRefused_; }
    std::vector<Change> Take() { return sink_ ? sink_->Take() : std::vector<Change>{}; }
    // Synchronous writes to the group's items.
    Ref<IOPCSyncIO> SyncIO() const { return group_.SyncIO(); }

private:
    ServerConnection &connection_;
    // Released after the group has let go of it.
    Ref<ChangeSink> sink_;
    ItemGroup group_;
    bool anyRefused_ = false;
    std::string pattern_;
};

} // namespace quenlor::client
