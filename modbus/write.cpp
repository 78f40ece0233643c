#include "modbus/write.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "common/com_api.h"
#include "common/olestr.h"
#include "modbus/demotion.h"
#include "modbus/exchange.h"
#include "modbus/framing.h"
#include "modbus/function_code.h"
#include "modbus/poll.h"
#include "modbus/serial_port.h"
#include "tagdb/tag_lock.h"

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

// Builds the write request after the slave address; false if the value does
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

bool Fail(OModbusTag &tag) REQUIRES(tagLock)
{
    tag.quality = kQualityBad;
    return false;
}

} // namespace

PendingWrite PrepareWrite(ODevice &device, OModbusTag &tag)
{
    PendingWrite write;
    VARIANT &v = tag.value;
    tag.SetValue(v, ScaleDirection::Write);
    const bool scaled = tag.analog && tag.dataType != VT_BOOL && tag.dataType != VT_BSTR;
    if (scaled) {
        // SetValue leaves a value with no number in it unscaled.
        if (v.vt != VT_R8) {
            Fail(tag);
            return write;
        }
        RawToDataType(v, tag.dataType);
    }
    // A value that cannot take the tag's type is not sent at all.
    if (v.vt != tag.dataType && FAILED(VariantChangeType(&v, &v, 0, tag.dataType))) {
        Fail(tag);
        return write;
    }
    if (v.vt == VT_R8 && FAILED(VariantChangeType(&v, &v, 0, VT_R4))) {
        Fail(tag);
        return write;
    }
    tag.quality = kQualityGood;

    if (device.simulate) {
        tag.SetValue(v, ScaleDirection::Read);
        write.confirmed = true;
        return write;
    }
    OPort *port = device.params.port;
    if (!port) {
        Fail(tag);
        return write;
    }
    const Framing &framing = FramingOf(*port);
    std::unique_ptr<ModbusFrame> frame = framing.newFrame();
    frame->AppendByte(device.params.address);
    if (!BuildWrite(*frame, tag, v, device.params.swapWords != 0, framing.maxWriteBytes)) {
        Fail(tag);
        return write;
    }
    frame->Finish();
    write.frame = std::move(frame);
    write.framing = &framing;
    return write;
}

bool SendWrite(ODevice &device, OModbusTag &tag, PendingWrite &write)
{
    if (!write.frame) {
        return write.confirmed;
    }
    OPort &port = *device.params.port;
    bool confirmed = false;
    // A demoted device fails a write at once.
    if (!IsDemoted(device)) {
        platform::Lock line(port.lock);
        Open(port, device.params.timeout);
        if (const Framing &now = FramingOf(port); &now != write.framing) {
            std::unique_ptr<ModbusFrame> frame = now.newFrame();
            for (size_t i = 0; i < write.frame->MessageSize(); ++i) {
                frame->AppendByte(write.frame->MessageByte(i));
            }
            frame->Finish();
            write.frame = std::move(frame);
        }
        // The device confirms a write by echoing it.
        confirmed = Exchange(device, port, *write.frame).Good();
    }
    write.frame.reset();
    write.confirmed = confirmed;
    if (!confirmed) {
        platform::Lock values(tagLock);
        Fail(tag);
    }
    return confirmed;
}

bool WriteTag(ODevice &device, OModbusTag &tag)
{
    PendingWrite write;
    {
        platform::Lock values(tagLock);
        write = PrepareWrite(device, tag);
    }
    return SendWrite(device, tag, write);
}

} // namespace quenlor
