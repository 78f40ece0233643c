/*
 * Turns the structure that GetStatus returns into a JSON record that owns all its data.
 * ServerStatusJson makes the call, converts state and times through the two helpers, then frees
 * the server's memory. A failed call leaves the record untouched.
 */
#include "tools/quenlor/server_status.h"

#include "common/com_api.h"
#include "common/olestr.h"
#include "common/text.h"
#include "tools/quenlor/output.h"

namespace quenlor::client {

namespace {

// A time with no text becomes JSON null, not an empty string, so readers can test for it with
// is_null.
nlohmann::ordered_json TimeJson(const FILETIME &time)
{
    std::string text = TimeText(time);
    return text.empty() ? nlohmann::ordered_json() : nlohmann::ordered_json(text);
}

} // namespace

std::string StateName(DWORD state)
{
    switch (state) {
    case OPC_STATUS_RUNNING:
        return "running";
    case OPC_STATUS_FAILED:
        return "failed";
    case OPC_STATUS_NOCONFIG:
        return "no configuration";
    case OPC_STATUS_SUSPENDED:
        return "suspended";
    case OPC_STATUS_TEST:
        return "test";
    default:
        // Codes outside the enumeration keep their number: 9 gives "state 9".
        return "state " + std::to_string(state);
    }
}

bool ServerStatusJson(IOPCServer *server, nlohmann::ordered_json &record)
{
    OPCSERVERSTATUS *status = nullptr;
    HRESULT hr = server->GetStatus(&status);
    if (FAILED(hr)) {
        ReportFailure("GetStatus", hr);
        return false;
    }
    // Major 2, minor 1 and build 37 give "2.1.37".
    std::string version = std::to_string(status->wMajorVersion) + "." +
                          std::to_string(status->wMinorVersion) + "." +
                          std::to_string(status->wBuildNumber);
    record = {{"vendor", ToUtf8(OleView(status->szVendorInfo))},
              {"state", StateName(status->dwServerState)},
              {"start_time", TimeJson(status->ftStartTime)},
              {"current_time", TimeJson(status->ftCurrentTime)},
              {"last_update_time", TimeJson(status->ftLastUpdateTime)},
              {"group_count", status->dwGroupCount},
              {"version", version}};
    // The caller owns both allocations. The string goes first because its pointer lives inside the
    // structure, and both go only after the record has been built from them.
    CoTaskMemFree(status->szVendorInfo);
    CoTaskMemFree(status);
    return true;
}

} // namespace quenlor::client
