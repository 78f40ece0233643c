#include "modbus/poll.h"

#include <algorithm>
#include <cstring>

#include "common/com_api.h"
#include "common/olestr.h"
#include "common/variant_plain.h"
#include "modbus/exchange.h"
#include "modbus/framing.h"
#include "modbus/serial_port.h"
#include "modbus/simulate.h"
#include "tagdb/diagnostics.h"
#include "tagdb/tag_lock.h"

namespace quenlor {

namespace {

// A run of coils may span fewer than this many from its start; register runs
// take their limit from the framing.
constexpr int kCoilSpanLimit = 124;
// Tags join a run while they start fewer than this many addresses after the
// tag that joined last.
constexpr int kJoinDistance = 25;

bool IsCoil(uint32_t registerType)
{
    return registerType == kCoilInput || registerType == kCoilOutput;
}

bool IsReadable(const OModbusTag &tag)
{
    return tag.registerType <= kRegOutput && RegisterCount(tag) > 0;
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

// The order of a poll list: register type, then address.
bool PollOrder(const OModbusTag *tag, const OModbusTag *other)
{
    return tag->registerType < other->registerType ||
           (tag->registerType == other->registerType && tag->address < other->address);
}

void FailAll(PollList &list) REQUIRES(tagLock)
{
    for (OModbusTag *tag : list) {
        tag->quality = kQualityCommFailure;
    }
}

} // namespace

void InsertSorted(OModbusTag *tag, PollList &list)
{
    platform::Lock guard(tagLock);
    // Every tag enters a poll list here and removals keep the order, so the
    // list is always sorted and the first greater tag is found by bisection;
    // items added in address order then cost a constant time each.
    list.insert(std::upper_bound(list.begin(), list.end(), tag, PollOrder), tag);
}

void InsertSorted(const std::vector<OModbusTag *> &tags, PollList &list)
{
    // The batch is sorted by its keys alone, so that the sort does not reach
    // into every tag again at each comparison.
    struct Keyed {
        uint64_t key;
        OModbusTag *tag;
    };
    std::vector<Keyed> keyed;
    keyed.reserve(tags.size());
    for (OModbusTag *tag : tags) {
        keyed.push_back({uint64_t{tag->registerType} << 32 | tag->address, tag});
    }
    std::stable_sort(keyed.begin(), keyed.end(),
                     [](const Keyed &a, const Keyed &b) { return a.key < b.key; });

    platform::Lock guard(tagLock);
    const size_t before = list.size();
    list.reserve(before + keyed.size());
    for (const Keyed &k : keyed) {
        list.push_back(k.tag);
    }
    // Both steps are stable: equal tags keep the order of the batch, after
    // the equal ones already there, as one insertion after another would.
    std::inplace_merge(list.begin(), list.begin() + static_cast<ptrdiff_t>(before), list.end(),
                       PollOrder);
}

void PollTags(ODevice &device, PollList &list)
{
    if (device.diagnostics) {
        RefreshDiagnosticTags(list);
        return;
    }
    if (device.simulate) {
        Simulate(list);
        return;
    }
    OPort *port = device.params.port;
    if (!port) {
        platform::Lock guard(tagLock);
        FailAll(list);
        return;
    }
    Open(*port, device.params.timeout);

    platform::Lock guard(tagLock);
    const bool swapWords = device.params.swapWords != 0;
    const Framing &framing = FramingOf(*port);
    std::vector<OModbusTag *> run;
    size_t next = 0;
    while (next < list.size()) {
        OModbusTag *first = list[next++];
        if (!IsReadable(*first)) {
            first->quality = kQualityCommFailure;
            continue;
        }
        const int start = first->address;
        const uint32_t kind = first->registerType;
        const int spanLimit = IsCoil(kind) ? kCoilSpanLimit : framing.registerSpanLimit;
        int count = RegisterCount(*first);
        int lastAddress = start;
        run.assign(1, first);
        while (next < list.size()) {
            OModbusTag *tag = list[next];
            // A tag with nothing to read neither joins nor ends a run.
            if (tag->registerType == kind && !IsReadable(*tag)) {
                tag->quality = kQualityCommFailure;
                ++next;
                continue;
            }
            const int end = tag->address + RegisterCount(*tag) - start;
            if (tag->registerType != kind || tag->address < start ||
                tag->address - lastAddress >= kJoinDistance || end >= spanLimit) {
                break;
            }
            count = std::max(count, end);
            lastAddress = tag->address;
            run.push_back(tag);
            ++next;
        }

        std::unique_ptr<ModbusFrame> frame =
            BuildReadRequest(device, *first, static_cast<uint16_t>(count));
        // Nothing is taken from an answer that does not answer this request.
        const bool valid = frame && Exchange(*port, *frame);
        const size_t bytes = valid ? frame->DecodedCount() : 0;
        // The hold of tagLock taken above covers every tag stored here.
        for (OModbusTag *tag : run) {
            size_t i = static_cast<size_t>(tag->address - start);
            if (!valid || !Covers(bytes, *tag, i)) {
                tag->quality = kQualityCommFailure;
                continue;
            }
            VARIANT v;
            v.vt = VT_EMPTY;
            DecodeValue(*frame, *tag, i, swapWords, v);
            tag->SetValue(v, ScaleDirection::Read);
            if (!HoldsNoResource(v.vt)) {
                VariantClear(&v);
            }
            tag->timestamp = frame->timestamp;
            tag->quality = kQualityGood;
        }
    }
}

} // namespace quenlor
