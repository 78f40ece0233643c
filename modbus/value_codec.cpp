#include "modbus/value_codec.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "common/com_api.h"
#include "common/olestr.h"
#include "modbus/function_code.h"
#include "modbus/poll.h"

namespace quenlor {

namespace {

// The integer toward zero of `x`, as 64 bits whose low part the narrower
// types keep; a value beyond 64 bits saturates rather than being undefined.
int64_t Truncate(double x)
{
    if (std::isnan(x)) {
        return 0;
    }
    if (x >= 9.2e18) {
        return std::numeric_limits<int64_t>::max();
    }
    if (x <= -9.2e18) {
        return std::numeric_limits<int64_t>::min();
    }
    return static_cast<int64_t>(x);
}

uint16_t Low16(const VARIANT &v)
{
    switch (v.vt) {
    case VT_EMPTY:
    case VT_NULL:
        return 0;
    case VT_UI1:
        return v.bVal;
    default:
        return v.uiVal;
    }
}

void AppendWord(ModbusFrame &frame, uint16_t word)
{
    frame.AppendByte(static_cast<uint8_t>(word >> 8));
    frame.AppendByte(static_cast<uint8_t>(word & 0xFF));
}

} // namespace

bool IsCoil(uint32_t registerType)
{
    return registerType == kCoilInput || registerType == kCoilOutput;
}

// Registers that the decoding of `tag` reads from its offset on.
size_t RegistersRead(const OModbusTag &tag)
{
    switch (tag.dataType) {
    case VT_I4:
    case VT_UI4:
    case VT_R4:
        return 2;
    case VT_R8:
        return tag.length == 4 ? 4 : 2;
    case VT_I8:
    case VT_UI8:
        return 4;
    case VT_BSTR:
        return RegisterCount(tag);
    default:
        return 1;
    }
}

// Whether the `bytes` of response data hold everything `tag` is decoded from.
bool Covers(size_t bytes, const OModbusTag &tag, size_t i)
{
    if (IsCoil(tag.registerType)) {
        return i / 8 < bytes;
    }
    return 2 * (i + RegistersRead(tag)) <= bytes;
}

static uint16_t SwapBytes(uint16_t word)
{
    return static_cast<uint16_t>(word << 8 | word >> 8);
}

static uint64_t JoinWords(const uint16_t *words, size_t count, bool swapWords)
{
    uint64_t bits = 0;
    for (size_t k = 0; k < count; ++k) {
        // Without swapWords the first register holds the least significant word.
        const size_t from = swapWords ? k : count - 1 - k;
        bits = bits << 16 | words[from];
    }
    return bits;
}

static void SplitWords(uint64_t bits, uint16_t *words, size_t count, bool swapWords)
{
    for (size_t k = 0; k < count; ++k) {
        const uint16_t word = static_cast<uint16_t>(bits >> (16 * k));
        words[swapWords ? count - 1 - k : k] = word;
    }
}

void DecodeValue(ModbusFrame &frame, const OModbusTag &tag, size_t i, bool swapWords, VARIANT &v)
{
    if (IsCoil(tag.registerType)) {
        v.vt = VT_BOOL;
        v.boolVal = static_cast<VARIANT_BOOL>(frame.GetBit(i));
        return;
    }
    if (tag.dataType == VT_BSTR) {
        std::u16string text = frame.GetChars(2 * i);
        if (text.size() > tag.length) {
            text.resize(tag.length);
        }
        v.vt = VT_BSTR;
        v.bstrVal = SysAllocStringLen(ToOle(text.data()), static_cast<UINT>(text.size()));
        return;
    }
    uint16_t words[4] = {};
    const size_t count = RegistersRead(tag);
    for (size_t k = 0; k < count; ++k) {
        const uint16_t word = frame.GetRegister(i + k);
        words[k] = tag.byteOrder ? SwapBytes(word) : word;
    }
    const uint64_t bits = JoinWords(words, count, swapWords);
    switch (tag.dataType) {
    case VT_I4:
        v.vt = VT_I4;
        v.lVal = static_cast<LONG>(static_cast<uint32_t>(bits));
        return;
    case VT_UI4:
        v.vt = VT_UI4;
        v.ulVal = static_cast<ULONG>(bits);
        return;
    case VT_R4:
        v.vt = VT_R4;
        v.fltVal = std::bit_cast<float>(static_cast<uint32_t>(bits));
        return;
    case VT_R8:
        v.vt = VT_R8;
        v.dblVal = count == 4
                       ? std::bit_cast<double>(bits)
                       : static_cast<double>(std::bit_cast<float>(static_cast<uint32_t>(bits)));
        return;
    case VT_I8:
        v.vt = VT_I8;
        v.llVal = static_cast<LONGLONG>(bits);
        return;
    case VT_UI8:
        v.vt = VT_UI8;
        v.ullVal = bits;
        return;
    case VT_UI2:
        v.vt = VT_UI2;
        v.uiVal = words[0];
        return;
    case VT_I2:
        v.vt = VT_I2;
        v.iVal = static_cast<SHORT>(words[0]);
        return;
    case VT_BOOL: {
        const bool on =
            tag.bit != OModbusTag::kNoBit ? (words[0] >> (tag.bit & 15)) & 1 : words[0] != 0;
        v.vt = VT_BOOL;
        v.boolVal = on ? VARIANT_TRUE : VARIANT_FALSE;
        return;
    }
    case VT_UI1:
        v.vt = VT_UI1;
        v.bVal = static_cast<BYTE>(words[0] & 0xFF);
        return;
    default: {
        // Only tags made outside the loader get here (the loader refuses these
        // layouts): the register as an unsigned number, converted where it can be.
        v.vt = VT_UI2;
        v.uiVal = words[0];
        VARIANT converted;
        VariantInit(&converted);
        if (SUCCEEDED(VariantChangeType(&converted, &v, 0, tag.dataType))) {
            v = converted;
        }
        return;
    }
    }
}

uint16_t UnreadableQuality(const OModbusTag &tag)
{
    return tag.configError ? OTag::kQualityConfigError : kQualityCommFailure;
}

// Gives an analog tag's raw double the tag's data type.
void RawToDataType(VARIANT &v, VARTYPE type)
{
    const double raw = v.dblVal;
    switch (type) {
    case VT_I2:
        v.vt = VT_I2;
        v.iVal = static_cast<SHORT>(static_cast<uint16_t>(Truncate(raw)));
        break;
    case VT_I4:
        v.vt = VT_I4;
        v.lVal = static_cast<LONG>(static_cast<uint32_t>(Truncate(raw)));
        break;
    case VT_R4:
        v.vt = VT_R4;
        v.fltVal = static_cast<float>(raw);
        break;
    case VT_UI1:
        v.vt = VT_UI1;
        v.bVal = static_cast<BYTE>(Truncate(raw));
        break;
    case VT_UI2:
        v.vt = VT_UI2;
        v.uiVal = static_cast<USHORT>(Truncate(raw));
        break;
    case VT_UI4:
        v.vt = VT_UI4;
        v.ulVal = static_cast<ULONG>(Truncate(raw));
        break;
    case VT_I8:
        v.vt = VT_I8;
        v.llVal = Truncate(raw);
        break;
    case VT_UI8:
        // The raw range of an unsigned tag starts at zero or above.
        v.vt = VT_UI8;
        v.ullVal = raw <= 0 ? 0 : raw >= 1.8e19 ? UINT64_MAX : static_cast<uint64_t>(raw);
        break;
    default:
        break;
    }
}

// The write request is built after the slave address; false if the value does
// not fit in one request.
bool BuildWrite(ModbusFrame &frame, const OModbusTag &tag, const VARIANT &v, bool swapWords,
                size_t maxWriteBytes)
{
    // A bit shares its register with others that a write would overwrite.
    if (tag.bit != OModbusTag::kNoBit) {
        return false;
    }
    if (tag.registerType == kCoilOutput) {
        frame.AppendByte(Code(FunctionCode::WriteSingleCoil));
        AppendWord(frame, tag.address);
        AppendWord(frame, Low16(v) ? 0xFF00 : 0x0000);
        return true;
    }
    if (v.vt != VT_BSTR && RegistersRead(tag) > 1) {
        uint64_t bits = 0;
        switch (v.vt) {
        case VT_I4:
        case VT_UI4:
            bits = static_cast<uint32_t>(v.lVal);
            break;
        case VT_R4:
            bits = std::bit_cast<uint32_t>(v.fltVal);
            break;
        case VT_R8:
            bits = tag.length == 4 ? std::bit_cast<uint64_t>(v.dblVal)
                                   : std::bit_cast<uint32_t>(static_cast<float>(v.dblVal));
            break;
        case VT_I8:
        case VT_UI8:
            bits = static_cast<uint64_t>(v.llVal);
            break;
        default:
            return false;
        }
        uint16_t words[4] = {};
        const size_t count = RegistersRead(tag);
        SplitWords(bits, words, count, swapWords);
        frame.AppendByte(Code(FunctionCode::WriteMultipleRegisters));
        AppendWord(frame, tag.address);
        AppendWord(frame, static_cast<uint16_t>(count));
        frame.AppendByte(static_cast<uint8_t>(2 * count));
        for (size_t k = 0; k < count; ++k) {
            AppendWord(frame, tag.byteOrder ? SwapBytes(words[k]) : words[k]);
        }
        return true;
    }
    if (v.vt == VT_BSTR) {
        std::u16string text(v.bstrVal ? FromOle(v.bstrVal) : u"",
                            v.bstrVal ? SysStringLen(v.bstrVal) : 0);
        // The whole tag is written, a shorter text padded with NULs, so that
        // no character of an earlier, longer text stays behind it.
        const size_t n = tag.length & ~size_t{1};
        text.resize(n, u'\0');
        if (n > maxWriteBytes) {
            return false;
        }
        frame.AppendByte(Code(FunctionCode::WriteMultipleRegisters));
        AppendWord(frame, tag.address);
        AppendWord(frame, static_cast<uint16_t>(n / 2));
        frame.AppendByte(static_cast<uint8_t>(n));
        for (size_t k = 0; k < n; ++k) {
            frame.AppendByte(static_cast<uint8_t>(text[k] & 0xFF));
        }
        return true;
    }
    frame.AppendByte(Code(FunctionCode::WriteSingleRegister));
    AppendWord(frame, tag.address);
    AppendWord(frame, tag.byteOrder ? SwapBytes(Low16(v)) : Low16(v));
    return true;
}

} // namespace quenlor
