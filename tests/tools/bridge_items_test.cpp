// The bridge's index of its items, found by the client handle of a
// delivery and by ID, whatever the handles are, and only if served; and
// which of the latest values are due to go out.
#include <gtest/gtest.h>

#include "tools/quenlor/bridge_items.h"
#include "tools/quenlor/latest_values.h"

namespace {

using quenlor::client::BridgeItems;
using quenlor::client::GroupItem;

GroupItem Item(const char *id, OPCHANDLE client, HRESULT added = S_OK)
{
    GroupItem item;
    item.id = id;
    item.client = client;
    item.added = added;
    item.server = client * 10;
    return item;
}

TEST(BridgeItems, FindsServedItemsByHandleAndIdOnly)
{
    BridgeItems items({Item("Mb.W0", 7), Item("Mb.Gone", 1, OPC_E_UNKNOWNITEMID),
                       Item("Plant.Tank/2", 3), Item("Mb.W1", 100)},
                      "plant");
    ASSERT_EQ(items.size(), 3u);
    struct Case {
        OPCHANDLE client;
        const char *id;
        const char *topic;
    };
    for (const Case &c :
         {Case{7, "Mb.W0", "plant/Mb/W0"}, Case{3, "Plant.Tank/2", "plant/Plant/Tank%2F2"},
          Case{100, "Mb.W1", "plant/Mb/W1"}}) {
        size_t byHandle = 99;
        size_t byId = 98;
        ASSERT_TRUE(items.FindByHandle(c.client, byHandle)) << c.id;
        ASSERT_TRUE(items.FindById(c.id, byId)) << c.id;
        EXPECT_EQ(byHandle, byId);
        EXPECT_EQ(items.item(byHandle).id, c.id);
        EXPECT_EQ(items.item(byHandle).server, c.client * 10);
        EXPECT_EQ(items.topic(byHandle), c.topic);
    }
    size_t index = 0;
    EXPECT_FALSE(items.FindByHandle(1, index)); // refused by the server
    EXPECT_FALSE(items.FindById("Mb.Gone", index));
    EXPECT_FALSE(items.FindByHandle(2, index));
    EXPECT_FALSE(items.FindById("mb.w0", index)); // topics are exact
}

} // namespace

namespace {

using quenlor::client::LatestValues;

// Takes every due item, in order.
std::vector<size_t> TakeDue(LatestValues &latest)
{
    std::vector<size_t> due;
    size_t item = 0;
    while (latest.Next(item)) {
        due.push_back(item);
    }
    return due;
}

TEST(LatestValues, OnlyChangesBecomeDueAndTheHeartbeatTakesTheQuietOnes)
{
    LatestValues latest(3, true);
    EXPECT_TRUE(latest.Put(0, "a"));
    EXPECT_TRUE(latest.Put(1, "b"));
    EXPECT_EQ(TakeDue(latest), (std::vector<size_t>{0, 1}));
    // The same reading again is no change; another one is.
    EXPECT_FALSE(latest.Put(0, "a"));
    EXPECT_TRUE(latest.Put(1, "b2"));
    EXPECT_EQ(TakeDue(latest), (std::vector<size_t>{1}));
    EXPECT_EQ(latest.Payload(1), "b2");
    // A heartbeat: every item with a reading that got no new one since the
    // last heartbeat, never one without a reading (item 2).
    latest.MarkQuietDue();
    EXPECT_EQ(TakeDue(latest), (std::vector<size_t>{}));
    latest.MarkQuietDue();
    EXPECT_EQ(TakeDue(latest), (std::vector<size_t>{0, 1}));
    EXPECT_TRUE(latest.Put(0, "a2"));
    EXPECT_EQ(TakeDue(latest), (std::vector<size_t>{0}));
    latest.MarkQuietDue();
    EXPECT_EQ(TakeDue(latest), (std::vector<size_t>{1}));

    // Every delivery counts without onlyChanges.
    LatestValues every(1);
    EXPECT_TRUE(every.Put(0, "a"));
    EXPECT_EQ(TakeDue(every), (std::vector<size_t>{0}));
    EXPECT_TRUE(every.Put(0, "a"));
    EXPECT_EQ(TakeDue(every), (std::vector<size_t>{0}));
}

} // namespace
