// The poll cycle against a libmodbus slave on a pseudo-terminal: values of
// every register and data type, the packing of tags into requests, and the
// qualities that faults give.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/com_api.h"
#include "modbus/poll.h"
#include "modbus/write.h"
#include "tests/fixtures/fake_serial_line.h"
#include "tests/fixtures/modbus_checksum.h"
#include "tests/modbus/rig.h"

namespace quenlor {
namespace {

using testing::ModbusSlave;
using Fault = ModbusSlave::Fault;

class PollTest : public testing::SlaveTest {};

// Joins the two 32-bit halves of a FILETIME so that two times compare as plain integers. The high
// half is widened before the shift, because shifting a 32-bit value by 32 is undefined. High 1 and
// low 5 give 4294967301.
uint64_t Ticks(const FILETIME &t)
{
    return static_cast<uint64_t>(t.dwHighDateTime) << 32 | t.dwLowDateTime;
}

TEST_F(PollTest, ReadsEveryRegisterType)
{
    slave.SetCoil(5, true);
    slave.SetCoil(6, false);
    slave.SetDiscrete(9, true);
    // The tag at input register 3 is VT_I2, so the bits 0xFFFE must come back as the signed value
    // -2 and not as 65534.
    slave.SetInput(3, 0xFFFE);
    slave.SetHolding(4, 1234);
    OModbusTag &coilOn = model.Add(kCoilOutput, 5, 1, VT_BOOL);
    OModbusTag &coilOff = model.Add(kCoilOutput, 6, 1, VT_BOOL);
    OModbusTag &discrete = model.Add(kCoilInput, 9, 1, VT_BOOL);
    OModbusTag &input = model.Add(kRegInput, 3, 1, VT_I2);
    OModbusTag &holding = model.Add(kRegOutput, 4, 1, VT_I2);
    Poll();
    for (OModbusTag *tag : model.list) {
        EXPECT_EQ(tag->quality, kQualityGood);
    }
    EXPECT_EQ(coilOn.value.vt, VT_BOOL);
    EXPECT_EQ(coilOn.value.boolVal, VARIANT_TRUE);
    EXPECT_EQ(coilOff.value.boolVal, VARIANT_FALSE);
    EXPECT_EQ(discrete.value.boolVal, VARIANT_TRUE);
    EXPECT_EQ(input.value.vt, VT_I2);
    EXPECT_EQ(input.value.iVal, -2);
    EXPECT_EQ(holding.value.iVal, 1234);

    std::vector<uint8_t> functions;
    for (const ModbusSlave::Request &r : slave.Requests()) {
        functions.push_back(r.function);
    }
    // Requests go out in the poll list's order, by register type, and not in the order the tags
    // were added. The two coils at 5 and 6 share one request, so five tags take four: discrete
    // inputs (2), coils (1), input registers (4), holding registers (3).
    EXPECT_EQ(functions, (std::vector<uint8_t>{2, 1, 4, 3}));
}

// One row of the decoding table. The tag's type decides which expectation is read: real for VT_R4,
// text for VT_BSTR, integer for the other types the test handles. The remaining fields of a row
// are fillers.
struct DataTypeCase {
    VARTYPE type;
    uint16_t length;
    std::vector<uint16_t> registers;
    // Off, the first register is the low word of a 32-bit value: {1, 2} is 2 * 65536 + 1 = 131073.
    // On, the first register is the high word: 1 * 65536 + 2 = 65538.
    bool swapWords;
    // What the tag must hold.
    int64_t integer;
    double real;
    std::u16string text;
};

// GoogleTest finds this by argument-dependent lookup when it names a failing row, so it must stay
// in the namespace of DataTypeCase. The stream keeps std::hex until it is told otherwise, hence
// the std::dec at the end.
void PrintTo(const DataTypeCase &c, std::ostream *out)
{
    *out << "type " << c.type << " length " << c.length << " registers {" << std::hex;
    for (size_t i = 0; i < c.registers.size(); ++i) {
        *out << (i == 0 ? "0x" : ", 0x") << c.registers[i];
    }
    *out << std::dec << "}" << (c.swapWords ? " swapped" : "");
}

class PollDataTypes : public testing::SlaveTest,
                      public ::testing::WithParamInterface<DataTypeCase> {};

TEST_P(PollDataTypes, DecodeLikeTheRegisterTable)
{
    const DataTypeCase &c = GetParam();
    for (size_t i = 0; i < c.registers.size(); ++i) {
        slave.SetHolding(static_cast<int>(100 + i), c.registers[i]);
    }
    model.device.params.swapWords = c.swapWords ? 1 : 0;
    // The length counts registers for the numeric types but characters for VT_BSTR. Six characters
    // cover the three registers 100 to 102; five cover two, which is why that row expects ABCD and
    // the odd character is dropped.
    OModbusTag &tag = model.Add(kRegOutput, 100, c.length, c.type);
    Poll();
    // The quality and the type are asserted, not just expected, because the switch reads a member
    // of the VARIANT's union, which means something only when vt names that member.
    ASSERT_EQ(tag.quality, kQualityGood);
    ASSERT_EQ(tag.value.vt, c.type);
    switch (c.type) {
    case VT_BOOL:
        // VARIANT_TRUE is -1, so a row that expects -1 and one that expects VARIANT_TRUE ask for
        // the same thing: a register of 0x0001 and one of 0xFFFF both read as true.
        EXPECT_EQ(tag.value.boolVal, c.integer);
        break;
    case VT_I2:
        EXPECT_EQ(tag.value.iVal, c.integer);
        break;
    case VT_UI1:
        // A one-byte tag keeps the low byte of its register: 0x12AB gives 0xAB.
        EXPECT_EQ(tag.value.bVal, c.integer);
        break;
    case VT_UI2:
        EXPECT_EQ(tag.value.uiVal, c.integer);
        break;
    case VT_I4:
        EXPECT_EQ(tag.value.lVal, c.integer);
        break;
    case VT_R4:
        EXPECT_FLOAT_EQ(tag.value.fltVal, static_cast<float>(c.real));
        break;
    case VT_BSTR:
        // The string is built from its stored length, so characters left behind a terminator would
        // show up as a difference. In the row {0x4142, 0x0043, 0x4546} the high byte of the second
        // register is zero, and the text must end there as AB, although more letters follow.
        EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t *>(tag.value.bstrVal),
                                 SysStringLen(tag.value.bstrVal)),
                  c.text);
        break;
    default:
        FAIL() << "no check for type " << c.type;
    }
}

// 1.5f is 0x3FC00000.
INSTANTIATE_TEST_SUITE_P(
    Table, PollDataTypes,
    ::testing::Values(DataTypeCase{VT_BOOL, 1, {0x0001}, false, VARIANT_TRUE, 0, u""},
                      DataTypeCase{VT_BOOL, 1, {0xFFFF}, false, -1, 0, u""},
                      DataTypeCase{VT_I2, 1, {0x8000}, false, -32768, 0, u""},
                      DataTypeCase{VT_UI1, 1, {0x12AB}, false, 0xAB, 0, u""},
                      DataTypeCase{VT_UI2, 1, {0xFFFF}, false, 65535, 0, u""},
                      DataTypeCase{VT_I4, 2, {0x0001, 0x0002}, false, 131073, 0, u""},
                      DataTypeCase{VT_I4, 2, {0x0001, 0x0002}, true, 65538, 0, u""},
                      DataTypeCase{VT_I4, 2, {0x0000, 0xFFFF}, false, -65536, 0, u""},
                      DataTypeCase{VT_R4, 2, {0x0000, 0x3FC0}, false, 0, 1.5, u""},
                      DataTypeCase{VT_R4, 2, {0x3FC0, 0x0000}, true, 0, 1.5, u""},
                      DataTypeCase{VT_BSTR, 6, {0x4142, 0x4344, 0x4546}, false, 0, 0, u"ABCDEF"},
                      DataTypeCase{VT_BSTR, 6, {0x4142, 0x0043, 0x4546}, false, 0, 0, u"AB"},
                      DataTypeCase{VT_BSTR, 5, {0x4142, 0x4344, 0x4546}, false, 0, 0, u"ABCD"}));

// The arguments of one model.Add call. As there, length means registers, or characters when the
// type is VT_BSTR.
struct TagSpec {
    uint32_t registerType;
    uint16_t address;
    uint16_t length;
    VARTYPE type;
};

struct Expected {
    uint8_t function;
    uint16_t address;
    uint16_t count;
    // The defaulted comparison is what lets whole vectors of requests be compared in one
    // EXPECT_EQ, order included.
    bool operator==(const Expected &) const = default;
};

// The tags are listed in the order they are added, the requests in the order they must reach the
// slave. The two differ in GapOf30EndsTheRun: tags added at 40, 0 and 10 give a request for 0 to
// 10 first and one for 40 after it.
struct PackingCase {
    const char *name;
    std::vector<TagSpec> tags;
    std::vector<Expected> requests;
};

void PrintTo(const PackingCase &c, std::ostream *out)
{
    *out << c.name;
}

class PollPacking : public testing::SlaveTest, public ::testing::WithParamInterface<PackingCase> {};

// A run's count reaches from its first register to the end of its furthest tag, gaps included.
// Tags at 0 and 24 therefore ask for 25 registers in one request, while tags at 0 and 25 are too
// far apart and get a request each.
TEST_P(PollPacking, SendsTheExpectedRequests)
{
    for (const TagSpec &t : GetParam().tags) {
        model.Add(t.registerType, t.address, t.length, t.type);
    }
    Poll();
    std::vector<Expected> sent;
    for (const ModbusSlave::Request &r : slave.Requests()) {
        sent.push_back({r.function, r.address, r.count});
    }
    EXPECT_EQ(sent, GetParam().requests);
    // Right requests are not enough: each tag must also have been served from the answer of the
    // run it was packed into, wherever it lies in that run.
    for (OModbusTag *tag : model.list) {
        EXPECT_EQ(tag->quality, kQualityGood) << "at " << tag->address;
    }
}

// Seven tags at 0, 20 and so on to 120. Neighbours are close enough to share, so the run is
// limited by its total length alone, and here it stays whole at 121 registers.
std::vector<TagSpec> Every20To120()
{
    std::vector<TagSpec> tags;
    for (uint16_t a = 0; a <= 120; a += 20) {
        tags.push_back({kRegOutput, a, 1, VT_I2});
    }
    return tags;
}

// The added tag is just 3 registers past 120, so the gap cannot be what splits it off. Taking it
// in would make the run 124 registers long, and it gets a request of its own instead.
std::vector<TagSpec> Every20To120And123()
{
    std::vector<TagSpec> tags = Every20To120();
    tags.push_back({kRegOutput, 123, 1, VT_I2});
    return tags;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PollPacking,
    ::testing::Values(
        PackingCase{"OneTagOneRequest", {{kRegOutput, 7, 3, VT_I2}}, {{3, 7, 3}}},
        PackingCase{
            "GapOf30EndsTheRun",
            {{kRegOutput, 40, 1, VT_I2}, {kRegOutput, 0, 1, VT_I2}, {kRegOutput, 10, 1, VT_I2}},
            {{3, 0, 11}, {3, 40, 1}}},
        PackingCase{"TwentyFourApartShare",
                    {{kRegOutput, 0, 1, VT_I2}, {kRegOutput, 24, 1, VT_I2}},
                    {{3, 0, 25}}},
        PackingCase{"TwentyFiveApartSplit",
                    {{kRegOutput, 0, 1, VT_I2}, {kRegOutput, 25, 1, VT_I2}},
                    {{3, 0, 1}, {3, 25, 1}}},
        PackingCase{"Every20Up To120", Every20To120(), {{3, 0, 121}}},
        PackingCase{"SpanOf124Splits", Every20To120And123(), {{3, 0, 121}, {3, 123, 1}}},
        PackingCase{"RegisterTypesNeverShare",
                    {{kCoilInput, 4, 1, VT_BOOL}, {kRegInput, 4, 1, VT_I2}},
                    {{2, 4, 1}, {4, 4, 1}}},
        PackingCase{"OverlappingTagsShareTheLongerCount",
                    {{kRegOutput, 10, 2, VT_I4}, {kRegOutput, 10, 1, VT_I2}},
                    {{3, 10, 2}}},
        PackingCase{
            "TextCountsTwoCharactersPerRegister", {{kRegOutput, 50, 5, VT_BSTR}}, {{3, 50, 2}}},
        PackingCase{"CoilsPackLikeRegisters",
                    {{kCoilOutput, 0, 1, VT_BOOL},
                     {kCoilOutput, 20, 1, VT_BOOL},
                     {kCoilOutput, 44, 1, VT_BOOL}},
                    {{1, 0, 45}}}),
    [](const ::testing::TestParamInfo<PackingCase> &info) {
        std::string name = info.param.name;
        // GoogleTest accepts only letters, digits and underscores in a parameterised test's name,
        // so the space in "Every20Up To120" has to go.
        name.erase(std::remove(name.begin(), name.end(), ' '), name.end());
        return name;
    });

TEST_F(PollTest, ATagSpanningTwoRunsGetsBothRegistersFromItsOwnRun)
{
    slave.SetHolding(10, 0x0001);
    slave.SetHolding(11, 0x0002);
    // Both tags start at register 10 but differ in length. The longer one combines registers 10
    // and 11 into 2 * 65536 + 1 = 131073, and the shorter one must still take register 10 alone.
    OModbusTag &wide = model.Add(kRegOutput, 10, 2, VT_I4);
    OModbusTag &narrow = model.Add(kRegOutput, 10, 1, VT_I2);
    Poll();
    EXPECT_EQ(wide.value.lVal, 131073);
    EXPECT_EQ(narrow.value.iVal, 1);
}

TEST_F(PollTest, StampsTheTimeTheAnswerCameAndKeepsItOnFailure)
{
    slave.SetHolding(0, 7);
    OModbusTag &tag = model.Add(kRegOutput, 0, 1, VT_I2);
    FILETIME made = tag.timestamp;
    Poll();
    ASSERT_EQ(tag.quality, kQualityGood);
    FILETIME read = tag.timestamp;
    // Equal times are allowed, since the clock may not have moved on between making the tag and
    // polling it.
    EXPECT_GE(Ticks(read), Ticks(made));

    slave.QueueFault({Fault::Silence});
    // The register changes along with the silence, so a value of 7 afterwards shows that the tag
    // was left alone and not read again.
    slave.SetHolding(0, 8);
    Poll();
    EXPECT_EQ(tag.quality, kQualityCommFailure);
    EXPECT_EQ(tag.value.iVal, 7) << "the previous value stays";
    EXPECT_EQ(Ticks(tag.timestamp), Ticks(read)) << "the previous timestamp stays";
}

// A fault and what it does to the run it hits. Unless taken is set, the run must fail and its tag
// must keep what it held.
struct FaultCase {
    const char *name;
    Fault fault;
    bool taken = false; // the answer itself is right, whatever follows it
};

void PrintTo(const FaultCase &c, std::ostream *out)
{
    *out << c.name;
}

class PollFaults : public testing::SlaveTest, public ::testing::WithParamInterface<FaultCase> {};

// Three runs; the fault hits the second. No value is taken from a wrong
// answer, nothing that follows an answer spoils the third run, and the next
// poll reads all three again.
TEST_P(PollFaults, CostOnlyTheirOwnRunAndTheNextPollRecovers)
{
    // The tags lie 200 registers apart, far beyond the gap a run may bridge, so each poll sends
    // exactly three requests.
    slave.SetHolding(0, 100);
    slave.SetHolding(200, 200);
    slave.SetHolding(400, 300);
    OModbusTag &a = model.Add(kRegOutput, 0, 1, VT_I2);
    OModbusTag &b = model.Add(kRegOutput, 200, 1, VT_I2);
    OModbusTag &c = model.Add(kRegOutput, 400, 1, VT_I2);
    // Queued faults are used up one per request, in order. The empty one lets the first run be
    // answered normally, so that the next lands on the second run.
    slave.QueueFault({});
    slave.QueueFault(GetParam().fault);
    const VARTYPE before = b.value.vt;
    Poll();
    EXPECT_EQ(a.quality, kQualityGood);
    EXPECT_EQ(a.value.iVal, 100);
    if (GetParam().taken) {
        EXPECT_EQ(b.quality, kQualityGood);
        EXPECT_EQ(b.value.iVal, 200);
    } else {
        EXPECT_EQ(b.quality, kQualityCommFailure);
        EXPECT_EQ(b.value.vt, before) << "nothing taken from the answer, the value stays";
    }
    EXPECT_EQ(c.quality, kQualityGood);
    EXPECT_EQ(c.value.iVal, 300) << "not what followed the second answer";

    // All three registers get new values before the second poll; with the old ones, a value left
    // over from the first poll would pass for a fresh read.
    slave.SetHolding(0, 101);
    slave.SetHolding(200, 201);
    slave.SetHolding(400, 301);
    Poll();
    EXPECT_EQ(a.quality, kQualityGood);
    EXPECT_EQ(a.value.iVal, 101);
    EXPECT_EQ(b.quality, kQualityGood);
    EXPECT_EQ(b.value.iVal, 201);
    EXPECT_EQ(c.quality, kQualityGood);
    EXPECT_EQ(c.value.iVal, 301);
    // Two polls of three runs make six requests. A failed run is not asked again within its poll
    // but waits for the next one.
    EXPECT_EQ(slave.Requests().size(), 6u) << "no retries";
}

// The last three rows set taken: a complete, correct answer comes first and the extra bytes follow
// it. In ExceptionFormOfAnotherFunction, 0x84 is function 4 with the high bit that marks a Modbus
// exception, while the request was function 3, so it cannot count as this request's exception.
INSTANTIATE_TEST_SUITE_P(
    Scripted, PollFaults,
    ::testing::Values(FaultCase{"Silence", {Fault::Silence}},
                      FaultCase{"BadChecksum", {Fault::BadChecksum}},
                      FaultCase{"Exception", {Fault::Exception, 2}},
                      FaultCase{"Truncated", {Fault::Truncated, 1}},
                      FaultCase{"GarbageBefore", {Fault::Garbage, 3}},
                      FaultCase{"GarbageThatLooksLikeAFrameStart", {Fault::Garbage, 1}},
                      FaultCase{"OtherSlave", {Fault::OtherSlave}},
                      FaultCase{"OtherFunction", {Fault::OtherFunction}},
                      FaultCase{"ExceptionFormOfAnotherFunction", {Fault::OtherFunction, 0x84}},
                      FaultCase{"FewerBytes", {Fault::WrongByteCount, 2}},
                      FaultCase{"Doubled", {Fault::Doubled}, true},
                      FaultCase{"StrayByteAfter", {Fault::Trailing, 1}, true},
                      FaultCase{"ThreeStrayBytesAfter", {Fault::Trailing, 3}, true}),
    [](const ::testing::TestParamInfo<FaultCase> &info) { return std::string(info.param.name); });

// The slave serves one request at a time, so a late answer holds up the
// requests behind it; here it answers the last run of the poll.
TEST_F(PollTest, ALateAnswerIsNotTakenForTheNextOne)
{
    slave.SetHolding(0, 100);
    slave.SetHolding(200, 200);
    OModbusTag &a = model.Add(kRegOutput, 0, 1, VT_I2);
    OModbusTag &b = model.Add(kRegOutput, 200, 1, VT_I2);
    slave.QueueFault({});
    // Both runs read one holding register, and a Modbus read answer does not say which address it
    // is for. The late answer for 200 would therefore fit the next request for address 0 in every
    // field.
    slave.QueueFault({Fault::Late, 60});
    Poll();
    EXPECT_EQ(a.quality, kQualityGood);
    EXPECT_EQ(b.quality, kQualityCommFailure);
    // The late answer is on the line before the next request goes out.
    ASSERT_TRUE(slave.WaitForAnswers(2));
    // Starts with the stale answer already waiting, so the poll has to get rid of it before it
    // reads the answer to its first request.
    Poll();
    EXPECT_EQ(a.quality, kQualityGood);
    EXPECT_EQ(a.value.iVal, 100) << "not the late answer for address 200";
    EXPECT_EQ(b.quality, kQualityGood);
    EXPECT_EQ(b.value.iVal, 200);
}

TEST_F(PollTest, ASlaveThatGoesAwayAndComesBack)
{
    slave.SetHolding(1, 11);
    OModbusTag &tag = model.Add(kRegOutput, 1, 1, VT_I2);
    Poll();
    ASSERT_EQ(tag.quality, kQualityGood);
    slave.Stop();
    Poll();
    EXPECT_EQ(tag.quality, kQualityCommFailure);
    // A second poll while the slave is away checks that repeated failures neither change the
    // outcome nor stop the recovery below.
    Poll();
    EXPECT_EQ(tag.quality, kQualityCommFailure);
    // Changed while the slave is stopped, so that reading 12 after the restart proves a new
    // exchange and not the kept value 11.
    slave.SetHolding(1, 12);
    ASSERT_TRUE(slave.Start());
    Poll();
    EXPECT_EQ(tag.quality, kQualityGood);
    EXPECT_EQ(tag.value.iVal, 12);
}

TEST_F(PollTest, AnAddressBeyondTheSlaveIsAnExceptionAndFails)
{
    // The address lies past the end of the slave's register map. The slave does answer, but with
    // an exception, and the tag ends with the same quality as after silence.
    OModbusTag &tag = model.Add(kRegOutput, ModbusSlave::kMapSize + 5, 1, VT_I2);
    Poll();
    EXPECT_EQ(tag.quality, kQualityCommFailure);
}

TEST_F(PollTest, ATagOfNoRegistersIsNotRequested)
{
    OModbusTag &empty = model.Add(kRegOutput, 3, 0, VT_I2);
    // Two characters fill a register, so a text of one character comes to 1 / 2 = 0 registers, the
    // same as the tag of length 0.
    OModbusTag &oneChar = model.Add(kRegOutput, 5, 1, VT_BSTR);
    OModbusTag &real = model.Add(kRegOutput, 8, 1, VT_I2);
    Poll();
    EXPECT_EQ(empty.quality, kQualityCommFailure);
    EXPECT_EQ(oneChar.quality, kQualityCommFailure);
    EXPECT_EQ(real.quality, kQualityGood);
    ASSERT_EQ(slave.Requests().size(), 1u);
    // The request starts at 8 and not at 3 or 5, although those are near enough to share a run: a
    // tag without registers must not stretch the run of its neighbours.
    EXPECT_EQ(slave.Requests()[0].address, 8);
    EXPECT_EQ(slave.Requests()[0].count, 1);
}

TEST_F(PollTest, ADeviceWithoutAPortFailsItsTagsWithoutTraffic)
{
    OModbusTag &tag = model.Add(kRegOutput, 0, 1, VT_I2);
    // With no port there is nothing to send on, yet the poll must still mark the tag as failed and
    // not leave its earlier quality standing.
    model.device.params.port = nullptr;
    Poll();
    EXPECT_EQ(tag.quality, kQualityCommFailure);
    EXPECT_TRUE(slave.Requests().empty());
}

// Group update threads, request threads and client threads poll and write
// at once; tagLock and the port's lock keep their exchanges apart.
TEST_F(PollTest, ConcurrentPollsAndWritesShareTheLineSafely)
{
    for (int i = 0; i < 10; ++i) {
        slave.SetHolding(i, static_cast<uint16_t>(500 + i));
    }
    testing::Model other(u"COM7", 30);
    other.device.params.port = &model.port; // a second device on the same port
    for (int i = 0; i < 10; ++i) {
        model.Add(kRegOutput, static_cast<uint16_t>(i), 1, VT_I2);
    }
    // Register 20 is outside the range 0 to 9 that the polls check, so the writes cannot disturb
    // the expected values 500 to 509.
    OModbusTag &written = other.Add(kRegOutput, 20, 1, VT_I2);
    constexpr int kRounds = 20;
    // Atomic because the two polling threads and the writing loop below all add to it.
    std::atomic<int> failures{0};
    auto poller = [&] {
        for (int round = 0; round < kRounds; ++round) {
            Poll();
            // Taken only after the poll has returned, so the exchange itself runs without this
            // thread's hold; the lock is there for reading tags the other poller may be storing.
            platform::Lock held(tagLock);
            for (OModbusTag *tag : model.list) {
                if (tag->quality != kQualityGood || tag->value.iVal != 500 + tag->address) {
                    ++failures;
                }
            }
        }
    };
    std::thread first(poller);
    std::thread second(poller);
    for (int round = 0; round < kRounds; ++round) {
        // The lock is held from setting the value until the write has ended, unlike in the
        // pollers, so this also runs a write under tagLock while other threads poll the same port.
        platform::Lock held(tagLock);
        // Frees whatever the VARIANT held before its type is overwritten; setting vt first would
        // lose a string it owned.
        VariantClear(&written.value);
        written.value.vt = VT_I4;
        written.value.lVal = round;
        if (!WriteTag(other.device, written)) {
            ++failures;
        }
    }
    first.join();
    second.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(slave.Holding(20), kRounds - 1);
    // Two pollers with 20 one-run polls each and 20 writes make 60 requests. More would mean a
    // retry or a split run, fewer a lost exchange.
    EXPECT_EQ(slave.Requests().size(), 3u * kRounds);
}

// A client writes while a poll of the same register is under way: the poll
// read the register before the write reached the device, so what it read
// must not replace the written value.
TEST_F(PollTest, APollUnderWayWhenAWriteBeginsLeavesTheWrittenValue)
{
    // Well above the 150 ms delay queued below, so the answer counts as slow but valid. With a
    // short timeout the poll would fail and store nothing, and the test would prove nothing.
    model.device.params.timeout = 1000;
    slave.SetHolding(4, 7);
    OModbusTag &tag = model.Add(kRegOutput, 4, 1, VT_I2);
    // A neighbour in the same run. It shows that the poll leaves out just the tag being written
    // and does not throw away the whole answer.
    OModbusTag &other = model.Add(kRegOutput, 5, 1, VT_I2);
    slave.SetHolding(5, 8);
    // The answer waits, so that the write begins while the exchange runs.
    slave.QueueFault({Fault::Late, 150});
    std::thread poll([&] { Poll(); });
    // Returns once the slave has the read request, which puts the start of the write after the
    // start of the poll. Without it the write could be prepared first.
    ASSERT_TRUE(slave.WaitForRequests(1));
    PendingWrite write;
    {
        platform::Lock held(tagLock);
        VariantClear(&tag.value);
        tag.value.vt = VT_I2;
        tag.value.iVal = 42;
        // Marks the start of the write under the same hold of tagLock that sets the value, so no
        // poll can store in between. The sending is left to SendWrite.
        write = PrepareWrite(model.device, tag);
    }
    // The poll ends between PrepareWrite and SendWrite: it has its answer, with 7 for register 4,
    // while the write is begun but not yet sent.
    poll.join();
    {
        platform::Lock held(tagLock);
        EXPECT_EQ(tag.value.iVal, 42) << "the poll stored what it read before the write";
        EXPECT_EQ(other.value.iVal, 8) << "the rest of the poll is stored as ever";
        EXPECT_EQ(other.quality, kQualityGood);
    }
    EXPECT_TRUE(SendWrite(model.device, tag, write));
    EXPECT_EQ(slave.Holding(4), 42);
    // Once the write has ended, polls store the register again.
    slave.SetHolding(4, 43);
    // The value 43 must arrive: a tag still held back after its write had ended would stay at 42
    // for good.
    Poll();
    platform::Lock held(tagLock);
    EXPECT_EQ(tag.value.iVal, 43);
    EXPECT_EQ(tag.quality, kQualityGood);
}

TEST_F(PollTest, RunsUnderAHeldTagLock)
{
    slave.SetHolding(2, 22);
    OModbusTag &tag = model.Add(kRegOutput, 2, 1, VT_I2);
    {
        // Poll runs on a thread that already owns tagLock. It must finish and store the value, not
        // wait for a lock that its own caller holds.
        platform::Lock held(tagLock);
        Poll();
    }
    EXPECT_EQ(tag.value.iVal, 22);
}

TEST(InsertSorted, OrdersByRegisterTypeThenAddressKeepingInsertionOrderForTies)
{
    testing::Model model;
    OModbusTag &a = model.Add(kRegOutput, 10, 1);
    OModbusTag &b = model.Add(kCoilInput, 50, 1);
    OModbusTag &c = model.Add(kRegOutput, 5, 1);
    OModbusTag &d = model.Add(kRegOutput, 10, 2); // ties with a: after it
    OModbusTag &e = model.Add(kRegInput, 0, 1);
    OModbusTag &f = model.Add(kCoilInput, 50, 1); // ties with b: after it
    OModbusTag &g = model.Add(kRegOutput, 65535, 1);
    // The key is the register type, then the address, and nothing else: d is longer than a, yet
    // merely follows it as the later of two equals. Address 65535 comes last, which also shows
    // that addresses compare as unsigned.
    EXPECT_EQ(model.list, (PollList{&b, &f, &e, &c, &a, &d, &g}));
}

// A batch gives the order that inserting its tags one by one gives, into an
// empty list and into one that already holds tags, ties included.
TEST(InsertSorted, ABatchGivesTheOrderOfOneInsertionAfterAnother)
{
    // Owns the tags for the whole test; the lists below hold plain pointers into it.
    std::vector<std::unique_ptr<OModbusTag>> tags;
    // A fixed seed makes every run use the same tags. The generator relies on unsigned wraparound,
    // and its upper 16 bits are used because the low bits of such a sequence repeat after a few
    // steps.
    uint32_t seed = 12345;
    auto next = [&seed] {
        seed = seed * 1103515245u + 12345u;
        return seed >> 16;
    };
    for (int i = 0; i < 3000; ++i) {
        auto tag = std::make_unique<OModbusTag>();
        tag->registerType = next() % 4;
        // Four types and 200 addresses allow 800 different keys, so 3000 tags are certain to
        // collide.
        tag->address = static_cast<uint16_t>(next() % 200); // many ties
        tags.push_back(std::move(tag));
    }
    for (size_t already : {size_t{0}, size_t{1}, size_t{1000}}) {
        PollList oneByOne;
        PollList batched;
        for (size_t i = 0; i < already; ++i) {
            // Both lists are filled alike up to this point, so a later difference can come only
            // from the batch.
            InsertSorted(tags[i].get(), oneByOne);
            InsertSorted(tags[i].get(), batched);
        }
        std::vector<OModbusTag *> batch;
        for (size_t i = already; i < tags.size(); ++i) {
            InsertSorted(tags[i].get(), oneByOne);
            batch.push_back(tags[i].get());
        }
        InsertSorted(batch, batched);
        // The lists compare by pointer, so two tags with equal keys in swapped places count as a
        // difference.
        EXPECT_EQ(batched, oneByOne) << already << " tags already in the list";
    }
    PollList list{tags[0].get()};
    InsertSorted(std::vector<OModbusTag *>{}, list);
    EXPECT_EQ(list, PollList{tags[0].get()}) << "an empty batch changes nothing";
}

// A device that answers with fewer registers than were asked for gives no
// value at all: the byte count is not the one the request implies, so the
// answer may as well be a stale one of another request.
TEST(PollShortAnswer, FailsTheWholeRunAndDrainsTheLine)
{
    testing::FakeSerialLine line;
    testing::Model model(u"COM1", 50);
    OModbusTag &first = model.Add(kRegOutput, 0, 1, VT_I2);
    OModbusTag &second = model.Add(kRegOutput, 1, 1, VT_I2);
    OModbusTag &wide = model.Add(kRegOutput, 2, 2, VT_I4);
    // The answer has a valid checksum and holds two registers, 7 and 8, in 4 data bytes. The tags
    // cover registers 0 to 3, so the request implies 8 bytes.
    line.QueueResponse(testing::WithCrc({0x01, 0x03, 0x04, 0x00, 0x07, 0x00, 0x08}));
    PollTags(model.device, model.list);
    ASSERT_EQ(line.Requests().size(), 1u);
    // Byte 5 of an RTU read request is the low byte of the register count, after slave, function,
    // two address bytes and the count's high byte.
    EXPECT_EQ(line.Requests()[0][5], 4) << "four registers asked for";
    for (OModbusTag *tag : {&first, &second, &wide}) {
        EXPECT_EQ(tag->quality, kQualityCommFailure);
        // This holds for the first two tags as well, although the answer has a value for both of
        // their registers.
        EXPECT_EQ(tag->value.vt, VT_EMPTY);
    }
    EXPECT_EQ(line.Purges(), 1) << "before the request";
    EXPECT_EQ(line.ReadSizes().back(), 256u) << "the drain after the short answer";
    const DeviceHealthSnapshot health = model.device.health.Snapshot();
    EXPECT_EQ(health.failures, 1u);
    EXPECT_EQ(health.lastCause, FailureCause::ShortAnswer);
}

// Runs the same model and slave over Modbus ASCII framing, with slave address 17, which is 0x11
// and appears as the first two digits of each frame.
class AsciiPollTest : public testing::SlaveTest {
protected:
    AsciiPollTest() : SlaveTest(ModbusSlave::Framing::Ascii, 17) {}
};

TEST_F(AsciiPollTest, ReadsRegistersCoilsAndText)
{
    slave.SetHolding(0, 0x1234);
    slave.SetHolding(1, 0x4142);
    slave.SetHolding(2, 0x4300);
    slave.SetCoil(9, true);
    OModbusTag &reg = model.Add(kRegOutput, 0, 1, VT_UI2);
    // Four characters take registers 1 and 2. The last byte of 0x4300 is zero, so the text is ABC
    // and not four characters long.
    OModbusTag &text = model.Add(kRegOutput, 1, 4, VT_BSTR);
    OModbusTag &coil = model.Add(kCoilOutput, 9, 1, VT_BOOL);
    Poll();
    EXPECT_EQ(reg.quality, kQualityGood);
    EXPECT_EQ(reg.value.uiVal, 0x1234);
    EXPECT_EQ(text.quality, kQualityGood);
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t *>(text.value.bstrVal)), u"ABC");
    EXPECT_EQ(coil.quality, kQualityGood);
    EXPECT_EQ(coil.value.boolVal, VARIANT_TRUE);

    std::vector<ModbusSlave::Request> requests = slave.Requests();
    ASSERT_EQ(requests.size(), 2u);
    // The digits are slave 11, function 01, address 0009, count 0001 and the checksum. The bytes
    // add up to 0x1C, and the checksum is its two's complement, 0xE4. Hex digits are compared in
    // lower case.
    EXPECT_EQ(std::string(requests[0].raw.begin(), requests[0].raw.end()), ":110100090001e4\r\n");
    EXPECT_EQ(requests[1].slave, 17);
    EXPECT_EQ(requests[1].count, 3);
}

TEST_F(AsciiPollTest, FaultsFailTheirRunAndTheNextPollRecovers)
{
    slave.SetHolding(0, 5);
    OModbusTag &tag = model.Add(kRegOutput, 0, 1, VT_I2);
    for (Fault fault :
         {Fault{Fault::BadChecksum}, Fault{Fault::Exception, 2}, Fault{Fault::Truncated, 2},
          Fault{Fault::Garbage, 4}, Fault{Fault::Silence}, Fault{Fault::OtherSlave},
          Fault{Fault::OtherFunction}, Fault{Fault::WrongByteCount, 2}}) {
        // One fault is queued and two polls follow, so the first poll meets the fault and the
        // second a normal answer. Anything the first leaves on the line would spoil the second.
        slave.QueueFault(fault);
        Poll();
        EXPECT_EQ(tag.quality, kQualityCommFailure) << fault.kind;
        Poll();
        EXPECT_EQ(tag.quality, kQualityGood) << fault.kind;
        EXPECT_EQ(tag.value.iVal, 5);
    }
}

// An answer of n registers takes 11 + 4n characters: a colon, two digits each for slave, function,
// byte count and checksum, four digits per register, and the line end. For 122 registers that is
// 499, for 123 it is 503.
TEST_F(AsciiPollTest, RegisterRunsStopShortOfWhatAFrameCannotHold)
{
    for (uint16_t a = 0; a <= 120; a += 20) {
        model.Add(kRegOutput, a, 1, VT_I2);
    }
    model.Add(kRegOutput, 121, 1, VT_I2); // 122 registers from 0: fits
    model.Add(kRegOutput, 122, 1, VT_I2); // 123 would need 503 characters
    Poll();
    std::vector<ModbusSlave::Request> requests = slave.Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].count, 122);
    // Register 122 directly follows the first run, so only the frame's length can have split it
    // off.
    EXPECT_EQ(requests[1].address, 122);
    for (OModbusTag *tag : model.list) {
        EXPECT_EQ(tag->quality, kQualityGood) << tag->address;
    }
}

} // namespace
} // namespace quenlor
