#include "modbus/poll.h"

#include <algorithm>

#include "common/com_api.h"
#include "common/variant_plain.h"
#include "modbus/demotion.h"
#include "modbus/exchange.h"
#include "modbus/framing.h"
#include "modbus/serial_port.h"
#include "modbus/simulate.h"
#include "modbus/value_codec.h"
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

void FailAll(const PollList &list) REQUIRES(tagLock)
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

void PollTags(ODevice &device, const PollList &list)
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

    // The runs are planned from the tags' persistent fields, which stay put
    // while clients are connected, so no lock is needed for them.
    struct Run {
        size_t first; // into `order`
        size_t end;
        int start;
        uint16_t count;
        std::unique_ptr<ModbusFrame> frame;
        bool valid = false;
    };
    std::vector<OModbusTag *> order;
    std::vector<OModbusTag *> unreadable;
    std::vector<Run> runs;
    order.reserve(list.size());
    const Framing &framing = FramingOf(*port);
    size_t next = 0;
    while (next < list.size()) {
        OModbusTag *first = list[next++];
        if (!IsReadable(*first)) {
            unreadable.push_back(first);
            continue;
        }
        const int start = first->address;
        const uint32_t kind = first->registerType;
        const int spanLimit = IsCoil(kind) ? kCoilSpanLimit : framing.registerSpanLimit;
        int count = RegisterCount(*first);
        int lastAddress = start;
        const size_t begin = order.size();
        order.push_back(first);
        while (next < list.size()) {
            OModbusTag *tag = list[next];
            // A tag with nothing to read neither joins nor ends a run.
            if (tag->registerType == kind && !IsReadable(*tag)) {
                unreadable.push_back(tag);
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
            order.push_back(tag);
            ++next;
        }
        runs.push_back({begin, order.size(), start, static_cast<uint16_t>(count), nullptr});
    }

    // The writes to the device that had ended before its runs went out.
    uint64_t writesBefore = 0;
    {
        platform::Lock values(tagLock);
        writesBefore = device.writesEnded;
    }
    // The device's runs go out in order, with the line held for them alone;
    // other ports go on meanwhile.
    // A demoted device is asked nothing but its probe, and between probes
    // its polls do not even wait for the line.
    if (!runs.empty() && MaySend(device)) {
        platform::Lock line(port->lock);
        Open(*port, device.params.timeout);
        for (Run &run : runs) {
            if (&run != &runs.front() && !MaySend(device)) {
                continue;
            }
            run.frame = BuildReadRequest(device, *order[run.first], run.count);
            // Nothing is taken from an answer that does not answer this request.
            run.valid = run.frame && Exchange(device, *port, *run.frame).Good();
        }
    }

    // Every value of the poll is stored in one hold, so that no reader sees
    // one half of the poll new and the other old.
    const bool swapWords = device.params.swapWords != 0;
    platform::Lock values(tagLock);
    for (OModbusTag *tag : unreadable) {
        tag->quality = UnreadableQuality(*tag);
    }
    for (Run &run : runs) {
        const size_t bytes = run.valid ? run.frame->DecodedCount() : 0;
        for (size_t k = run.first; k < run.end; ++k) {
            OModbusTag *tag = order[k];
            // A write that is still to go out or that ended while the runs
            // went out may have reached the device after its run was read:
            // its value stays until a later poll.
            if (tag->writesPending != 0 || tag->lastWriteEnded > writesBefore) {
                continue;
            }
            size_t i = static_cast<size_t>(tag->address - run.start);
            if (!run.valid || !Covers(bytes, *tag, i)) {
                tag->quality = kQualityCommFailure;
                continue;
            }
            if (!tag->analog && HoldsNoResource(tag->value.vt)) {
                // Nothing to scale and nothing to free: the value is decoded
                // where it is kept.
                DecodeValue(*run.frame, *tag, i, swapWords, tag->value);
            } else {
                VARIANT v;
                v.vt = VT_EMPTY;
                DecodeValue(*run.frame, *tag, i, swapWords, v);
                tag->SetValue(v, ScaleDirection::Read);
                if (!HoldsNoResource(v.vt)) {
                    VariantClear(&v);
                }
            }
            tag->timestamp = run.frame->timestamp;
            tag->quality = kQualityGood;
        }
    }
}

} // namespace quenlor
