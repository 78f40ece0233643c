// Command: one subcommand of the client (status, browse, props, read,
// write, watch, bridge, register, unregister). Each lives in a file of its own, adds its
// subcommand with its options to the command line, and runs once the line
// is parsed, printing through the shared Output.
//
// Exit statuses: 0 when everything asked succeeded; 1 when anything failed
// (an unknown item, a refused write, a read of bad quality, a server that
// cannot be reached); 2 for a usage error.
#pragma once

#include <memory>
#include <string>

#include <CLI/CLI.hpp>

#include "tools/quenlor/output.h"

namespace quenlor::client {

constexpr int kExitSuccess = 0;
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

// The options every subcommand takes.
struct GlobalOptions {
    std::string progId = "Halmbrook.Modbus";
    bool json = false;
};

class Command {
public:
    virtual ~Command() = default;
    // Adds the subcommand to `app`; `global` lives as long as the command.
    virtual CLI::App *Add(CLI::App &app, const GlobalOptions &global) = 0;
    // Runs the parsed subcommand; the exit status.
    virtual int Run() = 0;
};

std::unique_ptr<Command> MakeStatusCommand();
std::unique_ptr<Command> MakeBrowseCommand();
std::unique_ptr<Command> MakePropsCommand();
std::unique_ptr<Command> MakeReadCommand();
std::unique_ptr<Command> MakeWriteCommand();
std::unique_ptr<Command> MakeWatchCommand();
// Null in a build without the broker library (Windows).
std::unique_ptr<Command> MakeBridgeCommand();
std::unique_ptr<Command> MakeRegisterCommand(bool unregister);

} // namespace quenlor::client
