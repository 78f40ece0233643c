// quenlor: the command-line OPC client. `quenlor --help` lists the
// subcommands; each says what it takes with `quenlor SUBCOMMAND --help`.
#include <memory>
#include <vector>

#include <CLI/CLI.hpp>

#include "tools/quenlor/command.h"

int main(int argc, char **argv)
{
    using namespace quenlor::client;
    GlobalOptions global;
    CLI::App app{"Looks at and changes the items of an OPC server through its OPC interfaces."};
    app.add_option("--progid", global.progId, "ProgID of the server class")->capture_default_str();
    app.add_flag("--json", global.json, "One JSON object per line (JSON Lines)");
    app.require_subcommand(1);
    app.fallthrough();

    std::vector<std::unique_ptr<Command>> commands;
    commands.push_back(MakeStatusCommand());
    commands.push_back(MakeBrowseCommand());
    commands.push_back(MakePropsCommand());
    commands.push_back(MakeReadCommand());
    commands.push_back(MakeWriteCommand());
    commands.push_back(MakeWatchCommand());
    if (auto bridge = MakeBridgeCommand()) {
        commands.push_back(std::move(bridge));
    }
    commands.push_back(MakeRegisterCommand(false));
    commands.push_back(MakeRegisterCommand(true));
    std::vector<CLI::App *> subcommands;
    for (auto &command : commands) {
        subcommands.push_back(command->Add(app, global));
    }
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError &e) {
        return app.exit(e) == 0 ? kExitSuccess : kExitUsage;
    }
    for (size_t i = 0; i < commands.size(); ++i) {
        if (subcommands[i]->parsed()) {
            return commands[i]->Run();
        }
    }
    return kExitUsage;
}
