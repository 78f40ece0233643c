// The _Diagnostics branch through the published interfaces: browsing, item
// attributes and rights, reads from the cache and the device, properties
// and subscriptions, with values taken from the devices' health records.
#include "tagdb/diagnostics.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/text.h"
#include "tests/fixtures/delivery_rig.h"
#include "tests/fixtures/fake_clock.h"

namespace quenlor {
namespace {

using testing::CallbackKind;
using testing::CallbackRecord;
using testing::As;
using testing::Def;
using testing::DeliveryRig;
using testing::RecordingDataCallback;
using testing::SinkHold;

// The order is part of what is tested, and the positions are used as indices further down: 0 is
// State, 1 to 7 are the numeric counters and codes, 8 is LastError, 9 LastGood and 10 ResponseMs.
// A new name in the middle would shift those expectations.
const std::vector<std::u16string> kItemNames = {
    u"State",       u"Requests",      u"Failures",  u"Timeouts", u"ChecksumErrors", u"Exceptions",
    u"LateAnswers", u"LastException", u"LastError", u"LastGood", u"ResponseMs"};

FILETIME AsFileTime(uint64_t value)
{
    // The first cast keeps the low 32 bits and the shift supplies the high ones, in the order
    // FILETIME declares them: 0x100000005 becomes {5, 1}.
    return FILETIME{static_cast<DWORD>(value), static_cast<DWORD>(value >> 32)};
}

std::u16string Text(const VARIANT &v)
{
    // Checking the type first avoids reading the wrong member of the union. A value of another
    // type yields a marker that matches no expected text, so the comparison fails with a readable
    // message.
    return v.vt == VT_BSTR ? std::u16string(OleView(v.bstrVal)) : u"<not a text>";
}

class DiagnosticsTest : public ::testing::Test, public DeliveryRig {
protected:
    // The branch is added before any test body runs, so a group or browser made there already
    // finds it. A constructor cannot use ASSERT_TRUE, because that macro returns from the
    // function.
    DiagnosticsTest() { EXPECT_TRUE(AddDiagnosticsBranch(document.doc())); }

    std::vector<std::u16string> Browse(OPCBROWSETYPE type)
    {
        auto browser = As<IOPCBrowseServerAddressSpace>(server, IID_IOPCBrowseServerAddressSpace);
        // Walks from the root down to `position_`, lists the names there and walks back up by the
        // same number of steps, so that the next call can start from the root again.
        for (const std::u16string &step : position_) {
            EXPECT_EQ(browser->ChangeBrowsePosition(OPC_BROWSE_DOWN, ToOle(step.c_str())), S_OK);
        }
        Ref<IEnumString> names;
        EXPECT_EQ(browser->BrowseOPCItemIDs(type, ToOle(u""), VT_EMPTY, 0, names.Out()), S_OK);
        std::vector<std::u16string> result;
        LPOLESTR name = nullptr;
        ULONG fetched = 0;
        while (names->Next(1, &name, &fetched) == S_OK) {
            result.emplace_back(OleView(name));
            // Each name is allocated for the caller, so it is copied and then freed. The loop ends
            // when Next no longer returns S_OK.
            CoTaskMemFree(name);
        }
        for (size_t i = 0; i < position_.size(); ++i) {
            EXPECT_EQ(browser->ChangeBrowsePosition(OPC_BROWSE_UP, nullptr), S_OK);
        }
        return result;
    }

    // Reads every item of Plc's branch from `source`.
    std::vector<OPCITEMSTATE> ReadPlc(OPCDATASOURCE source, std::vector<HRESULT> &errors)
    {
        std::vector<OPCITEMDEF> defs;
        std::vector<std::u16string> ids;
        // All the strings are in place before Def receives pointers into them; growing the vector
        // while building the definitions could move the strings and leave those pointers dangling.
        for (const std::u16string &name : kItemNames) {
            ids.push_back(u"_Diagnostics.Plc." + name);
        }
        for (size_t i = 0; i < ids.size(); ++i) {
            // The client handle is the position in kItemNames, and the results come back in the
            // order of the handles, so states[i] belongs to kItemNames[i].
            defs.push_back(Def(ids[i].c_str(), static_cast<OPCHANDLE>(i)));
        }
        std::vector<OPCHANDLE> handles = Add(defs);
        EXPECT_EQ(handles.size(), kItemNames.size());
        auto sync = As<IOPCSyncIO>(items, IID_IOPCSyncIO);
        OPCITEMSTATE *states = nullptr;
        HRESULT *results = nullptr;
        EXPECT_EQ(sync->Read(source, static_cast<DWORD>(handles.size()), handles.data(), &states,
                             &results),
                  S_OK);
        // This copies the structures but not the strings inside their VARIANTs. Freeing the array
        // leaves those strings to the returned copy, so the caller has to run VariantClear on each
        // state.
        std::vector<OPCITEMSTATE> copy(states, states + handles.size());
        errors.assign(results, results + handles.size());
        CoTaskMemFree(states);
        CoTaskMemFree(results);
        // The items are removed again so that repeated calls in one test do not pile up duplicates
        // in the group.
        EXPECT_EQ(items->RemoveItems(static_cast<DWORD>(handles.size()), handles.data(), &results),
                  S_OK);
        CoTaskMemFree(results);
        return copy;
    }

    // Path from the root to the branch that Browse lists, one name per level. Empty means the root
    // itself.
    std::vector<std::u16string> position_;
};

TEST_F(DiagnosticsTest, TheBranchHasOneBranchPerDeviceWithItsItemsInOrder)
{
    EXPECT_EQ(Browse(OPC_BRANCH), (std::vector<std::u16string>{u"Sim", u"Plc", u"_Diagnostics"}));
    position_ = {u"_Diagnostics"};
    EXPECT_EQ(Browse(OPC_BRANCH), (std::vector<std::u16string>{u"Sim", u"Plc"}));
    EXPECT_TRUE(Browse(OPC_LEAF).empty());
    position_ = {u"_Diagnostics", u"Plc"};
    EXPECT_EQ(Browse(OPC_LEAF), kItemNames);

    auto browser = As<IOPCBrowseServerAddressSpace>(server, IID_IOPCBrowseServerAddressSpace);
    // This browser is moved by hand because GetItemID resolves a name relative to the current
    // position, giving the full ID from the leaf name alone.
    ASSERT_EQ(browser->ChangeBrowsePosition(OPC_BROWSE_DOWN, ToOle(u"_Diagnostics")), S_OK);
    ASSERT_EQ(browser->ChangeBrowsePosition(OPC_BROWSE_DOWN, ToOle(u"Sim")), S_OK);
    LPWSTR id = nullptr;
    ASSERT_EQ(browser->GetItemID(ToOle(const_cast<char16_t *>(u"Timeouts")), &id), S_OK);
    EXPECT_EQ(std::u16string(OleView(id)), u"_Diagnostics.Sim.Timeouts");
    CoTaskMemFree(id);

    // A second branch is refused, and so is one beside a device of its name.
    EXPECT_FALSE(AddDiagnosticsBranch(document.doc()));
}

TEST_F(DiagnosticsTest, ItemsAreReadOnlyWithTheirTypes)
{
    MakeGroup(FALSE);
    // The last row is written in lower case to show that item IDs are matched regardless of case.
    struct Case {
        const char16_t *id;
        VARTYPE type;
    } cases[] = {
        {u"_Diagnostics.Plc.State", VT_BSTR},        {u"_Diagnostics.Plc.Requests", VT_UI4},
        {u"_Diagnostics.Plc.LastException", VT_UI4}, {u"_Diagnostics.Plc.LastError", VT_BSTR},
        {u"_Diagnostics.Plc.LastGood", VT_DATE},     {u"_diagnostics.sim.responsems", VT_UI4},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(ToUtf8(c.id));
        OPCITEMDEF def = Def(c.id, 1);
        OPCITEMRESULT *results = nullptr;
        HRESULT *errors = nullptr;
        ASSERT_EQ(items->AddItems(1, &def, &results, &errors), S_OK);
        EXPECT_EQ(results[0].vtCanonicalDataType, c.type);
        EXPECT_EQ(results[0].dwAccessRights, static_cast<DWORD>(OPC_READABLE));
        // The handle is copied out because the result array it sits in is freed next.
        OPCHANDLE handle = results[0].hServer;
        CoTaskMemFree(results);
        CoTaskMemFree(errors);

        auto sync = As<IOPCSyncIO>(items, IID_IOPCSyncIO);
        VARIANT value;
        VariantInit(&value);
        value.vt = VT_UI4;
        value.ulVal = 5;
        // The only item is refused, so the call as a whole fails, but the error array is still
        // filled in and has to be freed.
        ASSERT_EQ(sync->Write(1, &handle, &value, &errors), E_FAIL);
        EXPECT_EQ(errors[0], OPC_E_BADRIGHTS);
        CoTaskMemFree(errors);
        ASSERT_EQ(items->RemoveItems(1, &handle, &errors), S_OK);
        CoTaskMemFree(errors);
    }
    // The properties say the same.
    auto properties = As<IOPCItemProperties>(server, IID_IOPCItemProperties);
    // Property 1 is the canonical data type, a 16-bit value, and property 5 the access rights, a
    // 32-bit one, hence the different VARIANT members read below. Neither owns memory, so freeing
    // the array is enough.
    DWORD ids[] = {1, 5};
    VARIANT *values = nullptr;
    HRESULT *propertyErrors = nullptr;
    ASSERT_EQ(
        properties->GetItemProperties(ToOle(const_cast<char16_t *>(u"_Diagnostics.Plc.Requests")),
                                      2, ids, &values, &propertyErrors),
        S_OK);
    EXPECT_EQ(values[0].iVal, VT_UI4);
    EXPECT_EQ(values[1].lVal, OPC_READABLE);
    CoTaskMemFree(values);
    CoTaskMemFree(propertyErrors);

    OPCITEMDEF def = Def(u"_Diagnostics.Plc.Nothing", 1);
    OPCITEMRESULT *results = nullptr;
    HRESULT *errors = nullptr;
    // An unknown ID does not fail the call: it returns S_FALSE and puts the reason in the item's
    // own error.
    EXPECT_EQ(items->AddItems(1, &def, &results, &errors), S_FALSE);
    EXPECT_EQ(errors[0], OPC_E_UNKNOWNITEMID);
    CoTaskMemFree(results);
    CoTaskMemFree(errors);
}

TEST_F(DiagnosticsTest, ADeviceReadGivesTheHealthRecordAsItIsNow)
{
    const uint64_t t0 = testing::FakeClock::kDefaultSystemTime; // 2024-01-01, DATE 45292
    // FILETIME counts units of 100 ns, so twelve hours are 43,200 s times 10,000,000.
    constexpr uint64_t kHalfDay = 432000000000ULL;
    plc->health.RecordSuccess(12, AsFileTime(t0 + 3 * kHalfDay));
    plc->health.RecordFailure(FailureCause::Timeout, 0, 200, AsFileTime(t0 + 4 * kHalfDay));
    plc->health.RecordFailure(FailureCause::Timeout, 0, 200, AsFileTime(t0 + 4 * kHalfDay));
    plc->health.RecordFailure(FailureCause::Checksum, 0, 15, AsFileTime(t0 + 4 * kHalfDay));
    plc->health.RecordFailure(FailureCause::Exception, 2, 9, AsFileTime(t0 + 4 * kHalfDay));
    plc->health.RecordLateAnswer();
    MakeGroup(FALSE);

    std::vector<HRESULT> errors;
    std::vector<OPCITEMSTATE> states = ReadPlc(OPC_DS_DEVICE, errors);
    ASSERT_EQ(states.size(), kItemNames.size());
    // The record holds one success and four failures, which gives 5 requests. The failures split
    // into 2 timeouts, 1 checksum error and 1 exception; the late answer is counted apart and adds
    // no request. The final 2 is the exception code, not a count.
    const uint32_t counts[] = {0, 5, 4, 2, 1, 1, 1, 2}; // State unused
    for (size_t i = 0; i < states.size(); ++i) {
        SCOPED_TRACE(ToUtf8(kItemNames[i]));
        EXPECT_EQ(errors[i], S_OK);
        EXPECT_EQ(states[i].wQuality, OPC_QUALITY_GOOD);
        const VARIANT &v = states[i].vDataValue;
        if (i >= 1 && i <= 7) {
            ASSERT_EQ(v.vt, VT_UI4);
            EXPECT_EQ(v.ulVal, counts[i]);
        }
    }
    EXPECT_EQ(Text(states[0].vDataValue), u"failing");
    EXPECT_EQ(Text(states[8].vDataValue), u"exception response 2 (illegal data address)");
    ASSERT_EQ(states[9].vDataValue.vt, VT_DATE);
    // The only success was three half days after the start, so 45292 + 1.5 = 45293.5. The later
    // failures do not move this time.
    EXPECT_DOUBLE_EQ(states[9].vDataValue.date, 45293.5);
    ASSERT_EQ(states[10].vDataValue.vt, VT_UI4);
    // The response time comes from the latest record, the exception with 9, and not from the
    // latest success with 12.
    EXPECT_EQ(states[10].vDataValue.ulVal, 9u);
    for (OPCITEMSTATE &state : states) {
        VariantClear(&state.vDataValue);
    }

    // The next read follows the record; a cache read of an inactive group
    // shows what the last poll left, out of service.
    plc->health.RecordSuccess(7, AsFileTime(t0 + 5 * kHalfDay));
    states = ReadPlc(OPC_DS_CACHE, errors);
    // The record already stands at 6 requests, but a cache read does not consult it and still
    // shows the 5 left by the device read.
    EXPECT_EQ(states[1].vDataValue.ulVal, 5u);
    EXPECT_EQ(states[1].wQuality, OPC_QUALITY_OUT_OF_SERVICE);
    for (OPCITEMSTATE &state : states) {
        VariantClear(&state.vDataValue);
    }
    states = ReadPlc(OPC_DS_DEVICE, errors);
    EXPECT_EQ(Text(states[0].vDataValue), u"good");
    EXPECT_EQ(states[1].vDataValue.ulVal, 6u);
    EXPECT_EQ(states[2].vDataValue.ulVal, 4u) << "failures are counted, not reset";
    // Five half days after the start is 45292 + 2.5 = 45294.5, so a new success moves the time
    // forward.
    EXPECT_DOUBLE_EQ(states[9].vDataValue.date, 45294.5);
    EXPECT_EQ(states[10].vDataValue.ulVal, 7u);
    for (OPCITEMSTATE &state : states) {
        VariantClear(&state.vDataValue);
    }
}

TEST_F(DiagnosticsTest, ADeviceNeverPolledSaysSoAndItsLastGoodIsUncertain)
{
    MakeGroup(FALSE);
    std::vector<HRESULT> errors;
    std::vector<OPCITEMSTATE> states = ReadPlc(OPC_DS_DEVICE, errors);
    ASSERT_EQ(states.size(), kItemNames.size());
    EXPECT_EQ(Text(states[0].vDataValue), u"not polled");
    // Counters start at a real zero, whereas LastGood has no time to show and says so through its
    // quality.
    EXPECT_EQ(states[1].vDataValue.ulVal, 0u);
    EXPECT_EQ(Text(states[8].vDataValue), u"");
    EXPECT_EQ(states[9].wQuality, OTag::kQualityNeverRead);
    for (OPCITEMSTATE &state : states) {
        VariantClear(&state.vDataValue);
    }
}

// The value of the item with client handle `handle` in `record`.
const VARIANT *ItemValue(const CallbackRecord &record, OPCHANDLE handle)
{
    for (const auto &item : record.items) {
        // An item that is not good is treated like a missing one, so callers see null for both and
        // never compare a stale or uncertain value.
        if (item.clientHandle == handle && item.quality == OPC_QUALITY_GOOD) {
            // The pointer leads into the record, so it is valid only while the caller keeps that
            // record alive.
            return &item.value.get();
        }
    }
    return nullptr;
}

// Waits for a data change (the items are delivered at every update) that
// shows `state`, `requests` and `timeouts`.
bool WaitForChange(RecordingDataCallback &sink, const std::u16string &state, uint32_t requests,
                   uint32_t timeouts)
{
    // Record n is awaited and then read at index n - 1, so none is skipped even when several
    // arrive together. Every call starts again from the first record, so the wanted combination
    // must not have occurred before. The search ends when a wait fails or after 1999 records.
    for (size_t n = 1; n < 2000 && sink.WaitFor(n); ++n) {
        // A local copy, because the three pointers below refer to values inside it.
        const CallbackRecord record = sink.Records()[n - 1];
        const VARIANT *s = ItemValue(record, 1);
        const VARIANT *r = ItemValue(record, 2);
        const VARIANT *t = ItemValue(record, 3);
        // The null checks come before the dereferences. All three values must match within one
        // record; matches spread over several do not count.
        if (record.kind == CallbackKind::DataChange && s && r && t && Text(*s) == state &&
            r->vt == VT_UI4 && r->ulVal == requests && t->vt == VT_UI4 && t->ulVal == timeouts) {
            return true;
        }
    }
    return false;
}

TEST_F(DiagnosticsTest, SubscribersHearOfEveryChangeOfTheRecord)
{
    SinkHold<RecordingDataCallback> sink;
    MakeGroup(TRUE, 10);
    Advise(sink.get());
    Add({Def(u"_Diagnostics.Plc.State", 1), Def(u"_Diagnostics.Plc.Requests", 2),
         Def(u"_Diagnostics.Plc.Timeouts", 3)});
    // Each state has to be seen before the record is changed again, or a cycle might never pick it
    // up. Zero requests also shows that polling these items is not itself counted as a request to
    // the device.
    EXPECT_TRUE(WaitForChange(*sink.get(), u"not polled", 0, 0));

    plc->health.RecordFailure(FailureCause::Timeout, 0, 200, FILETIME{1, 1});
    EXPECT_TRUE(WaitForChange(*sink.get(), u"failing", 1, 1));

    plc->health.RecordSuccess(3, FILETIME{2, 1});
    // The success brings the requests to 2 while the timeout count stays at 1, so an earlier
    // failure remains visible after recovery.
    EXPECT_TRUE(WaitForChange(*sink.get(), u"good", 2, 1));
}

} // namespace
} // namespace quenlor
