#include "platform/host_lookup.h"

#include <chrono>
#include <utility>

#include "platform/line_timing.h"
#include "platform/no_destructor.h"
#include "platform/sync.h"
#include "platform/thread.h"

namespace quenlor::platform {

namespace {

// Real waits for a real resolver: the system's injectable Clock is not
// used.
int64_t NowUs()
{
    using namespace std::chrono;
    return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
}

CriticalSection resolverLock;
NoDestructor<HostResolver> testResolver GUARDED_BY(resolverLock);

HostResolver CurrentResolver()
{
    Lock guard(resolverLock);
    return *testResolver;
}

os::TcpLookup Resolve(const HostResolver &resolver, const TcpEndpoint &endpoint,
                      std::vector<os::TcpAddress> &addresses, std::string &error)
{
    return resolver ? resolver(endpoint, addresses, error)
                    : os::TcpResolve(endpoint, false, addresses, error);
}

// The thread priority of the system's threads (Windows CE scale).
constexpr int kPriority = 1;

} // namespace

struct HostLookup::State {
    CriticalSection lock;
    AutoResetEvent ended;
    bool running GUARDED_BY(lock) = false;
    // A result that no connect has taken yet.
    bool done GUARDED_BY(lock) = false;
    bool found GUARDED_BY(lock) = false;
    std::vector<os::TcpAddress> addresses GUARDED_BY(lock);
    std::string error GUARDED_BY(lock);

    void Store(bool ok, std::vector<os::TcpAddress> result, std::string why)
    {
        {
            Lock guard(lock);
            running = false;
            done = true;
            found = ok;
            addresses = std::move(result);
            error = std::move(why);
        }
        ended.Set();
    }
};

HostLookup::HostLookup(TcpEndpoint endpoint)
    : endpoint_(std::move(endpoint)), state_(std::make_shared<State>())
{
}

bool HostLookup::Addresses(int timeoutMs, std::vector<os::TcpAddress> &addresses,
                           std::string &error)
{
    switch (os::TcpResolve(endpoint_, true, addresses, error)) {
    case os::TcpLookup::Found:
        return true;
    case os::TcpLookup::Failed:
        return false;
    case os::TcpLookup::NotNumeric:
        break;
    }
    const int64_t deadline = NowUs() + int64_t{timeoutMs} * 1000;
    State &s = *state_;
    bool start = false;
    {
        Lock guard(s.lock);
        if (!s.running && !s.done) {
            s.running = true;
            start = true;
        }
    }
    if (start) {
        std::shared_ptr<State> state = state_;
        auto body = [state, endpoint = endpoint_, resolver = CurrentResolver()] {
            std::vector<os::TcpAddress> found;
            std::string why;
            const bool ok = Resolve(resolver, endpoint, found, why) == os::TcpLookup::Found;
            state->Store(ok, std::move(found), std::move(why));
        };
        std::unique_ptr<Thread> thread = Thread::Start(body, kPriority);
        if (thread) {
            thread->Detach();
        } else {
            // No thread to spare: the lookup runs here, unbounded.
            body();
        }
    }
    for (;;) {
        {
            Lock guard(s.lock);
            if (s.done) {
                s.done = false;
                addresses = std::move(s.addresses);
                s.addresses.clear();
                error = std::move(s.error);
                s.error.clear();
                return s.found;
            }
        }
        const int64_t left = deadline - NowUs();
        if (left <= 0) {
            error = "the name lookup of ";
            error += endpoint_.host;
            error += " did not end within ";
            error += std::to_string(timeoutMs);
            error += " ms";
            return false;
        }
        s.ended.Wait(static_cast<uint32_t>(WaitMs(left)));
    }
}

void SetHostResolverForTesting(HostResolver resolver)
{
    Lock guard(resolverLock);
    *testResolver = std::move(resolver);
}

} // namespace quenlor::platform
