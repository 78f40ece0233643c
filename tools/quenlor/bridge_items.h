// BridgeItems: the items that one run of the bridge serves, with the topic
// each is published on, found by the client handle that the group's
// deliveries name and by item ID, both in constant time (no assumption
// about how the handles were chosen).
//
// Only the items the server added are served; the others keep no topic and
// are never found. Built once from the subscription's items and constant
// after; used from the bridge's one thread.
#pragma once

#include <cstddef>
#include <string>
#include <unordered_map>
#include <vector>

#include "tools/quenlor/item_group.h"

namespace quenlor::client {

class BridgeItems {
public:
    BridgeItems(const std::vector<GroupItem> &items, const std::string &prefix);

    size_t size() const { return items_.size(); }
    const GroupItem &item(size_t index) const { return items_[index]; }
    // PREFIX/ITEM/PATH, escaped as bridge_messages.h says.
    const std::string &topic(size_t index) const { return topics_[index]; }

    // The index of the served item with this client handle or ID; false if
    // there is none.
    bool FindByHandle(OPCHANDLE client, size_t &index) const;
    bool FindById(const std::string &id, size_t &index) const;

private:
    std::vector<GroupItem> items_;
    std::vector<std::string> topics_;
    std::unordered_map<OPCHANDLE, size_t> byHandle_;
    std::unordered_map<std::string, size_t> byId_;
};

} // namespace quenlor::client
