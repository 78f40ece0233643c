#include "modbus/write.h"

#include "common/com_api.h"
#include "common/olestr.h"
#include "modbus/demotion.h"
#include "modbus/exchange.h"
#include "modbus/framing.h"
#include "modbus/poll.h"
#include "modbus/serial_port.h"
#include "modbus/value_codec.h"
#include "tagdb/tag_lock.h"

namespace quenlor {

namespace {

bool Fail(OModbusTag &tag) REQUIRES(tagLock)
{
    tag.quality = kQualityBad;
    return false;
}

// The end of a write that was made into a request, sent or not: the poll
// that ran meanwhile leaves the tag as the write leaves it.
void EndWrite(ODevice &device, OModbusTag &tag, bool confirmed) EXCLUDES(tagLock)
{
    platform::Lock values(tagLock);
    --tag.writesPending;
    tag.lastWriteEnded = ++device.writesEnded;
    if (!confirmed) {
        Fail(tag);
    }
}

} // namespace

PendingWrite PrepareWrite(ODevice &device, OModbusTag &tag)
{
    PendingWrite write;
    if (tag.configError) {
        tag.quality = OTag::kQualityConfigError;
        return write;
    }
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
    // A VT_R8 over two registers is sent as a single, which it must fit.
    if (v.vt == VT_R8 && RegistersRead(tag) == 2 && FAILED(VariantChangeType(&v, &v, 0, VT_R4))) {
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
    if (scaled) {
        // The tag shows what was sent in engineering units, as a poll of
        // the register will, not the raw number.
        tag.SetValue(v, ScaleDirection::Read);
    }
    frame->Finish();
    write.frame = std::move(frame);
    write.framing = &framing;
    ++tag.writesPending;
    return write;
}

bool SendWrite(ODevice &device, OModbusTag &tag, PendingWrite &write)
{
    if (!write.frame) {
        return write.confirmed;
    }
    OPort &port = *device.params.port;
    bool confirmed = false;
    try {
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
    } catch (...) {
        write.frame.reset();
        EndWrite(device, tag, false);
        throw;
    }
    write.frame.reset();
    write.confirmed = confirmed;
    EndWrite(device, tag, confirmed);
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
