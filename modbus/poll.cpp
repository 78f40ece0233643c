#include "modbus/poll.h"

#include <algorithm>

#include "common/com_api.h"
#include "common/variant_plain.h"
#include "modbus/exchange.h"
#include "modbus/framing.h"
#include "modbus/serial_port.h"
#include "modbus/simulate.h"
#include "modbus/value_codec.h"
#include "tagdb/tag_lock.h"

namespace quenlor {

namespace {

// A run of coils may span fewer than this many from its start; register runs
// take their limit from the framing.
constexpr int kCoilSpanLimit = 124;
// Tags join a run while they start fewer than this many addresses after the
// tag that joined last.
constexpr int kJoinDistance = 25;

bool IsReadable(const OModbusTag &tag)
{
    return tag.registerType <= kRegOutput && RegisterCount(tag) > 0 && !tag.configError;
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
            first->quality = UnreadableQuality(*first);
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
                tag->quality = UnreadableQuality(*tag);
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
