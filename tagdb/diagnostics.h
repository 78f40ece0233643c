// The diagnostics branch of the address space: `_Diagnostics`, with one
// branch per device of the configuration and in each the read-only items
// State, Requests, Failures, Timeouts, ChecksumErrors, Exceptions,
// LateAnswers, LastException, LastError, LastGood and ResponseMs, whose
// values come from the device's health record (tagdb/device_health.h).
//
// The branch is made once, after the configuration has loaded, as the last
// group of the document's root, so that browsing, item lookup and the OPC
// groups see ordinary groups and tags. Its tags belong to one device of
// their own, `poller` of the branch, which is marked `diagnostics`: the poll
// of that device (RefreshDiagnosticTags) copies each tag's value from the
// health record of its source device, without I/O, the way a simulated
// device is polled. Their register type is an input's, so they are served
// read-only. The document owns the branch like any group; the branch owns
// its poller. Never saved: the module does not write its configuration.
#pragma once

#include <cstdint>
#include <string_view>

#include "tagdb/tag.h"
#include "tagdb/tag_group.h"
#include "tagdb/tag_lock.h"

namespace quenlor {

class CDoc;

inline constexpr std::u16string_view kDiagnosticsBranchName = u"_Diagnostics";

// What a diagnostics tag shows, in the order of a device's branch.
enum class DiagnosticField : uint16_t {
    State,    // VT_BSTR: "good", "failing", "demoted", "not polled"
    Requests, // VT_UI4, as the counts below
    Failures,
    Timeouts,
    ChecksumErrors,
    Exceptions,
    LateAnswers,
    LastException, // VT_UI4: the code of the last exception response
    LastError,     // VT_BSTR: the last failure as the log gives it
    LastGood,      // VT_DATE: the last good answer (uncertain until one)
    ResponseMs,    // VT_UI4: the round trip of the last exchange
};

// One item of a device's diagnostics branch.
class ODiagnosticTag : public OModbusTag {
public:
    ODiagnosticTag(ODevice &source, DiagnosticField field);

    ODevice &source;
    const DiagnosticField field;
};

class ODiagnosticsBranch : public OTagGroup {
public:
    ODiagnosticsBranch();
    // The poller: every tag below the branch belongs to it.
    ODevice *GetDevice() const override;

    ODevice poller;
};

// Appends the diagnostics branch to `doc`'s root for the devices that it
// holds. False (and nothing added) when a device of that name is already
// there or memory runs out. For the start-up, before any client exists.
bool AddDiagnosticsBranch(CDoc &doc);

// The poll of the diagnostics device: every tag of `tags` (all of them
// ODiagnosticTags) takes its value from its source's health record. A tag's
// timestamp moves when its value changes.
void RefreshDiagnosticTags(const std::vector<OModbusTag *> &tags);

} // namespace quenlor
