// quenlor status: the server's status record.
#include <cstdio>

#include "common/olestr.h"
#include "common/text.h"
#include "tools/quenlor/command.h"
#include "tools/quenlor/server_connection.h"
#include "tools/quenlor/server_status.h"

namespace quenlor::client {

namespace {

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
        ServerConnection connection;
        if (!connection.Connect(global_->progId)) {
            return kExitFailure;
        }
        Output out(global_->json ? Format::Json : Format::Text, stdout);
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
    const GlobalOptions *global_ = nullptr;
};

} // namespace

std::unique_ptr<Command> MakeStatusCommand()
{
    return std::make_unique<StatusCommand>();
}

} // namespace quenlor::client
