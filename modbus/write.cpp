#include "modbus/write.h"

#include "common/com_api.h"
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

} // namespace

bool WriteTag(ODevice &device, OModbusTag &tag)
{
    platform::Lock guard(tagLock);
    if (tag.configError) {
        tag.quality = OTag::kQualityConfigError;
        return false;
    }
    VARIANT &v = tag.value;
    tag.SetValue(v, ScaleDirection::Write);
    const bool scaled = tag.analog && tag.dataType != VT_BOOL && tag.dataType != VT_BSTR;
    if (scaled) {
        // SetValue leaves a value with no number in it unscaled.
        if (v.vt != VT_R8) {
            return Fail(tag);
        }
        RawToDataType(v, tag.dataType);
    }
    // A value that cannot take the tag's type is not sent at all.
    if (v.vt != tag.dataType && FAILED(VariantChangeType(&v, &v, 0, tag.dataType))) {
        return Fail(tag);
    }
    // A VT_R8 over two registers is sent as a single, which it must fit.
    if (v.vt == VT_R8 && RegistersRead(tag) == 2 && FAILED(VariantChangeType(&v, &v, 0, VT_R4))) {
        return Fail(tag);
    }
    tag.quality = kQualityGood;

    if (device.simulate) {
        tag.SetValue(v, ScaleDirection::Read);
        return true;
    }
    OPort *port = device.params.port;
    if (!port) {
        return Fail(tag);
    }
    Open(*port, device.params.timeout);

    const Framing &framing = FramingOf(*port);
    std::unique_ptr<ModbusFrame> frame = framing.newFrame();
    frame->AppendByte(device.params.address);
    if (!BuildWrite(*frame, tag, v, device.params.swapWords != 0, framing.maxWriteBytes)) {
        return Fail(tag);
    }
    frame->Finish();
    // The device confirms a write by echoing it.
    if (!Exchange(*port, *frame)) {
        return Fail(tag);
    }
    return true;
}

} // namespace quenlor
