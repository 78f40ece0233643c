#include "modbus/value_codec.h"

#include <algorithm>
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
    case VT_R4:
        return 2;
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

// The value of `tag` at register (or coil) offset `i` of the response.
void DecodeValue(ModbusFrame &frame, const OModbusTag &tag, size_t i, bool swapWords, VARIANT &v)
{
    if (IsCoil(tag.registerType)) {
        v.vt = VT_BOOL;
        v.boolVal = static_cast<VARIANT_BOOL>(frame.GetBit(i));
        return;
    }
    switch (tag.dataType) {
    case VT_I4:
    case VT_R4: {
        uint32_t low = frame.GetRegister(i);
        uint32_t high = frame.GetRegister(i + 1);
        uint32_t bits = swapWords ? low << 16 | high : high << 16 | low;
        v.vt = tag.dataType;
        if (tag.dataType == VT_I4) {
            v.lVal = static_cast<LONG>(bits);
        } else {
            std::memcpy(&v.fltVal, &bits, sizeof bits);
        }
        return;
    }
    case VT_BSTR: {
        std::u16string text = frame.GetChars(2 * i);
        if (text.size() > tag.length) {
            text.resize(tag.length);
        }
        v.vt = VT_BSTR;
        v.bstrVal = SysAllocStringLen(ToOle(text.data()), static_cast<UINT>(text.size()));
        return;
    }
    case VT_UI2:
        v.vt = VT_UI2;
        v.uiVal = frame.GetRegister(i);
        return;
    case VT_I2:
        v.vt = VT_I2;
        v.iVal = static_cast<SHORT>(frame.GetRegister(i));
        return;
    case VT_BOOL:
        v.vt = VT_BOOL;
        v.boolVal = static_cast<VARIANT_BOOL>(frame.GetRegister(i));
        return;
    case VT_UI1:
        v.vt = VT_UI1;
        v.bVal = static_cast<BYTE>(frame.GetRegister(i) & 0xFF);
        return;
    default: {
        // One register holds 16 bits: other types get it as an unsigned number,
        // by the standard conversion where the type takes one.
        v.vt = VT_UI2;
        v.uiVal = frame.GetRegister(i);
        VARIANT converted;
        VariantInit(&converted);
        if (SUCCEEDED(VariantChangeType(&converted, &v, 0, tag.dataType))) {
            v = converted;
        }
        return;
    }
    }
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
    default:
        break;
    }
}

// The write request is built after the slave address; false if the value does
// not fit in one request.
bool BuildWrite(ModbusFrame &frame, const OModbusTag &tag, const VARIANT &v, bool swapWords,
                size_t maxWriteBytes)
{
    if (tag.registerType == kCoilOutput) {
        frame.AppendByte(Code(FunctionCode::WriteSingleCoil));
        AppendWord(frame, tag.address);
        AppendWord(frame, Low16(v) ? 0xFF00 : 0x0000);
        return true;
    }
    if (v.vt == VT_I4 || v.vt == VT_R4) {
        uint32_t bits = 0;
        if (v.vt == VT_I4) {
            bits = static_cast<uint32_t>(v.lVal);
        } else {
            std::memcpy(&bits, &v.fltVal, sizeof bits);
        }
        const uint16_t low = static_cast<uint16_t>(bits & 0xFFFF);
        const uint16_t high = static_cast<uint16_t>(bits >> 16);
        frame.AppendByte(Code(FunctionCode::WriteMultipleRegisters));
        AppendWord(frame, tag.address);
        AppendWord(frame, 2);
        frame.AppendByte(4);
        AppendWord(frame, swapWords ? high : low);
        AppendWord(frame, swapWords ? low : high);
        return true;
    }
    if (v.vt == VT_BSTR) {
        std::u16string text(v.bstrVal ? FromOle(v.bstrVal) : u"",
                            v.bstrVal ? SysStringLen(v.bstrVal) : 0);
        if (text.size() % 2) {
            text.push_back(u'\0');
        }
        size_t n = std::min<size_t>(text.size(), tag.length & ~1u);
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
    AppendWord(frame, Low16(v));
    return true;
}

} // namespace quenlor
