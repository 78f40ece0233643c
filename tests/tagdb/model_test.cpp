#include <gtest/gtest.h>

#include "tagdb/doc.h"
#include "tests/fixtures/fake_clock.h"
#include "tests/tagdb/tree_helpers.h"

namespace quenlor::testing {
namespace {

TEST(TagModel, FreshObjectsCarryTheirDefaults)
{
    FakeClock clock(0, 123456789);
    OModbusTag tag;
    EXPECT_EQ(tag.registerType, kRegOutput);
    EXPECT_EQ(tag.address, 0);
    EXPECT_EQ(tag.length, 0);
    EXPECT_EQ(tag.simKind, kSimRamp);
    EXPECT_EQ(tag.quality, 0x40);
    EXPECT_EQ(tag.dataType, VT_EMPTY);
    EXPECT_EQ(tag.value.vt, VT_EMPTY);
    EXPECT_EQ(tag.simEnabled, 1);
    EXPECT_EQ(tag.analog, 0);
    EXPECT_EQ(tag.rampCounter, 0);
    EXPECT_EQ(tag.device, nullptr);
    EXPECT_EQ(tag.timestamp.dwLowDateTime, 123456789u);
    EXPECT_EQ(tag.timestamp.dwHighDateTime, 0u);
    ASSERT_NE(tag.analogData, nullptr);
    EXPECT_EQ(tag.analogData->euLow, 0.0);
    EXPECT_EQ(tag.analogData->euHigh, 10.0);
    EXPECT_EQ(tag.analogData->rawLow, 0.0);
    EXPECT_EQ(tag.analogData->rawHigh, 1000.0);
    EXPECT_EQ(tag.analogData->flags, 0);

    ODevice device;
    EXPECT_EQ(device.name, u"Device");
    EXPECT_EQ(device.params.portName, u"COM1");
    EXPECT_EQ(device.params.address, 1);
    EXPECT_EQ(device.params.timeout, 1000u);
    EXPECT_EQ(device.params.paramOption2, 6u);
    EXPECT_EQ(device.params.port, nullptr);
    EXPECT_EQ(device.simulate, 0);
    EXPECT_EQ(device.groupOption, 1);

    OTagGroup group;
    EXPECT_EQ(group.name, u"Group");
    EXPECT_EQ(group.parent, nullptr);

    OPort port;
    EXPECT_EQ(port.portOption, 1);
    EXPECT_EQ(port.baudRate, 9600u);
    EXPECT_EQ(port.dataBits, 8);
    EXPECT_EQ(port.flowControl, 0u);
    EXPECT_EQ(port.handle, nullptr);
    EXPECT_TRUE(port.needsSetup);

    CDoc doc;
    EXPECT_EQ(theDoc, &doc);
    EXPECT_EQ(doc.root.name, u"Group");
    EXPECT_TRUE(doc.ports.empty());
    EXPECT_EQ(doc.headerWord, 1);
}

TEST(TagModel, DocumentClearsTheProcessReferenceWhenDestroyed)
{
    {
        CDoc doc;
        EXPECT_EQ(theDoc, &doc);
    }
    EXPECT_EQ(theDoc, nullptr);
}

// A line that only counts its closing.
class CountedLine : public platform::SerialLine {
public:
    explicit CountedLine(int &closed) : closed_(closed) {}
    ~CountedLine() override { ++closed_; }
    bool GetSettings(platform::LineSettings &) override { return true; }
    bool SetSettings(const platform::LineSettings &) override { return true; }
    bool GetTimeouts(platform::LineTimeouts &) override { return true; }
    bool SetTimeouts(const platform::LineTimeouts &) override { return true; }
    bool Read(uint8_t *, size_t, size_t &received) override
    {
        received = 0;
        return true;
    }
    bool Write(const uint8_t *, size_t size, size_t &written) override
    {
        written = size;
        return true;
    }
    bool PurgeInput() override { return true; }

private:
    int &closed_;
};

TEST(TagModel, DeletingTheDocumentClosesEveryOpenPortOnce)
{
    int closed = 0;
    {
        CDoc doc;
        for (const char16_t *name : {u"COM1", u"COM2", u"COM3"}) {
            OPort &port = AddPort(doc, name);
            if (name[3] != u'2') {
                platform::Lock lock(port.lock);
                port.handle = std::make_unique<CountedLine>(closed);
            }
        }
        AddModbusTag(AddGroup(AddDevice(doc, u"D"), u"G"), u"T", VT_BSTR);
        EXPECT_EQ(closed, 0);
    }
    EXPECT_EQ(closed, 2);
}

TEST(TagModel, AddressTextIsTheSixDigitReferenceNumber)
{
    struct Case {
        uint32_t registerType;
        uint16_t address;
        const char16_t *text;
    };
    const Case cases[] = {
        {kRegOutput, 0, u"040001"},    {kCoilOutput, 99, u"000100"},   {kCoilInput, 0, u"010001"},
        {kRegInput, 65535, u"095536"}, {kRegOutput, 65535, u"105536"}, {kCoilOutput, 0, u"000001"},
    };
    for (const Case &c : cases) {
        OModbusTag tag;
        tag.registerType = c.registerType;
        tag.address = c.address;
        EXPECT_EQ(tag.GetAddressText(), c.text) << c.registerType << " " << c.address;
    }
}

TEST(TagModel, DisplayNamesFollowTheCodes)
{
    const char16_t *registerNames[] = {u"Coil Input", u"Coil Output", u"Reg Input", u"Reg Output",
                                       u""};
    const char16_t *simNames[] = {u"Sine", u"Ramp", u"Random", u""};
    OModbusTag tag;
    for (uint32_t i = 0; i < 5; ++i) {
        tag.registerType = i;
        EXPECT_EQ(tag.GetRegisterTypeName(), registerNames[i]);
    }
    for (uint16_t i = 0; i < 4; ++i) {
        tag.simKind = i;
        EXPECT_EQ(tag.GetSimKindName(), simNames[i]);
    }
    EXPECT_EQ(tag.GetScalingName(), u"");
    tag.analog = 1;
    EXPECT_EQ(tag.GetScalingName(), u"Custom");
}

TEST(TagModel, PrefixesAndDevicesFollowTheParents)
{
    CDoc doc;
    ODevice &line1 = AddDevice(doc, u"Line1");
    OTagGroup &pump = AddGroup(line1, u"Pump");
    OTagGroup &motor = AddGroup(pump, u"Motor");
    OModbusTag &direct = AddModbusTag(line1, u"Speed");
    OModbusTag &deep = AddModbusTag(motor, u"Current");
    ResolveTagDevices(doc.root);

    EXPECT_EQ(doc.root.GetPrefix(), u"");
    EXPECT_EQ(line1.GetPrefix(), u"Line1.");
    EXPECT_EQ(pump.GetPrefix(), u"Line1.Pump.");
    EXPECT_EQ(motor.GetPrefix(), u"Line1.Pump.Motor.");
    EXPECT_EQ(line1.GetDevicePrefix(), u"Line1.");
    EXPECT_EQ(doc.root.GetDevice(), nullptr);
    EXPECT_EQ(motor.GetDevice(), &line1);
    EXPECT_EQ(direct.device, &line1);
    EXPECT_EQ(deep.device, &line1);
    // A prefix followed by the tag's name finds the tag again.
    EXPECT_EQ(doc.FindTag(motor.GetPrefix() + deep.name), &deep);
}

TEST(TagModel, ResolvingPortsLinksEveryDeviceByItsPortNameAndUnlinksAStaleOne)
{
    CDoc doc;
    OPort &first = AddPort(doc, u"COM1");
    AddPort(doc, u"COM2");
    OPort &last = AddPort(doc, u"COM2");
    ODevice &one = AddDevice(doc, u"One", u"COM1");
    ODevice &two = AddDevice(doc, u"Two", u"COM2");
    ODevice &gone = AddDevice(doc, u"Gone", u"COM9");
    gone.params.port = &first; // a link left from an earlier port name
    AddGroup(doc.root, u"Plain"); // not a device: left alone

    ResolveDevicePorts(doc.root, doc.ports);

    EXPECT_EQ(one.params.port, &first);
    EXPECT_EQ(two.params.port, &last);
    EXPECT_EQ(gone.params.port, nullptr);
    EXPECT_EQ(FindPort(doc.ports, u"com1"), nullptr);
}

} // namespace
} // namespace quenlor::testing
