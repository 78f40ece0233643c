// quenlor status [--devices]: the server's status record; with --devices,
// one line per device from its items in the _Diagnostics branch.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "common/olestr.h"
#include "common/text.h"
#include "tools/quenlor/address_space.h"
#include "tools/quenlor/command.h"
#include "tools/quenlor/item_group.h"
#include "tools/quenlor/output.h"
#include "tools/quenlor/server_connection.h"
#include "tools/quenlor/server_status.h"

namespace quenlor::client {

namespace {

// Answers with either the server's own record or, with --devices, one line per device. Add binds
// the options, the parser fills them, and Run reads them afterwards.
class StatusCommand final : public Command {
public:
    CLI::App *Add(CLI::App &app, const GlobalOptions &global) override
    {
        // Only the address is kept: the options get their values when the command line is parsed,
        // after Add, so `global` must outlive Run.
        global_ = &global;
        CLI::App *sub = app.add_subcommand("status", "The server's status: vendor, state, times, "
                                                     "groups, version");
        sub->add_flag("--devices", devices_,
                      "One line per device instead: its state and counts from the "
                      "_Diagnostics branch");
        return sub;
    }

    int Run() override
    {
        // Declared first, so that it is destroyed last: the group and interfaces that Devices
        // makes are gone before the server is released and COM closed.
        ServerConnection connection;
        if (!connection.Connect(global_->progId)) {
            return kExitFailure;
        }
        Output out(global_->json ? Format::Json : Format::Text, stdout);
        if (devices_) {
            return Devices(connection, out);
        }
        nlohmann::ordered_json record;
        if (!ServerStatusJson(connection.Server(), record)) {
            return kExitFailure;
        }
        // A server without its configuration serves nothing: not a success.
        const int result = record["state"].get<std::string>() == StateName(OPC_STATUS_NOCONFIG)
                               ? kExitFailure
                               : kExitSuccess;
        if (out.format() == Format::Json) {
            out.Json(record);
            return result;
        }
        // A null time becomes a word here, since get<std::string>() on a null throws: a server
        // with no update yet shows "last update time: never".
        auto time = [&](const char *key) {
            return record[key].is_null() ? std::string("never") : record[key].get<std::string>();
        };
        out.Text("vendor:           " + record["vendor"].get<std::string>());
        out.Text("state:            " + record["state"].get<std::string>());
        out.Text("start time:       " + time("start_time"));
        out.Text("current time:     " + time("current_time"));
        out.Text("last update time: " + time("last_update_time"));
        out.Text("group count:      " + std::to_string(record["group_count"].get<DWORD>()));
        out.Text("version:          " + record["version"].get<std::string>());
        if (result != kExitSuccess) {
            std::fprintf(stderr, "quenlor: the server's configuration file did not load; the "
                                 "module's log says why\n");
        }
        return result;
    }

private:
    // The items of a device's branch that a device's line shows, with their
    // keys in JSON.
    struct Field {
        const char *item;
        const char *key;
    };
    // Print picks these by position (0 is the state, 5 the exception count, 7 the last exception,
    // 8 the last error, 9 the last good time, 10 the round trip), so a moved row needs its indices
    // changed too. A row appended at the end leaves them valid and shows up in JSON only.
    static constexpr Field kFields[] = {
        {"State", "state"},
        {"Requests", "requests"},
        {"Failures", "failures"},
        {"Timeouts", "timeouts"},
        {"ChecksumErrors", "checksum_errors"},
        {"Exceptions", "exceptions"},
        {"LateAnswers", "late_answers"},
        {"LastException", "last_exception"},
        {"LastError", "last_error"},
        {"LastGood", "last_good"},
        {"ResponseMs", "response_ms"},
    };
    // 11 here; also the stride from one device's items to the next in the arrays of Devices.
    static constexpr size_t kFieldCount = sizeof kFields / sizeof kFields[0];

    // Lists the devices by browsing, then reads all their fields in one call. IDs, handles, states
    // and errors run in parallel: field f of device d is at d * kFieldCount + f, so the State of
    // the second device is at index 11.
    int Devices(ServerConnection &connection, Output &out)
    {
        AddressSpace space;
        std::vector<std::u16string> devices;
        if (!space.Open(connection)) {
            return kExitFailure;
        }
        std::vector<std::u16string> top;
        bool ok = space.Names(OPC_BRANCH, top);
        // The branch is looked for first, so a server without it gives an empty list and success,
        // not a failed Down.
        const bool present = ok && std::find(top.begin(), top.end(), u"_Diagnostics") != top.end();
        ok = ok && (!present || (space.Down(u"_Diagnostics") && space.Names(OPC_BRANCH, devices)));
        space.Close();
        if (!ok) {
            return kExitFailure;
        }
        if (devices.empty()) {
            // JSON prints one record per device, so no devices means no output at all.
            if (out.format() == Format::Text) {
                out.Text("No devices.");
            }
            return kExitSuccess;
        }
        std::vector<std::string> ids;
        for (const std::u16string &device : devices) {
            for (const Field &field : kFields) {
                ids.push_back("_Diagnostics." + ToUtf8(device) + "." + field.item);
            }
        }
        ItemGroup group(connection);
        // false leaves the group inactive: the values come from the single device read below,
        // which does not depend on updates.
        if (!group.Create(false, 1000, ids)) {
            return kExitFailure;
        }
        Ref<IOPCSyncIO> io = group.SyncIO();
        if (!io) {
            return kExitFailure;
        }
        std::vector<OPCHANDLE> handles;
        for (const GroupItem &item : group.items()) {
            // One refusal ends the command: leaving the item out would shift every later handle
            // and show values under the wrong field or device.
            if (FAILED(item.added)) {
                ReportItemFailure(item.id, item.added);
                return kExitFailure;
            }
            handles.push_back(item.server);
        }
        OPCITEMSTATE *states = nullptr;
        HRESULT *errors = nullptr;
        HRESULT hr = io->Read(OPC_DS_DEVICE, static_cast<DWORD>(handles.size()), handles.data(),
                              &states, &errors);
        // S_FALSE passes: some items failed, and Print finds which in `errors`.
        if (FAILED(hr)) {
            ReportFailure("Read", hr);
            return kExitFailure;
        }
        for (size_t d = 0; d < devices.size(); ++d) {
            Print(out, ToUtf8(devices[d]), states + d * kFieldCount, errors + d * kFieldCount);
        }
        // The caller owns both arrays after a successful Read. Each value may own a string, which
        // freeing the array alone would leak, so the values are cleared first.
        for (size_t i = 0; i < handles.size(); ++i) {
            VariantClear(&states[i].vDataValue);
        }
        CoTaskMemFree(states);
        CoTaskMemFree(errors);
        return kExitSuccess;
    }

    // One device's line from the states of its items, in kFields order.
    static void Print(Output &out, const std::string &device, const OPCITEMSTATE *states,
                      const HRESULT *errors)
    {
        // The mask drops the substatus and limit bits: a quality of 0xD8 (good, local override)
        // masks to 0xC0 and counts as good.
        auto good = [&](size_t i) {
            return SUCCEEDED(errors[i]) &&
                   (states[i].wQuality & OPC_QUALITY_MASK) == OPC_QUALITY_GOOD;
        };
        auto text = [&](size_t i) {
            const VARIANT &v = states[i].vDataValue;
            if (!good(i)) {
                return std::string("?");
            }
            return v.vt == VT_UI4 ? std::to_string(v.ulVal) : ValueText(v);
        };
        if (out.format() == Format::Json) {
            nlohmann::ordered_json record = {{"device", device}};
            for (size_t i = 0; i < kFieldCount; ++i) {
                const VARIANT &v = states[i].vDataValue;
                if (!good(i)) {
                    record[kFields[i].key] = nullptr;
                } else if (v.vt == VT_UI4) {
                    record[kFields[i].key] = v.ulVal;
                } else if (v.vt == VT_DATE) {
                    record[kFields[i].key] = DateText(v.date);
                } else {
                    record[kFields[i].key] = ValueText(v);
                }
            }
            out.Json(record);
            return;
        }
        std::string line = device + ": " + text(0) + ", " + text(1) + " requests, " + text(2) +
                           " failures (" + text(3) + " timeouts, " + text(4) +
                           " checksum errors, " + text(5) + " exceptions, " + text(6) +
                           " late answers), ";
        line += good(8) && !text(8).empty() ? "last error: " + text(8) : "no error";
        // A count of zero leaves the exception part out of the line.
        if (good(5) && states[5].vDataValue.ulVal != 0) {
            line += ", last exception " + text(7);
        }
        line += ", last good answer: " +
                (good(9) ? DateText(states[9].vDataValue.date) : std::string("never"));
        line += ", last round trip " + text(10) + " ms";
        out.Text(line);
    }

    const GlobalOptions *global_ = nullptr;
    bool devices_ = false;
};

} // namespace

std::unique_ptr<Command> MakeStatusCommand()
{
    return std::make_unique<StatusCommand>();
}

} // namespace quenlor::client
