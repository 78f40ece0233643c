/*
 * Copies the accepted items into parallel vectors and maps client handles and IDs to their shared
 * index, which other parts of the bridge use to name an item.
 */
#include "tools/quenlor/bridge_items.h"

#include "tools/quenlor/bridge_messages.h"

namespace quenlor::client {

BridgeItems::BridgeItems(const std::vector<GroupItem> &items, const std::string &prefix)
{
    for (const GroupItem &item : items) {
        if (FAILED(item.added)) {
            continue;
        }
        size_t index = items_.size();
        items_.push_back(item);
        topics_.push_back(prefix + "/" + ItemTopicPath(item.id));
        // emplace keeps an existing entry: if an ID occurs twice, both items have an index and
        // topic, but FindById returns the first.
        byHandle_.emplace(item.client, index);
        byId_.emplace(item.id, index);
    }
}

bool BridgeItems::FindByHandle(OPCHANDLE client, size_t &index) const
{
    auto found = byHandle_.find(client);
    if (found == byHandle_.end()) {
        return false;
    }
    index = found->second;
    return true;
}

bool BridgeItems::FindById(const std::string &id, size_t &index) const
{
    auto found = byId_.find(id);
    if (found == byId_.end()) {
        return false;
    }
    index = found->second;
    return true;
}

} // namespace quenlor::client
