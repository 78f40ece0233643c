// The quenlor-reg program, run as a user would run it, checked against the
// registry through the Reg* calls.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/reg_api.h"
#include "tests/fixtures/temp_registry.h"

namespace {

using quenlor::testing::TempRegistry;
using ::testing::HasSubstr;

struct Outcome {
    int status = -1;
    std::string out;
    std::string err;
};

std::string ReadFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class RegTool : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(registry_.Ok()); }

    // Runs quenlor-reg with the arguments; the registry file is inherited
    // through QUENLOR_REGISTRY.
    Outcome Run(std::vector<std::string> args)
    {
        std::string outPath = registry_.Folder() + "/stdout";
        std::string errPath = registry_.Folder() + "/stderr";
        args.insert(args.begin(), QUENLOR_REG_TOOL_PATH);
        std::vector<char *> argv;
        for (std::string &arg : args) {
            argv.push_back(arg.data());
        }
        argv.push_back(nullptr);
        Outcome outcome;
        pid_t pid = fork();
        if (pid == 0) {
            if (!freopen(outPath.c_str(), "w", stdout) || !freopen(errPath.c_str(), "w", stderr)) {
                _exit(126);
            }
            execv(argv[0], argv.data());
            _exit(127);
        }
        int status = 0;
        if (pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status)) {
            outcome.status = WEXITSTATUS(status);
        }
        outcome.out = ReadFile(outPath);
        outcome.err = ReadFile(errPath);
        return outcome;
    }

    // A value as the Reg* calls see it; type 0xFFFF when missing.
    static std::pair<DWORD, std::vector<BYTE>> Value(HKEY root, const char16_t *path,
                                                     const char16_t *name)
    {
        HKEY key = nullptr;
        std::pair<DWORD, std::vector<BYTE>> result{0xFFFF, {}};
        if (RegOpenKeyExW(root, path, 0, KEY_READ, &key) != ERROR_SUCCESS) {
            return result;
        }
        BYTE data[256];
        DWORD size = sizeof data;
        if (RegQueryValueExW(key, name, nullptr, &result.first, data, &size) == ERROR_SUCCESS) {
            result.second.assign(data, data + size);
        } else {
            result.first = 0xFFFF;
        }
        RegCloseKey(key);
        return result;
    }

    static std::vector<BYTE> Utf16z(std::u16string_view text)
    {
        std::vector<BYTE> out;
        for (char16_t c : text) {
            out.push_back(static_cast<BYTE>(c & 0xFF));
            out.push_back(static_cast<BYTE>(c >> 8));
        }
        out.insert(out.end(), {0, 0});
        return out;
    }

    TempRegistry registry_;
};

TEST_F(RegTool, MapsAPortAndShowsItBack)
{
    Outcome add =
        Run({"add", "HKLM\\Software\\Quenlor\\Ports", "/v", "COM1", "/d", "/dev/ttyUSB0", "/f"});
    ASSERT_EQ(add.status, 0) << add.err;
    auto [type, data] = Value(HKEY_LOCAL_MACHINE, u"Software\\Quenlor\\Ports", u"COM1");
    EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
    EXPECT_EQ(data, Utf16z(u"/dev/ttyUSB0"));

    Outcome query = Run({"query", "HKLM\\Software\\Quenlor\\Ports", "/v", "COM1"});
    ASSERT_EQ(query.status, 0) << query.err;
    EXPECT_THAT(query.out, HasSubstr("HKEY_LOCAL_MACHINE\\Software\\Quenlor\\Ports\n"));
    EXPECT_THAT(query.out, HasSubstr("    COM1    REG_SZ    /dev/ttyUSB0\n"));
}

TEST_F(RegTool, AddWritesEachTypeAndTheDefaultValue)
{
    struct Case {
        std::vector<std::string> args;
        const char16_t *name;
        DWORD type;
        std::vector<BYTE> data;
    } cases[] = {
        {{"/v", "Hex", "/t", "REG_DWORD", "/d", "0x10"}, u"Hex", REG_DWORD, {16, 0, 0, 0}},
        {{"/v", "Dec", "/t", "reg_dword", "/d", "4294967295"},
         u"Dec",
         REG_DWORD,
         {255, 255, 255, 255}},
        {{"/v", "Bin", "/t", "REG_BINARY", "/d", "00fF10"}, u"Bin", REG_BINARY, {0, 255, 16}},
        {{"/v", "Path", "/t", "REG_EXPAND_SZ", "/d", "x"}, u"Path", REG_EXPAND_SZ, Utf16z(u"x")},
        {{"/v", "Empty"}, u"Empty", REG_SZ, Utf16z(u"")},
        {{"/v", "Größe", "/d", "Ünï"}, u"Größe", REG_SZ, Utf16z(u"Ünï")},
        {{"/ve", "/d", "Halmbrook in-process Modbus OPC Server"},
         nullptr,
         REG_SZ,
         Utf16z(u"Halmbrook in-process Modbus OPC Server")},
    };
    for (const Case &c : cases) {
        std::vector<std::string> args = {"add", "HKEY_CLASSES_ROOT\\Halmbrook.Modbus"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        Outcome add = Run(args);
        ASSERT_EQ(add.status, 0) << c.args[1] << ": " << add.err;
        auto [type, data] = Value(HKEY_CLASSES_ROOT, u"Halmbrook.Modbus", c.name);
        EXPECT_EQ(type, c.type) << c.args[1];
        EXPECT_EQ(data, c.data) << c.args[1];
    }
    Outcome query = Run({"query", "HKCR\\halmbrook.modbus"});
    ASSERT_EQ(query.status, 0) << query.err;
    EXPECT_THAT(query.out, HasSubstr("    Hex    REG_DWORD    0x10\n"));
    EXPECT_THAT(query.out, HasSubstr("    Bin    REG_BINARY    00FF10\n"));
    EXPECT_THAT(query.out,
                HasSubstr("    (Default)    REG_SZ    Halmbrook in-process Modbus OPC Server\n"));
}

TEST_F(RegTool, AddOverwritesAValueOnlyWithForce)
{
    ASSERT_EQ(Run({"add", "HKLM\\Software\\P", "/v", "COM1", "/d", "/dev/ttyS0"}).status, 0);
    ASSERT_EQ(Run({"add", "HKLM\\Software\\P", "/ve", "/d", "first"}).status, 0);
    for (const std::vector<std::string> &value :
         {std::vector<std::string>{"/v", "com1"}, std::vector<std::string>{"/ve"}}) {
        std::vector<std::string> args = {"add", "HKLM\\Software\\P"};
        args.insert(args.end(), value.begin(), value.end());
        args.insert(args.end(), {"/t", "REG_DWORD", "/d", "7"});
        Outcome refused = Run(args);
        EXPECT_EQ(refused.status, 1) << value[0];
        EXPECT_THAT(refused.err, HasSubstr("exists; /f overwrites it")) << value[0];
        args.push_back("/F");
        EXPECT_EQ(Run(args).status, 0) << value[0];
    }
    EXPECT_EQ(Value(HKEY_LOCAL_MACHINE, u"Software\\P", u"COM1"),
              std::make_pair(DWORD{REG_DWORD}, std::vector<BYTE>{7, 0, 0, 0}));
    EXPECT_EQ(Value(HKEY_LOCAL_MACHINE, u"Software\\P", nullptr),
              std::make_pair(DWORD{REG_DWORD}, std::vector<BYTE>{7, 0, 0, 0}));
    // A key that exists is no value: adding it again is fine.
    EXPECT_EQ(Run({"add", "HKLM\\Software\\P"}).status, 0);
}

TEST_F(RegTool, QueryListsValuesThenSubkeys)
{
    ASSERT_EQ(Run({"add", "HKLM\\Software\\Q\\Beta"}).status, 0);
    ASSERT_EQ(Run({"add", "HKLM\\Software\\Q\\alpha"}).status, 0);
    ASSERT_EQ(Run({"add", "HKLM\\Software\\Q", "/v", "Count", "/t", "REG_DWORD", "/d", "3"}).status,
              0);
    Outcome query = Run({"query", "HKLM\\Software\\Q"});
    ASSERT_EQ(query.status, 0) << query.err;
    EXPECT_EQ(query.out, "\nHKEY_LOCAL_MACHINE\\Software\\Q\n"
                         "    Count    REG_DWORD    0x3\n"
                         "\n"
                         "HKEY_LOCAL_MACHINE\\Software\\Q\\alpha\n"
                         "HKEY_LOCAL_MACHINE\\Software\\Q\\Beta\n");
}

TEST_F(RegTool, DeleteRemovesAValueOrAWholeTree)
{
    ASSERT_EQ(Run({"add", "HKLM\\Software\\D\\Child\\Grandchild", "/v", "X", "/d", "1"}).status, 0);
    ASSERT_EQ(Run({"add", "HKLM\\Software\\D", "/v", "Keep", "/d", "1"}).status, 0);
    ASSERT_EQ(Run({"add", "HKLM\\Software\\D", "/v", "Drop", "/d", "1"}).status, 0);

    EXPECT_EQ(Run({"delete", "HKLM\\Software\\D", "/v", "Drop", "/f"}).status, 0);
    EXPECT_EQ(Value(HKEY_LOCAL_MACHINE, u"Software\\D", u"Drop").first, 0xFFFFu);
    EXPECT_EQ(Value(HKEY_LOCAL_MACHINE, u"Software\\D", u"Keep").first, static_cast<DWORD>(REG_SZ));

    EXPECT_EQ(Run({"delete", "HKLM\\Software\\D\\Child", "/f"}).status, 0);
    HKEY key = nullptr;
    EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software\\D\\Child", 0, KEY_READ, &key),
              ERROR_FILE_NOT_FOUND);
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software\\D", 0, KEY_READ, &key), ERROR_SUCCESS);
    RegCloseKey(key);
}

TEST_F(RegTool, RegistryFailuresExitWithOneAndSayWhy)
{
    struct Case {
        std::vector<std::string> args;
    } cases[] = {
        {{"query", "HKLM\\Software\\Missing"}},  {{"query", "HKLM", "/v", "Missing"}},
        {{"delete", "HKLM\\Software\\Missing"}}, {{"delete", "HKLM", "/v", "Missing"}},
        {{"add", "HKLM\\Bad\\\\Name"}},
    };
    for (const Case &c : cases) {
        Outcome outcome = Run(c.args);
        EXPECT_EQ(outcome.status, 1) << c.args[0] << " " << c.args[1];
        EXPECT_THAT(outcome.err, HasSubstr("ERROR")) << c.args[0] << " " << c.args[1];
    }
    std::ofstream(registry_.Path()) << "not a registry\n";
    Outcome broken = Run({"query", "HKLM"});
    EXPECT_EQ(broken.status, 1);
    EXPECT_THAT(broken.err, HasSubstr(registry_.Path() + ":1:"));
    EXPECT_EQ(ReadFile(registry_.Path()), "not a registry\n");
}

TEST_F(RegTool, CommandLineMistakesExitWithTwoAndTouchNothing)
{
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"list", "HKLM"},
        {"query"},
        {"query", "/v", "X"},
        {"query", "HKCU\\Software"},
        {"query", "HKLM", "/d", "x"},
        {"add", "HKLM\\A", "/v"},
        {"add", "HKLM\\A", "/v", ""},
        {"add", "HKLM\\A", "/v", "X", "/ve"},
        {"add", "HKLM\\A", "/v", "X", "/t", "REG_QWORD", "/d", "1"},
        {"add", "HKLM\\A", "/v", "X", "/t", "REG_DWORD", "/d", "abc"},
        {"add", "HKLM\\A", "/v", "X", "/t", "REG_DWORD", "/d", "-1"},
        {"add", "HKLM\\A", "/v", "X", "/t", "REG_DWORD", "/d", "0x100000000"},
        {"add", "HKLM\\A", "/v", "X", "/t", "REG_DWORD", "/d", "010"},
        {"add", "HKLM\\A", "/v", "X", "/t", "REG_BINARY", "/d", "abc"},
        {"add", "HKLM\\A", "/v", "X", "/d", "bad \xC3\x28 UTF-8"},
        {"add", "HKLM\\A", "/v", "X", "/t", "REG_EXPAND_SZ", "/d", "\xED\xA0\x80", "/f"},
        {"add", "HKLM\\A", "/d", "x"},
        {"add", "HKLM\\A", "/x"},
        {"delete", "HKLM"},
        {"delete", "HKCR", "/f"},
    };
    for (const auto &args : cases) {
        Outcome outcome = Run(args);
        std::string shown;
        for (const auto &a : args) {
            shown += a + " ";
        }
        EXPECT_EQ(outcome.status, 2) << shown;
        EXPECT_THAT(outcome.err, HasSubstr("Usage:")) << shown;
    }
    EXPECT_EQ(ReadFile(registry_.Path()), "");
    EXPECT_EQ(Run({"/?"}).status, 0);
}

} // namespace
