// A line whose device goes away and comes back (a USB adapter unplugged and
// plugged in again): the failed line is closed, and the next poll opens the
// port again by its name and reads the new device at the same path.
#include <unistd.h>

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "tests/modbus/rig.h"

namespace quenlor {
namespace {

using testing::ModbusSlave;

struct Device {
    testing::PtyPair pty;
    ModbusSlave slave{pty.MasterFd()};
};

class ReopenTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(registry.Ok());
        link = registry.Folder() + "/ttyAdapter";
        ASSERT_TRUE(testing::MapPort(u"COM7", link));
        tag = &model.Add(kRegOutput, 3, 1, VT_I2);
    }

    // Plugs in a new device at the port's path.
    bool PlugIn(uint16_t value)
    {
        device = std::make_unique<Device>();
        ::unlink(link.c_str());
        if (!device->pty.Ok() || ::symlink(device->pty.SlavePath().c_str(), link.c_str()) != 0) {
            return false;
        }
        device->slave.SetHolding(3, value);
        return device->slave.Start();
    }

    // The port's path goes with the device, as a USB adapter's does: left
    // behind, it would name whatever pseudo-terminal takes the number next
    // (another test's, say).
    void Unplug()
    {
        ::unlink(link.c_str());
        device->slave.Stop();
        device.reset();
    }

    uint16_t Quality()
    {
        platform::Lock held(tagLock);
        return tag->quality;
    }

    testing::TempRegistry registry;
    std::string link;
    testing::Model model{u"COM7", 300};
    OModbusTag *tag = nullptr;
    std::unique_ptr<Device> device;
};

TEST_F(ReopenTest, ALineThatFailedIsOpenedAgainByItsNameAtTheNextPoll)
{
    ASSERT_TRUE(PlugIn(11));
    PollTags(model.device, model.list);
    ASSERT_EQ(Quality(), kQualityGood);

    Unplug();
    PollTags(model.device, model.list);
    EXPECT_EQ(Quality(), kQualityCommFailure);
    EXPECT_EQ(model.device.health.Snapshot().lastCause, FailureCause::PortUnavailable);
    {
        platform::Lock line(model.port.lock);
        EXPECT_EQ(model.port.handle, nullptr) << "the failed line is closed";
    }

    ASSERT_TRUE(PlugIn(22));
    PollTags(model.device, model.list);
    EXPECT_EQ(Quality(), kQualityGood) << "the first poll after the device is back reads it: "
                                       << model.device.health.Snapshot().lastError;
    platform::Lock held(tagLock);
    EXPECT_EQ(tag->value.iVal, 22);
}

// A device that is not back yet: each poll tries to open the port again,
// and the first one after it is back reads it.
TEST_F(ReopenTest, APortStillGoneIsTriedAtEveryPollUntilItIsBack)
{
    testing::ScopedDemotion never(0);
    ASSERT_TRUE(PlugIn(11));
    PollTags(model.device, model.list);
    Unplug();
    for (int i = 0; i < 3; ++i) {
        PollTags(model.device, model.list);
        EXPECT_EQ(Quality(), kQualityCommFailure);
    }
    ASSERT_TRUE(PlugIn(33));
    PollTags(model.device, model.list);
    EXPECT_EQ(Quality(), kQualityGood);
    EXPECT_EQ(device->slave.Requests().size(), 1u);
}

} // namespace
} // namespace quenlor
