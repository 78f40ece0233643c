#include "tagdb/diagnostics.h"

#include <memory>
#include <new>
#include <string>

#include "common/com_api.h"
#include "common/olestr.h"
#include "common/opc_da.h"
#include "common/text.h"
#include "platform/clock.h"
#include "tagdb/doc.h"

namespace quenlor {

namespace {

struct FieldInfo {
    const char16_t *name;
    VARTYPE type;
};

constexpr FieldInfo kFields[] = {
    {u"State", VT_BSTR},      {u"Requests", VT_UI4},       {u"Failures", VT_UI4},
    {u"Timeouts", VT_UI4},    {u"ChecksumErrors", VT_UI4}, {u"Exceptions", VT_UI4},
    {u"LateAnswers", VT_UI4}, {u"LastException", VT_UI4},  {u"LastError", VT_BSTR},
    {u"LastGood", VT_DATE},   {u"ResponseMs", VT_UI4},
};
constexpr uint16_t kFieldCount = sizeof kFields / sizeof kFields[0];

// Days from 1601-01-01 (FILETIME) to 1899-12-30 (DATE).
constexpr double kFileTimeToDateDays = 109205.0;
constexpr double kFileTimeUnitsPerDay = 864000000000.0;

uint64_t Ticks(FILETIME time)
{
    return (uint64_t{time.dwHighDateTime} << 32) | time.dwLowDateTime;
}

bool SameValue(const VARIANT &a, const VARIANT &b)
{
    if (a.vt != b.vt) {
        return false;
    }
    switch (a.vt) {
    case VT_UI4:
        return a.ulVal == b.ulVal;
    case VT_DATE:
        return a.date == b.date;
    case VT_BSTR:
        return SysStringLen(a.bstrVal) == SysStringLen(b.bstrVal) &&
               std::char_traits<char16_t>::compare(FromOle(a.bstrVal), FromOle(b.bstrVal),
                                                   SysStringLen(a.bstrVal)) == 0;
    default:
        return false;
    }
}

// The value of `field` in `health`, and its quality. False if a text cannot
// be allocated.
bool ValueOf(const DeviceHealthSnapshot &health, DiagnosticField field, VARIANT &v,
             uint16_t &quality)
{
    quality = OPC_QUALITY_GOOD;
    auto number = [&v](uint32_t n) {
        v.vt = VT_UI4;
        v.ulVal = n;
        return true;
    };
    auto text = [&v](std::u16string_view t) {
        v.vt = VT_BSTR;
        v.bstrVal = SysAllocStringLen(ToOle(t.data()), static_cast<UINT>(t.size()));
        return v.bstrVal != nullptr;
    };
    switch (field) {
    case DiagnosticField::State:
        return text(DeviceStateText(health.state));
    case DiagnosticField::Requests:
        return number(health.requests);
    case DiagnosticField::Failures:
        return number(health.failures);
    case DiagnosticField::Timeouts:
        return number(health.timeouts);
    case DiagnosticField::ChecksumErrors:
        return number(health.checksumErrors);
    case DiagnosticField::Exceptions:
        return number(health.exceptions);
    case DiagnosticField::LateAnswers:
        return number(health.lateAnswers);
    case DiagnosticField::LastException:
        return number(health.lastException);
    case DiagnosticField::LastError:
        return text(ToUtf16(health.lastError));
    case DiagnosticField::LastGood: {
        const uint64_t ticks = Ticks(health.lastGood);
        v.vt = VT_DATE;
        v.date = ticks == 0 ? 0.0 : ticks / kFileTimeUnitsPerDay - kFileTimeToDateDays;
        if (ticks == 0) {
            quality = OTag::kQualityNeverRead;
        }
        return true;
    }
    case DiagnosticField::ResponseMs:
        return number(health.responseMs);
    }
    return false;
}

} // namespace

ODiagnosticTag::ODiagnosticTag(ODevice &source, DiagnosticField field)
    : source(source), field(field)
{
    const FieldInfo &info = kFields[static_cast<uint16_t>(field)];
    name = info.name;
    dataType = info.type;
    registerType = kRegInput;
    address = static_cast<uint16_t>(field);
    length = 1;
    MakeEmptyValue();
}

ODiagnosticsBranch::ODiagnosticsBranch()
{
    name = std::u16string(kDiagnosticsBranchName);
    poller.name = name;
    poller.diagnostics = true;
}

ODevice *ODiagnosticsBranch::GetDevice() const
{
    return const_cast<ODevice *>(&poller);
}

bool AddDiagnosticsBranch(CDoc &doc)
{
    OwnedList<OTagGroup> &devices = doc.root.subgroups;
    if (devices.FindFirst(kDiagnosticsBranchName) != nullptr) {
        return false;
    }
    try {
        auto branch = std::make_unique<ODiagnosticsBranch>();
        branch->parent = &doc.root;
        for (const auto &group : devices) {
            ODevice *device = group->GetDevice();
            if (device != group.get()) {
                continue;
            }
            auto deviceBranch = std::make_unique<OTagGroup>();
            deviceBranch->name = device->name;
            deviceBranch->parent = branch.get();
            for (uint16_t f = 0; f < kFieldCount; ++f) {
                auto tag =
                    std::make_unique<ODiagnosticTag>(*device, static_cast<DiagnosticField>(f));
                tag->device = &branch->poller;
                deviceBranch->tags.push_back(std::move(tag));
            }
            branch->subgroups.push_back(std::move(deviceBranch));
        }
        devices.push_back(std::move(branch));
    } catch (const std::bad_alloc &) {
        return false;
    }
    return true;
}

void RefreshDiagnosticTags(const std::vector<OModbusTag *> &tags)
{
    platform::Lock hold(tagLock);
    const FILETIME now = platform::Clock::Current().SystemTime();
    // A poll list keeps each device's tags together (one address range
    // per device): one snapshot serves a run of them.
    const ODevice *snapshotOf = nullptr;
    DeviceHealthSnapshot health;
    for (OModbusTag *tag : tags) {
        auto &diagnostic = static_cast<ODiagnosticTag &>(*tag);
        if (&diagnostic.source != snapshotOf) {
            health = diagnostic.source.health.Snapshot();
            snapshotOf = &diagnostic.source;
        }
        VARIANT v;
        VariantInit(&v);
        uint16_t quality = 0;
        if (!ValueOf(health, diagnostic.field, v, quality)) {
            tag->quality = OPC_QUALITY_BAD;
            continue;
        }
        if (!SameValue(v, tag->value) || tag->quality != quality) {
            VariantClear(&tag->value);
            tag->value = v;
            tag->timestamp = now;
        } else {
            VariantClear(&v);
        }
        tag->quality = quality;
    }
}

} // namespace quenlor
