// The value codec against a libmodbus slave on a pseudo-terminal: every
// data type over every length it allows, in both word orders and both byte
// orders, read from known register contents and written back into them.
#include <bit>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/com_api.h"
#include "common/olestr.h"
#include "common/text.h"
#include "modbus/poll.h"
#include "modbus/write.h"
#include "tagdb/tag_layout.h"
#include "tests/modbus/rig.h"

namespace quenlor {
namespace {

// Checks the value codec in both directions from one table that pairs register contents with the
// value they stand for. The read suite loads the registers into the slave, polls and checks the
// tag. The write suite puts the value into the tag, sends it, compares the slave's registers and
// then polls it back. Word order is set on the device, byte order and bit on the tag, and this has
// to happen before the poll or write that depends on them. The tests take tagLock to check a tag
// or to write it, and do not hold it while Poll runs. Two further tests cover tags that must
// produce no request at all.
struct CodecCase {
    const char *name;
    VARTYPE type;
    uint32_t registerType;
    // Counts registers for numbers (2 for a VT_I4, 4 for a VT_I8) but characters for a VT_BSTR:
    // the "Text" case has length 6 and fills three registers, two characters in each.
    uint16_t length;
    // True puts the high word at the lower address: 0x12345678 is then 0x1234, 0x5678, and
    // otherwise 0x5678, 0x1234.
    bool swapWords;
    // True exchanges the two bytes within each register, independently of the word order: 0x1234
    // travels as 0x3412.
    bool byteOrder;
    // Counts from 0 at the least significant bit, after the bytes have been put in order: 0x0100
    // with swapped bytes is 0x0001, so bit 0 is set and bit 8 is clear. kNone means the whole
    // register.
    uint16_t bit;
    std::vector<uint16_t> registers; // from address 100 on
    // The value: the two's complement of an integer, the bits of a single
    // (VT_R4) or of a double (VT_R8), 0 or 1 for a VT_BOOL.
    uint64_t bits;
    // Compared for VT_BSTR only; those cases leave `bits` at 0.
    std::u16string text;
};

// GoogleTest finds this by argument-dependent lookup and prints the name in place of a dump of the
// object's bytes.
void PrintTo(const CodecCase &c, std::ostream *os)
{
    *os << c.name;
}

constexpr uint16_t kNone = OModbusTag::kNoBit;
// All eight bytes differ, so no wrong order of words or bytes can give the right value by chance.
constexpr uint64_t kPi = 0x400921FB54442D18; // 3.141592653589793

// The double that a single of `bits` widens to, as bits.
uint64_t Widened(uint32_t bits)
{
    // The inner cast reinterprets the bits, the outer one converts the number: 0xC0200000 is
    // -2.5f, which becomes the double 0xC004000000000000. The VT_R8 cases of length 2 need this,
    // because their registers carry a single while the tag holds a double.
    return std::bit_cast<uint64_t>(static_cast<double>(std::bit_cast<float>(bits)));
}

// One case a line reads best as a table.
// clang-format off
const CodecCase kCases[] = {
    {"I2", VT_I2, kRegOutput, 1, false, false, kNone, {0x8000}, 0xFFFFFFFFFFFF8000, u""},
    {"I2BytesSwapped", VT_I2, kRegOutput, 1, false, true, kNone, {0x0080}, 0xFFFFFFFFFFFF8000, u""},
    {"UI2", VT_UI2, kRegOutput, 1, true, false, kNone, {0xFEDC}, 0xFEDC, u""},
    {"UI2BytesSwapped", VT_UI2, kRegOutput, 1, false, true, kNone, {0x3412}, 0x1234, u""},
    {"UI1", VT_UI1, kRegOutput, 1, false, false, kNone, {0x00AB}, 0xAB, u""},
    {"BoolFalse", VT_BOOL, kRegOutput, 1, false, false, kNone, {0x0000}, 0, u""},
    {"BoolTrue", VT_BOOL, kRegOutput, 1, false, false, kNone, {0xFFFF}, 1, u""},
    {"I4CDAB", VT_I4, kRegOutput, 2, false, false, kNone, {0x5678, 0x1234}, 0x12345678, u""},
    {"I4ABCD", VT_I4, kRegOutput, 2, true, false, kNone, {0x1234, 0x5678}, 0x12345678, u""},
    {"I4DCBA", VT_I4, kRegOutput, 2, false, true, kNone, {0x7856, 0x3412}, 0x12345678, u""},
    {"I4BADC", VT_I4, kRegOutput, 2, true, true, kNone, {0x3412, 0x7856}, 0x12345678, u""},
    {"I4Negative", VT_I4, kRegOutput, 2, false, false, kNone, {0x0000, 0xFFFF},
     0xFFFFFFFFFFFF0000, u""},
    {"UI4CDAB", VT_UI4, kRegOutput, 2, false, false, kNone, {0xBA98, 0xFEDC}, 0xFEDCBA98, u""},
    {"UI4ABCD", VT_UI4, kRegOutput, 2, true, false, kNone, {0xFEDC, 0xBA98}, 0xFEDCBA98, u""},
    {"UI4DCBA", VT_UI4, kRegOutput, 2, false, true, kNone, {0x98BA, 0xDCFE}, 0xFEDCBA98, u""},
    {"UI4BADC", VT_UI4, kRegOutput, 2, true, true, kNone, {0xDCFE, 0x98BA}, 0xFEDCBA98, u""},
    {"R4CDAB", VT_R4, kRegOutput, 2, false, false, kNone, {0x0000, 0x3FC0}, 0x3FC00000, u""},
    {"R4ABCD", VT_R4, kRegOutput, 2, true, false, kNone, {0x3FC0, 0x0000}, 0x3FC00000, u""},
    {"R4DCBA", VT_R4, kRegOutput, 2, false, true, kNone, {0x0000, 0xC03F}, 0x3FC00000, u""},
    {"R4BADC", VT_R4, kRegOutput, 2, true, true, kNone, {0xC03F, 0x0000}, 0x3FC00000, u""},
    {"R8SingleCDAB", VT_R8, kRegOutput, 2, false, false, kNone, {0x0000, 0xC020},
     Widened(0xC0200000), u""},
    {"R8SingleBADC", VT_R8, kRegOutput, 2, true, true, kNone, {0x20C0, 0x0000},
     Widened(0xC0200000), u""},
    {"R8DoubleLowFirst", VT_R8, kRegOutput, 4, false, false, kNone,
     {0x2D18, 0x5444, 0x21FB, 0x4009}, kPi, u""},
    {"R8DoubleHighFirst", VT_R8, kRegOutput, 4, true, false, kNone,
     {0x4009, 0x21FB, 0x5444, 0x2D18}, kPi, u""},
    {"R8DoubleLowFirstBytesSwapped", VT_R8, kRegOutput, 4, false, true, kNone,
     {0x182D, 0x4454, 0xFB21, 0x0940}, kPi, u""},
    {"R8DoubleHighFirstBytesSwapped", VT_R8, kRegOutput, 4, true, true, kNone,
     {0x0940, 0xFB21, 0x4454, 0x182D}, kPi, u""},
    {"I8LowFirst", VT_I8, kRegOutput, 4, false, false, kNone, {0x0708, 0x0506, 0x0304, 0x0102},
     0x0102030405060708, u""},
    {"I8HighFirst", VT_I8, kRegOutput, 4, true, false, kNone, {0x0102, 0x0304, 0x0506, 0x0708},
     0x0102030405060708, u""},
    {"I8LowFirstBytesSwapped", VT_I8, kRegOutput, 4, false, true, kNone,
     {0x0807, 0x0605, 0x0403, 0x0201}, 0x0102030405060708, u""},
    {"I8HighFirstBytesSwapped", VT_I8, kRegOutput, 4, true, true, kNone,
     {0x0201, 0x0403, 0x0605, 0x0807}, 0x0102030405060708, u""},
    {"I8MinusTwo", VT_I8, kRegOutput, 4, false, false, kNone, {0xFFFE, 0xFFFF, 0xFFFF, 0xFFFF},
     0xFFFFFFFFFFFFFFFE, u""},
    {"UI8LowFirst", VT_UI8, kRegOutput, 4, false, false, kNone, {0x3210, 0x7654, 0xBA98, 0xFEDC},
     0xFEDCBA9876543210, u""},
    {"UI8HighFirst", VT_UI8, kRegOutput, 4, true, false, kNone, {0xFEDC, 0xBA98, 0x7654, 0x3210},
     0xFEDCBA9876543210, u""},
    {"Text", VT_BSTR, kRegOutput, 6, false, false, kNone, {0x4142, 0x4344, 0x4546}, 0, u"ABCDEF"},
    {"TextShorterThanTheTag", VT_BSTR, kRegOutput, 6, true, false, kNone, {0x4142, 0x0000, 0x0000},
     0, u"AB"},
    // Read only: input registers, bits of a register, coils.
    {"InputI4ABCD", VT_I4, kRegInput, 2, true, false, kNone, {0x1234, 0x5678}, 0x12345678, u""},
    {"InputUI8LowFirst", VT_UI8, kRegInput, 4, false, false, kNone,
     {0x3210, 0x7654, 0xBA98, 0xFEDC}, 0xFEDCBA9876543210, u""},
    {"Bit3Set", VT_BOOL, kRegOutput, 1, false, false, 3, {0x0008}, 1, u""},
    {"Bit3Clear", VT_BOOL, kRegInput, 1, false, false, 3, {0xFFF7}, 0, u""},
    {"Bit15", VT_BOOL, kRegOutput, 1, false, false, 15, {0x8000}, 1, u""},
    {"Bit0BytesSwapped", VT_BOOL, kRegOutput, 1, false, true, 0, {0x0100}, 1, u""},
    {"Bit8BytesSwapped", VT_BOOL, kRegOutput, 1, false, true, 8, {0x0100}, 0, u""},
    {"Coil", VT_BOOL, kCoilOutput, 1, false, false, kNone, {1}, 1, u""},
    {"DiscreteInput", VT_BOOL, kCoilInput, 1, false, false, kNone, {1}, 1, u""},
};
// clang-format on

// The value of `c` as a VARIANT of its type; a text's BSTR is the caller's.
VARIANT ValueOf(const CodecCase &c)
{
    VARIANT v;
    VariantInit(&v);
    v.vt = c.type;
    switch (c.type) {
    case VT_BOOL:
        // VARIANT_TRUE is -1, all 16 bits set, which is why "BoolTrue" expects 0xFFFF in the
        // register and not 1.
        v.boolVal = c.bits ? VARIANT_TRUE : VARIANT_FALSE;
        break;
    case VT_R4:
        v.fltVal = std::bit_cast<float>(static_cast<uint32_t>(c.bits));
        break;
    case VT_R8:
        // `bits` is a double's pattern here even when the tag is only two registers long;
        // narrowing it to a single is left to the write under test.
        v.dblVal = std::bit_cast<double>(c.bits);
        break;
    case VT_BSTR:
        v.bstrVal = SysAllocStringLen(ToOle(c.text.data()), static_cast<UINT>(c.text.size()));
        break;
    case VT_UI1:
        v.bVal = static_cast<BYTE>(c.bits);
        break;
    case VT_I2:
    case VT_UI2:
        // The signed and unsigned members share storage in the union, so one assignment serves
        // both types: 0xFFFFFFFFFFFF8000 is cut to 0x8000, which reads as -32768 through iVal.
        v.uiVal = static_cast<USHORT>(c.bits);
        break;
    case VT_I4:
    case VT_UI4:
        v.ulVal = static_cast<ULONG>(c.bits);
        break;
    default:
        v.ullVal = c.bits;
        break;
    }
    return v;
}

void ExpectHolds(const VARIANT &v, const CodecCase &c)
{
    // The type is checked first because it says which union member is valid. A failed ASSERT only
    // leaves this helper; the calling test goes on.
    ASSERT_EQ(v.vt, c.type);
    switch (c.type) {
    case VT_BOOL:
        EXPECT_EQ(v.boolVal, c.bits ? VARIANT_TRUE : VARIANT_FALSE);
        break;
    case VT_R4:
        // Comparing bit patterns is stricter than comparing numbers: 0.0 and -0.0 would be told
        // apart, and no rounding is tolerated.
        EXPECT_EQ(std::bit_cast<uint32_t>(v.fltVal), c.bits);
        break;
    case VT_R8:
        EXPECT_EQ(std::bit_cast<uint64_t>(v.dblVal), c.bits);
        break;
    case VT_BSTR:
        // The string is built from its stored length, not up to a terminator, so padding zeros
        // left in the value would show: the registers 0x4142, 0, 0 must give exactly two
        // characters.
        EXPECT_EQ(std::u16string(FromOle(v.bstrVal), SysStringLen(v.bstrVal)), c.text);
        break;
    case VT_UI1:
        EXPECT_EQ(v.bVal, c.bits);
        break;
    case VT_I2:
        // Signed types are narrowed from the 64-bit two's complement before comparing; unsigned
        // ones are zero-extended in the table and can be compared directly.
        EXPECT_EQ(v.iVal, static_cast<SHORT>(c.bits));
        break;
    case VT_UI2:
        EXPECT_EQ(v.uiVal, c.bits);
        break;
    case VT_I4:
        EXPECT_EQ(v.lVal, static_cast<LONG>(c.bits));
        break;
    case VT_UI4:
        EXPECT_EQ(v.ulVal, c.bits);
        break;
    case VT_I8:
        EXPECT_EQ(v.llVal, static_cast<LONGLONG>(c.bits));
        break;
    case VT_UI8:
        EXPECT_EQ(v.ullVal, c.bits);
        break;
    default:
        // A type added to the table without a branch here fails instead of passing unchecked.
        FAIL() << "no check for type " << c.type;
    }
}

class CodecRig : public testing::SlaveTest {
protected:
    OModbusTag &AddCase(const CodecCase &c)
    {
        // Word order belongs to the device, so it would apply to every tag on it; each test
        // therefore adds a single case to its rig.
        model.device.params.swapWords = c.swapWords ? 1 : 0;
        OModbusTag &tag = model.Add(c.registerType, 100, c.length, c.type);
        tag.byteOrder = c.byteOrder ? 1 : 0;
        tag.bit = c.bit;
        return tag;
    }
};

class CodecTest : public CodecRig, public ::testing::WithParamInterface<CodecCase> {};
// A class of its own lets the write suite be instantiated with the shorter list from
// WritableCases.
class CodecWriteTest : public CodecRig, public ::testing::WithParamInterface<CodecCase> {};

// The cases that clients may write (holding registers, not a bit); coils
// have write tests of their own.
std::vector<CodecCase> WritableCases()
{
    std::vector<CodecCase> writable;
    for (const CodecCase &c : kCases) {
        // "Bit3Set" is a holding register too, yet it is left out because a write to a single bit
        // is refused.
        if (c.registerType == kRegOutput && c.bit == kNone) {
            writable.push_back(c);
        }
    }
    return writable;
}

TEST_P(CodecTest, ReadsTheValueOfTheRegisters)
{
    const CodecCase &c = GetParam();
    // The slave is filled before the poll. For coils and discrete inputs an entry stands for one
    // bit address, on when non-zero.
    for (size_t k = 0; k < c.registers.size(); ++k) {
        const int address = static_cast<int>(100 + k);
        switch (c.registerType) {
        case kCoilInput:
            slave.SetDiscrete(address, c.registers[k] != 0);
            break;
        case kCoilOutput:
            slave.SetCoil(address, c.registers[k] != 0);
            break;
        case kRegInput:
            slave.SetInput(address, c.registers[k]);
            break;
        default:
            slave.SetHolding(address, c.registers[k]);
            break;
        }
    }
    OModbusTag &tag = AddCase(c);
    // A false result from CheckLayout means that the layout is accepted.
    ASSERT_FALSE(CheckLayout(tag)) << "every case is a layout that the loader accepts";
    Poll();
    platform::Lock held(tagLock);
    // Checked before the value, which says nothing about decoding if the read itself failed.
    ASSERT_EQ(tag.quality, kQualityGood);
    ExpectHolds(tag.value, c);
}

TEST_P(CodecWriteTest, WritesTheValueIntoTheRegisters)
{
    const CodecCase &c = GetParam();
    OModbusTag &tag = AddCase(c);
    // Registers past the value stay as they were.
    const int after = static_cast<int>(100 + c.registers.size());
    // The marker sits directly behind the expected registers, at 104 for a four-register value.
    // Zero padding of a short text counts as part of the value, so "TextShorterThanTheTag" has it
    // at 103.
    slave.SetHolding(after, 0x5A5A);
    {
        platform::Lock held(tagLock);
        // Frees what the tag held before the plain struct assignment overwrites it. The assignment
        // also hands a BSTR from ValueOf over to the tag.
        VariantClear(&tag.value);
        tag.value = ValueOf(c);
        ASSERT_TRUE(WriteTag(model.device, tag));
    }
    std::vector<uint16_t> written;
    for (size_t k = 0; k < c.registers.size(); ++k) {
        written.push_back(slave.Holding(static_cast<int>(100 + k)));
    }
    EXPECT_EQ(written, c.registers);
    EXPECT_EQ(slave.Holding(after), 0x5A5A);
    // And the poll reads back what was sent.
    Poll();
    platform::Lock held(tagLock);
    ExpectHolds(tag.value, c);
}

std::string CaseName(const ::testing::TestParamInfo<CodecCase> &info)
{
    // GoogleTest makes this the last part of the test's name, so names must be unique in the table
    // and free of spaces and punctuation.
    return info.param.name;
}

INSTANTIATE_TEST_SUITE_P(Table, CodecTest, ::testing::ValuesIn(kCases), CaseName);
INSTANTIATE_TEST_SUITE_P(Table, CodecWriteTest, ::testing::ValuesIn(WritableCases()), CaseName);

TEST_F(CodecRig, ATagOfARefusedLayoutIsAConfigurationErrorAndNeverSent)
{
    slave.SetHolding(100, 7);
    // A single needs two registers and this tag has only one; the test marks it as refused itself.
    OModbusTag &bad = model.Add(kRegOutput, 100, 1, VT_R4);
    bad.MarkConfigError();
    // A neighbour of the same register type, so the poll has to leave out address 100 and not
    // merely skip the whole device.
    OModbusTag &good = model.Add(kRegOutput, 101, 1, VT_I2);
    Poll();
    {
        platform::Lock held(tagLock);
        EXPECT_EQ(bad.quality, OTag::kQualityConfigError);
        EXPECT_EQ(good.quality, kQualityGood);
    }
    ASSERT_EQ(slave.Requests().size(), 1u);
    EXPECT_EQ(slave.Requests()[0].address, 101) << "the refused tag is not read";

    // Drops the poll's request, so that the check for an empty list below sees only what the write
    // sends.
    slave.ClearRequests();
    platform::Lock held(tagLock);
    VariantClear(&bad.value);
    bad.value.vt = VT_R4;
    bad.value.fltVal = 1.5f;
    EXPECT_FALSE(WriteTag(model.device, bad));
    // The configuration error outlasts the failed write and is not replaced by kQualityBad.
    EXPECT_EQ(bad.quality, OTag::kQualityConfigError);
    EXPECT_TRUE(slave.Requests().empty());
}

TEST_F(CodecRig, ABitOfARegisterIsNeverWritten)
{
    slave.SetHolding(100, 0x00F0);
    OModbusTag &ready = model.Add(kRegOutput, 100, 1, VT_BOOL);
    // Without this the tag would be an ordinary writable VT_BOOL. A register write carries all 16
    // bits, so setting one bit would also have to supply the other fifteen.
    ready.bit = 3;
    platform::Lock held(tagLock);
    VariantClear(&ready.value);
    ready.value.vt = VT_BOOL;
    ready.value.boolVal = VARIANT_TRUE;
    EXPECT_FALSE(WriteTag(model.device, ready));
    EXPECT_TRUE(slave.Requests().empty());
    EXPECT_EQ(slave.Holding(100), 0x00F0) << "the other bits of the register";
}

} // namespace
} // namespace quenlor
