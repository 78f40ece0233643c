// quenlor: the command-line OPC client. `quenlor --help` lists the
// subcommands; each says what it takes with `quenlor SUBCOMMAND --help`.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "quenlor_version.h"
#include "tools/quenlor/command.h"
#include "tools/quenlor/terminal.h"

namespace {

// The first word of the command line that is not a global option; empty
// if there is none.
std::string SubcommandWord(int argc, char **argv)
{
    for (int i = 1; i < argc; ++i) {
        const char *word = argv[i];
        if (std::strcmp(word, "--progid") == 0) {
            ++i;
        } else if (word[0] != '-') {
            return word;
        }
    }
    return {};
}

} // namespace

int main(int argc, char **argv)
{
    using namespace quenlor::client;
    GuardStandardStreams();
    GlobalOptions global;
    CLI::App app{"Looks at and changes the items of an OPC server through its OPC interfaces.",
                 "quenlor"};
    app.add_option("--progid", global.progId, "ProgID of the server class")->capture_default_str();
    app.add_flag("--json", global.json, "One JSON object per line (JSON Lines)");
    app.set_version_flag("--version", "quenlor " QUENLOR_VERSION_TEXT);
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
    std::string word = SubcommandWord(argc, argv);
    std::string names;
    bool known = word.empty();
    for (const CLI::App *sub : subcommands) {
        names += (names.empty() ? "" : ", ") + sub->get_name();
        known = known || sub->get_name() == word;
    }
    if (!known) {
        std::fprintf(stderr, "quenlor: unknown subcommand \"%s\" (the subcommands: %s)\n",
                     word.c_str(), names.c_str());
        return kExitUsage;
    }
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError &e) {
        errno = 0;
        int status = app.exit(e) == 0 ? kExitSuccess : kExitUsage;
        if (std::ferror(stdout) != 0) {
            NoteFailedWrite(errno);
        }
        return FinishOutput(status);
    }
    for (size_t i = 0; i < commands.size(); ++i) {
        if (subcommands[i]->parsed()) {
            return FinishOutput(commands[i]->Run());
        }
    }
    return kExitUsage;
}
