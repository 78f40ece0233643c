// Sets the stage for the Windows client under Wine, from the Linux side: a
// libmodbus slave on a pseudo-terminal that the Wine prefix sees as COM9
// (its dosdevices/com9 link) and a configuration file with that device and
// a simulated one. Then it runs the client once per apartment given, each
// run bounded in time, and checks in the slave what the client wrote.
//
// The first run finds the configuration where the module looks without
// settings, as Quenlor.tdb beside it, and must leave the empty settings key
// behind; later runs find it through the settings value File1, which names
// a copy in the work folder.
//
// Arguments: the Wine loader of the client's bitness (wine or wine64), the
// reg.exe of the same bitness (which sees that bitness's registry view), the
// install folder as Linux and as Windows path (holding Quenlor.dll,
// registered there, and quenlor_wine_client.exe), the work folder, and the
// apartments ("mta", "sta"). WINEPREFIX names the prefix.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/text.h"
#include "tagdb/doc.h"
#include "tests/fixtures/stage.h"

using namespace quenlor;
using testing::AddStageTag;

namespace {

constexpr int kClientSeconds = 60;
constexpr const char *kSettingsKey = "HKLM\\Software\\Halmbrook.Modbus\\Quenlor\\Recent File List";

bool WriteConfiguration(const std::string &path)
{
    CDoc doc;
    ODevice &plc = testing::AddStagePlc(doc, 500);
    AddStageTag(plc, u"Setpoint", kRegOutput, 5, VT_I2);
    AddStageTag(plc, u"Valve", kCoilOutput, 2, VT_BOOL);
    AddStageTag(plc, u"Spare", kRegOutput, 6, VT_I2);
    ODevice &sim = testing::AddStageSim(doc);
    AddStageTag(sim, u"Text", kRegInput, 1, VT_BSTR);
    AddStageTag(sim, u"Level", kRegOutput, 2, VT_I2);
    return doc.OnSaveDocument(ToUtf16(path));
}

// Runs `args` under timeout(1), which ends it after `seconds`, and waits for
// it; its exit status (124 or more when it ran out of time), or -1. A quiet
// program's output is dropped.
int Run(const std::vector<std::string> &args, int seconds, bool quiet = false)
{
    std::vector<std::string> command = {"timeout", "--kill-after=5", std::to_string(seconds)};
    command.insert(command.end(), args.begin(), args.end());
    pid_t child = fork();
    if (child == 0) {
        if (quiet) {
            int null = open("/dev/null", O_WRONLY);
            dup2(null, STDOUT_FILENO);
            dup2(null, STDERR_FILENO);
        }
        std::vector<char *> argv;
        for (const std::string &arg : command) {
            argv.push_back(const_cast<char *>(arg.c_str()));
        }
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status)) {
        return -1;
    }
    if (WEXITSTATUS(status) >= 124) {
        std::fprintf(stderr, "%s did not finish within %d s\n", args[0].c_str(), seconds);
    }
    return WEXITSTATUS(status);
}

// The prefix's name for a Linux path: drive Z: is the root.
std::string WinePath(const std::string &path)
{
    std::string windows = "Z:" + path;
    for (char &c : windows) {
        if (c == '/') {
            c = '\\';
        }
    }
    return windows;
}

} // namespace

int main(int argc, char **argv)
{
    constexpr int kFirstApartment = 6;
    if (argc <= kFirstApartment) {
        std::fprintf(stderr, "usage: %s wine reg install windows-install folder apartment...\n",
                     argv[0]);
        return 2;
    }
    const char *prefix = std::getenv("WINEPREFIX");
    if (prefix == nullptr || prefix[0] == '\0') {
        std::fprintf(stderr, "WINEPREFIX is not set\n");
        return 2;
    }
    const std::string wine = argv[1];
    const std::string reg = argv[2];
    const std::string install = argv[3];
    const std::string client = std::string(argv[4]) + "\\quenlor_wine_client.exe";
    const std::string folder = argv[5];

    testing::StageSlave stage;
    testing::ModbusSlave &slave = stage.slave;
    if (!stage.Start()) {
        return 1;
    }

    const std::string configuration = folder + "/wine.tdb";
    const std::string beside = install + "/Quenlor.tdb";
    const std::string port = std::string(prefix) + "/dosdevices/com9";
    unlink(port.c_str());
    if (!WriteConfiguration(configuration) || !WriteConfiguration(beside) ||
        symlink(stage.pty.SlavePath().c_str(), port.c_str()) != 0) {
        std::fprintf(stderr, "cannot write the configuration or link %s\n", port.c_str());
        return 1;
    }
    // No settings yet: the first start looks beside the module.
    Run({wine, reg, "delete", kSettingsKey, "/f"}, kClientSeconds, true);

    int failures = 0;
    for (int i = kFirstApartment; i < argc; ++i) {
        if (i == kFirstApartment + 1 && Run({wine, reg, "add", kSettingsKey, "/v", "File1", "/d",
                                             WinePath(configuration), "/f"},
                                            kClientSeconds, true) != 0) {
            std::fprintf(stderr, "cannot set the configuration path\n");
            return 1;
        }
        slave.SetHolding(5, 1234);
        slave.SetHolding(6, 0);
        slave.SetCoil(2, true);
        int status = Run({wine, client, argv[i]}, kClientSeconds);
        if (status != 0) {
            std::fprintf(stderr, "the client (%s) failed with status %d\n", argv[i], status);
            ++failures;
        }
        failures += testing::CheckStageWrites(slave);
        if (i == kFirstApartment &&
            Run({wine, reg, "query", kSettingsKey}, kClientSeconds, true) != 0) {
            std::fprintf(stderr, "the first start left no settings key\n");
            ++failures;
        }
        if (i == kFirstApartment) {
            unlink(beside.c_str()); // later runs must find the file through File1
        }
    }
    slave.Stop();
    unlink(port.c_str());
    return failures == 0 ? 0 : 1;
}
