// Writes to devices: the requests sent for each register and data type,
// checked in a libmodbus slave's registers and byte for byte on the
// scripted line, and the qualities that failures give.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/com_api.h"
#include "modbus/write.h"
#include "tests/fixtures/fake_serial_line.h"
#include "tests/fixtures/modbus_checksum.h"
#include "tests/modbus/rig.h"

namespace quenlor {
namespace {

using testing::FakeSerialLine;
using testing::ModbusSlave;
using Bytes = std::vector<uint8_t>;
using testing::WithCrc;

void SetI4(VARIANT &v, int32_t x)
{
    VariantClear(&v);
    v.vt = VT_I4;
    v.lVal = x;
}

void SetR8(VARIANT &v, double x)
{
    VariantClear(&v);
    v.vt = VT_R8;
    v.dblVal = x;
}

void SetText(VARIANT &v, const char16_t *text)
{
    VariantClear(&v);
    v.vt = VT_BSTR;
    v.bstrVal = SysAllocString(text);
}

void SetBool(VARIANT &v, bool on)
{
    VariantClear(&v);
    v.vt = VT_BOOL;
    v.boolVal = on ? VARIANT_TRUE : VARIANT_FALSE;
}

class WriteTest : public testing::SlaveTest {
protected:
    bool Write(OModbusTag &tag)
    {
        platform::Lock held(tagLock);
        return WriteTag(model.device, tag);
    }
};

TEST_F(WriteTest, CoilsAreSwitchedWithFunctionFive)
{
    OModbusTag &coil = model.Add(kCoilOutput, 19, 1, VT_BOOL);
    SetBool(coil.value, true);
    EXPECT_TRUE(Write(coil));
    EXPECT_TRUE(slave.Coil(19));
    EXPECT_EQ(coil.quality, kQualityGood);
    SetBool(coil.value, false);
    EXPECT_TRUE(Write(coil));
    EXPECT_FALSE(slave.Coil(19));
    // Any non-zero low 16 bits switch the coil on.
    SetI4(coil.value, 0x10000 | 2);
    EXPECT_TRUE(Write(coil));
    EXPECT_TRUE(slave.Coil(19));
    ASSERT_EQ(slave.Requests().size(), 3u);
    EXPECT_EQ(slave.Requests()[0].function, 5);
    EXPECT_EQ(slave.Requests()[0].count, 0xFF00);
    EXPECT_EQ(slave.Requests()[1].count, 0x0000);
}

struct RegisterCase {
    const char *name;
    VARTYPE type;
    std::u16string text; // the client's value, as a text the conversion takes
    uint8_t function;
    std::vector<uint16_t> registers;
    bool swapWords = false;
    uint16_t length = 2;
};

void PrintTo(const RegisterCase &c, std::ostream *out)
{
    *out << c.name;
}

class WriteRegisters : public WriteTest, public ::testing::WithParamInterface<RegisterCase> {};

TEST_P(WriteRegisters, LandInTheSlavesHoldingRegisters)
{
    const RegisterCase &c = GetParam();
    model.device.params.swapWords = c.swapWords ? 1 : 0;
    for (int i = 0; i < 6; ++i) {
        slave.SetHolding(30 + i, 0xEEEE);
    }
    OModbusTag &tag = model.Add(kRegOutput, 30, c.length, c.type);
    SetText(tag.value, c.text.c_str());
    ASSERT_TRUE(Write(tag));
    EXPECT_EQ(tag.quality, kQualityGood);
    ASSERT_EQ(slave.Requests().size(), 1u);
    EXPECT_EQ(slave.Requests()[0].function, c.function);
    for (size_t i = 0; i < c.registers.size(); ++i) {
        EXPECT_EQ(slave.Holding(static_cast<int>(30 + i)), c.registers[i]) << "register " << i;
    }
    EXPECT_EQ(slave.Holding(static_cast<int>(30 + c.registers.size())), 0xEEEE)
        << "nothing beyond the value";
}

INSTANTIATE_TEST_SUITE_P(
    Table, WriteRegisters,
    ::testing::Values(RegisterCase{"I2", VT_I2, u"-2", 6, {0xFFFE}},
                      RegisterCase{"I2Rounded", VT_I2, u"12.6", 6, {13}},
                      RegisterCase{"UI1ZeroExtended", VT_UI1, u"200", 6, {0x00C8}},
                      RegisterCase{"UI2", VT_UI2, u"65535", 6, {0xFFFF}},
                      RegisterCase{"BoolTrue", VT_BOOL, u"True", 6, {0xFFFF}},
                      RegisterCase{"I4LowWordFirst", VT_I4, u"305419896", 16, {0x5678, 0x1234}},
                      RegisterCase{"I4Swapped", VT_I4, u"305419896", 16, {0x1234, 0x5678}, true},
                      RegisterCase{"R4", VT_R4, u"1.5", 16, {0x0000, 0x3FC0}},
                      RegisterCase{"R8AsFloat", VT_R8, u"1.5", 16, {0x0000, 0x3FC0}},
                      RegisterCase{"R8AsFloatSwapped", VT_R8, u"-2", 16, {0xC000, 0x0000}, true},
                      RegisterCase{"ShortTextPaddedToTheTag",
                                   VT_BSTR,
                                   u"ABC",
                                   16,
                                   {0x4142, 0x4300, 0x0000, 0x0000, 0x0000},
                                   false,
                                   10},
                      RegisterCase{
                          "TextCutToTheTag", VT_BSTR, u"ABCDEFGH", 16, {0x4142, 0x4344}, false, 5}),
    [](const ::testing::TestParamInfo<RegisterCase> &info) {
        return std::string(info.param.name);
    });

TEST_F(WriteTest, AnalogValuesAreScaledBackToRaw)
{
    OModbusTag &tag = model.Add(kRegOutput, 7, 1, VT_I2);
    tag.analog = 1;
    SetR8(tag.value, 2.5);
    ASSERT_TRUE(Write(tag));
    EXPECT_EQ(slave.Holding(7), 250);
    // Until the next poll the tag shows what was sent, in engineering units.
    EXPECT_EQ(tag.value.vt, VT_R8) << "the raw value was left in the tag";
    EXPECT_DOUBLE_EQ(tag.value.dblVal, 2.5);
    SetR8(tag.value, 12);
    ASSERT_TRUE(Write(tag));
    EXPECT_EQ(slave.Holding(7), 1000);
    EXPECT_DOUBLE_EQ(tag.value.dblVal, 10) << "what the device holds: the end of the raw range";

    // Truncation toward zero, then the register read back scales up again.
    SetR8(tag.value, 3.339);
    ASSERT_TRUE(Write(tag));
    EXPECT_EQ(slave.Holding(7), 333);
    EXPECT_EQ(tag.value.vt, VT_R8);
    EXPECT_DOUBLE_EQ(tag.value.dblVal, 3.33) << "what the device holds";
    Poll();
    EXPECT_EQ(tag.value.vt, VT_R8);
    EXPECT_DOUBLE_EQ(tag.value.dblVal, 3.33);
}

TEST_F(WriteTest, AnalogRawValuesKeepTheLowBitsOfTheirType)
{
    OModbusTag &tag = model.Add(kRegOutput, 9, 1, VT_UI1);
    tag.analog = 1;
    tag.analogData->rawHigh = 1000;
    SetR8(tag.value, 3.0); // raw 300, of which a byte keeps 44
    ASSERT_TRUE(Write(tag));
    EXPECT_EQ(slave.Holding(9), 44);
}

TEST_F(WriteTest, AValueThatCannotTakeTheTagsTypeIsNotSent)
{
    OModbusTag &tag = model.Add(kRegOutput, 3, 1, VT_I2);
    SetText(tag.value, u"pump");
    EXPECT_FALSE(Write(tag));
    EXPECT_EQ(tag.quality, kQualityBad);
    SetI4(tag.value, 70000);
    EXPECT_FALSE(Write(tag)) << "overflow";
    tag.analog = 1;
    SetText(tag.value, u"pump");
    EXPECT_FALSE(Write(tag));
    EXPECT_TRUE(slave.Requests().empty());
}

TEST_F(WriteTest, FailuresSetQualityBadAndKeepTheWrittenValue)
{
    testing::ScopedDemotion never(0); // every failure reaches the slave
    OModbusTag &tag = model.Add(kRegOutput, 4, 1, VT_I2);
    for (ModbusSlave::Fault fault : {ModbusSlave::Fault{ModbusSlave::Fault::Silence},
                                     ModbusSlave::Fault{ModbusSlave::Fault::Exception, 4},
                                     ModbusSlave::Fault{ModbusSlave::Fault::BadChecksum},
                                     ModbusSlave::Fault{ModbusSlave::Fault::Truncated, 1},
                                     ModbusSlave::Fault{ModbusSlave::Fault::OtherSlave},
                                     ModbusSlave::Fault{ModbusSlave::Fault::OtherFunction}}) {
        slave.QueueFault(fault);
        SetI4(tag.value, 77);
        EXPECT_FALSE(Write(tag)) << fault.kind;
        EXPECT_EQ(tag.quality, kQualityBad) << fault.kind;
        EXPECT_EQ(tag.value.vt, VT_I2);
        EXPECT_EQ(tag.value.iVal, 77);
    }
    SetI4(tag.value, 78);
    EXPECT_TRUE(Write(tag));
    EXPECT_EQ(slave.Holding(4), 78);
}

TEST_F(WriteTest, ADeviceWithoutAPortFails)
{
    OModbusTag &tag = model.Add(kRegOutput, 4, 1, VT_I2);
    model.device.params.port = nullptr;
    SetI4(tag.value, 5);
    EXPECT_FALSE(Write(tag));
    EXPECT_EQ(tag.quality, kQualityBad);
}

TEST_F(WriteTest, ASimulatedDeviceSendsNothingAndKeepsEngineeringUnits)
{
    model.device.simulate = 1;
    OModbusTag &tag = model.Add(kRegOutput, 4, 1, VT_I2);
    tag.analog = 1;
    SetR8(tag.value, 2.5);
    EXPECT_TRUE(Write(tag));
    EXPECT_EQ(tag.quality, kQualityGood);
    EXPECT_EQ(tag.value.vt, VT_R8);
    EXPECT_DOUBLE_EQ(tag.value.dblVal, 2.5);
    EXPECT_TRUE(slave.Requests().empty());
}

TEST(WriteBytes, MatchTheRequestLayouts)
{
    struct Case {
        const char *name;
        uint32_t registerType;
        uint16_t address;
        uint16_t length;
        VARTYPE type;
        const char16_t *value;
        bool swapWords;
        Bytes request; // without the CRC
    };
    const Case cases[] = {
        {"coil on",
         kCoilOutput,
         19,
         1,
         VT_BOOL,
         u"True",
         false,
         {0x11, 0x05, 0x00, 0x13, 0xFF, 0x00}},
        {"register",
         kRegOutput,
         0x0102,
         1,
         VT_I2,
         u"258",
         false,
         {0x11, 0x06, 0x01, 0x02, 0x01, 0x02}},
        {"I4",
         kRegOutput,
         0,
         2,
         VT_I4,
         u"305419896",
         false,
         {0x11, 0x10, 0x00, 0x00, 0x00, 0x02, 0x04, 0x56, 0x78, 0x12, 0x34}},
        {"I4 swapped",
         kRegOutput,
         0,
         2,
         VT_I4,
         u"305419896",
         true,
         {0x11, 0x10, 0x00, 0x00, 0x00, 0x02, 0x04, 0x12, 0x34, 0x56, 0x78}},
        {"ABC",
         kRegOutput,
         8,
         10,
         VT_BSTR,
         u"ABC",
         false,
         {0x11, 0x10, 0x00, 0x08, 0x00, 0x05, 0x0A, 0x41, 0x42, 0x43, 0x00, 0x00, 0x00, 0x00, 0x00,
          0x00, 0x00}},
        {"ABCDEFGH",
         kRegOutput,
         8,
         5,
         VT_BSTR,
         u"ABCDEFGH",
         false,
         {0x11, 0x10, 0x00, 0x08, 0x00, 0x02, 0x04, 0x41, 0x42, 0x43, 0x44}},
        {"non-Latin keeps the low byte",
         kRegOutput,
         8,
         2,
         VT_BSTR,
         u"\u0141x",
         false,
         {0x11, 0x10, 0x00, 0x08, 0x00, 0x01, 0x02, 0x41, 0x78}},
    };
    for (const Case &c : cases) {
        FakeSerialLine line;
        testing::Model model(u"COM1", 50);
        model.device.params.address = 17;
        model.device.params.swapWords = c.swapWords ? 1 : 0;
        OModbusTag &tag = model.Add(c.registerType, c.address, c.length, c.type);
        SetText(tag.value, c.value);
        const Bytes sent = WithCrc(c.request);
        line.QueueResponse(
            sent[1] == 0x10 ? WithCrc(Bytes(c.request.begin(), c.request.begin() + 6)) : sent);
        platform::Lock held(tagLock);
        EXPECT_TRUE(WriteTag(model.device, tag)) << c.name;
        ASSERT_EQ(line.Requests().size(), 1u) << c.name;
        EXPECT_EQ(line.Requests()[0], sent) << c.name;
        EXPECT_EQ(line.OpenedNames(), (std::vector<std::u16string>{u"COM1:"}))
            << "a write opens a port never polled";
    }
}

TEST(WriteBytes, ATextTooLongForOneRequestIsNotSent)
{
    FakeSerialLine line;
    testing::Model model(u"COM1", 50);
    OModbusTag &tag = model.Add(kRegOutput, 0, 300, VT_BSTR);
    SetText(tag.value, std::u16string(300, u'x').c_str());
    platform::Lock held(tagLock);
    EXPECT_FALSE(WriteTag(model.device, tag));
    EXPECT_EQ(tag.quality, kQualityBad);
    EXPECT_TRUE(line.Requests().empty());

    tag.length = 246;
    line.QueueResponse(WithCrc({0x01, 0x10, 0x00, 0x00, 0x00, 0x7B}));
    EXPECT_TRUE(WriteTag(model.device, tag)) << "123 registers still fit";
    ASSERT_EQ(line.Requests().size(), 1u);
    EXPECT_EQ(line.Requests()[0].size(), 7u + 246u + 2u);
}

// The device confirms a write by echoing it; an echo of anything else is no
// confirmation.
TEST(WriteEcho, AnEchoOfAnotherWriteFailsIt)
{
    struct Case {
        const char *what;
        uint32_t registerType;
        VARTYPE type;
        Bytes echo; // without CRC
        bool confirmed;
    };
    const Case cases[] = {
        {"coil", kCoilOutput, VT_BOOL, {0x11, 0x05, 0x00, 0x13, 0xFF, 0x00}, true},
        {"coil, other value", kCoilOutput, VT_BOOL, {0x11, 0x05, 0x00, 0x13, 0x00, 0x00}, false},
        {"coil, other address", kCoilOutput, VT_BOOL, {0x11, 0x05, 0x00, 0x14, 0xFF, 0x00}, false},
        {"register", kRegOutput, VT_I2, {0x11, 0x06, 0x00, 0x13, 0x00, 0x01}, true},
        {"register, other value", kRegOutput, VT_I2, {0x11, 0x06, 0x00, 0x13, 0x00, 0x02}, false},
        {"register, other slave", kRegOutput, VT_I2, {0x12, 0x06, 0x00, 0x13, 0x00, 0x01}, false},
        {"registers", kRegOutput, VT_I4, {0x11, 0x10, 0x00, 0x13, 0x00, 0x02}, true},
        {"registers, other quantity",
         kRegOutput,
         VT_I4,
         {0x11, 0x10, 0x00, 0x13, 0x00, 0x01},
         false},
        {"registers, a read answer", kRegOutput, VT_I4, {0x11, 0x03, 0x04, 0, 1, 0, 0}, false},
    };
    for (const Case &c : cases) {
        FakeSerialLine line;
        testing::Model model(u"COM1", 50);
        model.device.params.address = 17;
        OModbusTag &tag = model.Add(c.registerType, 19, c.type == VT_I4 ? 2 : 1, c.type);
        if (c.type == VT_BOOL) {
            SetBool(tag.value, true);
        } else {
            SetI4(tag.value, 1);
        }
        line.QueueResponse(WithCrc(c.echo));
        platform::Lock held(tagLock);
        EXPECT_EQ(WriteTag(model.device, tag), c.confirmed) << c.what;
        EXPECT_EQ(tag.quality, c.confirmed ? kQualityGood : kQualityBad) << c.what;
        ASSERT_EQ(line.Requests().size(), 1u) << c.what;
    }
}

} // namespace
} // namespace quenlor
