// quenlor status: the server's status record.
#include "common/olestr.h"
#include "common/text.h"
#include "tools/quenlor/command.h"
#include "tools/quenlor/session.h"

namespace quenlor::client {

namespace {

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
        return "state " + std::to_string(state);
    }
}

nlohmann::ordered_json TimeJson(const FILETIME &time)
{
    std::string text = TimeText(time);
    return text.empty() ? nlohmann::ordered_json() : nlohmann::ordered_json(text);
}

class StatusCommand final : public Command {
public:
    CLI::App *Add(CLI::App &app, const GlobalOptions &global) override
    {
        global_ = &global;
        return app.add_subcommand("status", "The server's status: vendor, state, times, groups, "
                                            "version");
    }

    int Run() override
    {
        Session session;
        if (!session.Connect(global_->progId)) {
            return kExitFailure;
        }
        OPCSERVERSTATUS *status = nullptr;
        HRESULT hr = session.Server()->GetStatus(&status);
        if (FAILED(hr)) {
            ReportFailure("GetStatus", hr);
            return kExitFailure;
        }
        std::string version = std::to_string(status->wMajorVersion) + "." +
                              std::to_string(status->wMinorVersion) + "." +
                              std::to_string(status->wBuildNumber);
        std::string vendor = ToUtf8(OleView(status->szVendorInfo));
        Output out(global_->json ? Format::Json : Format::Text, stdout);
        if (out.format() == Format::Json) {
            out.Json({{"vendor", vendor},
                      {"state", StateName(status->dwServerState)},
                      {"start_time", TimeJson(status->ftStartTime)},
                      {"current_time", TimeJson(status->ftCurrentTime)},
                      {"last_update_time", TimeJson(status->ftLastUpdateTime)},
                      {"group_count", status->dwGroupCount},
                      {"version", version}});
        } else {
            auto time = [](const FILETIME &t) {
                std::string text = TimeText(t);
                return text.empty() ? std::string("never") : text;
            };
            out.Text("vendor:           " + vendor);
            out.Text("state:            " + StateName(status->dwServerState));
            out.Text("start time:       " + time(status->ftStartTime));
            out.Text("current time:     " + time(status->ftCurrentTime));
            out.Text("last update time: " + time(status->ftLastUpdateTime));
            out.Text("group count:      " + std::to_string(status->dwGroupCount));
            out.Text("version:          " + version);
        }
        CoTaskMemFree(status->szVendorInfo);
        CoTaskMemFree(status);
        return kExitSuccess;
    }

private:
    const GlobalOptions *global_ = nullptr;
};

} // namespace

std::unique_ptr<Command> MakeStatusCommand()
{
    return std::make_unique<StatusCommand>();
}

} // namespace quenlor::client
