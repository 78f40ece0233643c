/*
 * Settles the list of item IDs, adds them as one active group and advises a sink on it. The list
 * is filtered before the group is made, because client handles count the final list, and the sink
 * comes last, once some item was accepted. A false return comes at the first step that leaves
 * nothing to follow.
 */
#include "tools/quenlor/subscription.h"

#include <cstdio>

#include "tools/quenlor/address_space.h"
#include "tools/quenlor/item_pattern.h"
#include "tools/quenlor/output.h"

namespace quenlor::client {

bool Subscription::Start(const std::vector<std::string> &ids, bool all, DWORD rate, float deadband,
                         platform::AutoResetEvent &wake)
{
    std::vector<std::string> wanted = ids;
    if (all) {
        AddressSpace space;
        bool walked = space.Open(connection_) && space.LeafIds(wanted);
        space.Close();
        if (!walked) {
            return false;
        }
    }
    if (wanted.empty()) {
        std::fprintf(stderr, "quenlor: the server has no items\n");
        return false;
    }
    if (!pattern_.empty()) {
        std::erase_if(wanted,
                      [this](const std::string &id) { return !MatchesPattern(pattern_, id); });
        if (wanted.empty()) {
            std::fprintf(stderr, "quenlor: no item matches \"%s\"\n", pattern_.c_str());
            return false;
        }
    }
    if (!group_.Create(true, rate, wanted, deadband)) {
        return false;
    }
    size_t added = 0;
    for (const GroupItem &item : group_.items()) {
        // A refused item stays in items(), so handle i + 1 still finds item i.
        if (FAILED(item.added)) {
            ReportItemFailure(item.id, item.added);
            anyRefused_ = true;
        } else {
            ++added;
        }
    }
    if (added == 0) {
        return false;
    }
    sink_ = Ref<ChangeSink>(ChangeSink::Create(wake));
    return group_.Subscribe(sink_.get());
}

} // namespace quenlor::client
