// A line unplugged and plugged in again while a group polls it (the pty
// closed and made again at the same path, which the port map names through
// a symbolic link): the group's items fail while it is gone and are good
// again at the first cycle after it is back.
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "group/group.h"
#include "tests/fixtures/modbus_slave.h"
#include "tests/fixtures/pty_pair.h"
#include "tests/fixtures/temp_registry.h"
#include "tests/fixtures/test_com.h"
#include "tests/fixtures/test_document.h"

namespace quenlor {
namespace {

using testing::As;

struct Adapter {
    testing::PtyPair pty;
    testing::ModbusSlave slave{pty.MasterFd()};
};

class LineComesBackTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(registry.Ok());
        link = registry.Folder() + "/ttyAdapter";
        plc = document.AddDevice(u"Plc", false);
        document.AttachPort(plc, 5, link, 100);
        document.AddTag(plc, u"R0", kRegOutput, 0, VT_I2, 1);
        document.AddTag(plc, u"R1", kRegOutput, 1, VT_I2, 1);
        document.Resolve();
    }

    bool PlugIn(uint16_t value)
    {
        adapter = std::make_unique<Adapter>();
        ::unlink(link.c_str());
        if (!adapter->pty.Ok() ||
            ::symlink(adapter->pty.SlavePath().c_str(), link.c_str()) != 0) {
            return false;
        }
        adapter->slave.SetHolding(0, value);
        adapter->slave.SetHolding(1, value);
        return adapter->slave.Start();
    }

    // The qualities and values of the items, from the cache.
    std::vector<std::pair<WORD, SHORT>> ReadCache()
    {
        OPCITEMSTATE *states = nullptr;
        HRESULT *errors = nullptr;
        std::vector<std::pair<WORD, SHORT>> read;
        if (sync->Read(OPC_DS_CACHE, static_cast<DWORD>(handles.size()), handles.data(), &states,
                       &errors) == S_OK) {
            for (size_t i = 0; i < handles.size(); ++i) {
                read.emplace_back(states[i].wQuality, states[i].vDataValue.iVal);
                VariantClear(&states[i].vDataValue);
            }
        }
        CoTaskMemFree(states);
        CoTaskMemFree(errors);
        return read;
    }

    testing::TempRegistry registry;
    std::string link;
    testing::TestDocument document;
    ODevice *plc = nullptr;
    std::unique_ptr<Adapter> adapter;
    Ref<IOPCServer> server = testing::MakeServer();
    Ref<IOPCItemMgt> items;
    Ref<IOPCSyncIO> sync;
    std::vector<OPCHANDLE> handles;
};

TEST_F(LineComesBackTest, TheItemsAreGoodAgainAtTheFirstCycleAfterTheLineIsBack)
{
    ASSERT_TRUE(PlugIn(11));
    ASSERT_EQ(testing::AddGroup(server.get(), u"Line", items, nullptr, TRUE, 20), S_OK);
    handles = testing::AddAll(items.get(), {testing::Def(u"Plc.R0", 1), testing::Def(u"Plc.R1", 2)});
    ASSERT_EQ(handles.size(), 2u);
    sync = As<IOPCSyncIO>(items, IID_IOPCSyncIO);
    // Two requests: the first cycle's values are stored.
    ASSERT_TRUE(adapter->slave.WaitForRequests(2));
    for (const auto &[quality, value] : ReadCache()) {
        EXPECT_EQ(quality, OPC_QUALITY_GOOD);
        EXPECT_EQ(value, 11);
    }

    // Unplugged: the line fails, is closed, and each cycle tries to open it.
    // The path goes first, so that no cycle opens the pseudo-terminal that
    // takes the freed number next.
    ::unlink(link.c_str());
    adapter->slave.Stop();
    adapter.reset();
    bool failed = false;
    for (int look = 0; look < 100000 && !failed; ++look) {
        const auto read = ReadCache();
        failed = !read.empty() && read[0].first == 0x18 && read[1].first == 0x18;
    }
    ASSERT_TRUE(failed) << "the items never showed the line gone";

    // Back at the same path: the first cycle after reads the new device.
    ASSERT_TRUE(PlugIn(22));
    ASSERT_TRUE(adapter->slave.WaitForRequests(2, 3000)) << "the port was not opened again";
    for (const auto &[quality, value] : ReadCache()) {
        EXPECT_EQ(quality, OPC_QUALITY_GOOD);
        EXPECT_EQ(value, 22);
    }
    EXPECT_NE(plc->health.Snapshot().state, DeviceState::Demoted)
        << "a port that cannot be opened costs no timeout and is not set aside";
}

} // namespace
} // namespace quenlor
