// The registry file: its text form, hand-edited files, malformed files and
// the store's handling of missing, changed and unwritable files.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "common/reg_api.h"
#include "common/text.h"
#include "runtime/registry_format.h"
#include "runtime/registry_store.h"
#include "tests/fixtures/temp_registry.h"

namespace {

using namespace quenlor::registry;
using quenlor::testing::TempRegistry;
using ::testing::HasSubstr;

std::vector<BYTE> Utf16Bytes(std::u16string_view text)
{
    std::vector<BYTE> out;
    for (char16_t c : text) {
        out.push_back(static_cast<BYTE>(c & 0xFF));
        out.push_back(static_cast<BYTE>(c >> 8));
    }
    return out;
}

std::vector<BYTE> StringValue(std::u16string_view text)
{
    std::vector<BYTE> out = Utf16Bytes(text);
    out.push_back(0);
    out.push_back(0);
    return out;
}

// Every name, type and byte, in order, as one comparable text.
void Describe(const RegKey &key, const std::string &path, std::string &out)
{
    out += "[" + path + "]\n";
    for (const RegValue &v : key.values) {
        out += quenlor::ToUtf8(v.name) + "|" + std::to_string(v.type) + "|";
        for (BYTE b : Utf16Bytes(v.name)) {
            out += std::to_string(b) + ".";
        }
        out += "|";
        for (BYTE b : v.data) {
            out += std::to_string(b) + ",";
        }
        out += "\n";
    }
    for (const auto &[folded, child] : key.subkeys) {
        Describe(*child, path + "\\" + quenlor::ToUtf8(child->name), out);
    }
}

std::string Describe(const RegTree &tree)
{
    std::string out;
    Describe(tree.classesRoot, "HKCR", out);
    Describe(tree.localMachine, "HKLM", out);
    return out;
}

std::string ReadFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void WriteFile(const std::string &path, const std::string &text)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

TEST(RegistryFormat, TrickyNamesAndValuesSurviveARoundTrip)
{
    RegTree tree;
    RegKey &ports =
        tree.localMachine.AddSubkey(u"Software").AddSubkey(u"Quenlor").AddSubkey(u"Ports");
    ports.values.push_back({u"", REG_SZ, StringValue(u"default")});
    ports.values.push_back({u"COM1", REG_SZ, StringValue(u"/dev/ttyUSB0")});
    ports.values.push_back({u"@", REG_SZ, StringValue(u"a value named @")});
    ports.values.push_back({u"quote\"back\\slash", REG_SZ, StringValue(u"say \"hi\" C:\\dir\\")});
    ports.values.push_back({u"line\r\nends\ttab", REG_SZ, StringValue(u"two\nlines\r\n")});
    ports.values.push_back({u"ctl", REG_SZ, StringValue(u"bell\x07 del\x7F")});
    ports.values.push_back({u"lone", REG_SZ, StringValue(u"x\xD800y")});
    ports.values.push_back({u"Grüße ☃ 𝄞", REG_SZ, StringValue(u"Ünïcödé 𝄞")});
    ports.values.push_back({u"empty", REG_SZ, StringValue(u"")});
    ports.values.push_back({u"unterminated", REG_SZ, Utf16Bytes(u"ab")});
    ports.values.push_back({u"inner zero", REG_SZ, {0x41, 0, 0, 0, 0x42, 0, 0, 0}});
    ports.values.push_back({u"odd", REG_SZ, {0x41, 0, 0}});
    ports.values.push_back({u"Count", REG_DWORD, {1, 0, 0, 0}});
    ports.values.push_back({u"short dword", REG_DWORD, {1, 2}});
    std::vector<BYTE> blob(70);
    for (size_t i = 0; i < blob.size(); ++i) {
        blob[i] = static_cast<BYTE>(i * 37);
    }
    ports.values.push_back({u"blob", REG_BINARY, blob});
    ports.values.push_back({u"nothing", REG_BINARY, {}});
    ports.values.push_back({u"multi", REG_MULTI_SZ, {0x41, 0, 0, 0, 0, 0}});
    ports.values.push_back({u"qword", 0xB, {1, 2, 3, 4, 5, 6, 7, 8}});
    tree.localMachine.AddSubkey(u"Software").AddSubkey(u"Empty Key [x] ]");
    tree.classesRoot.values.push_back({u"", REG_SZ, StringValue(u"root default")});
    tree.classesRoot.AddSubkey(u"CLSID").AddSubkey(u"{0C0A0B0D-1111-2222-3333-444455556666}");

    std::string text = FormatRegistryText(tree);
    RegTree parsed;
    auto error = ParseRegistryText(text, parsed);
    ASSERT_FALSE(error) << error->line << ": " << error->message << "\n" << text;
    EXPECT_EQ(Describe(parsed), Describe(tree)) << text;
    // A second trip gives the same text: the form is canonical.
    EXPECT_EQ(FormatRegistryText(parsed), text);

    // The common values read as a person would write them.
    EXPECT_THAT(text, HasSubstr("\n[HKEY_LOCAL_MACHINE\\Software\\Quenlor\\Ports]\n"
                                "@=\"default\"\n\"COM1\"=\"/dev/ttyUSB0\"\n"));
    EXPECT_THAT(text, HasSubstr("\n\"Count\"=dword:00000001\n"));
    EXPECT_THAT(text, HasSubstr("\n\"quote\\\"back\\\\slash\"=\"say \\\"hi\\\" C:\\\\dir\\\\\"\n"));
    EXPECT_THAT(text, HasSubstr("\"line\\r\\nends\\ttab\"=\"two\\nlines\\r\\n\"\n"));
    EXPECT_THAT(text, HasSubstr("\"multi\"=hex(7):41,00,00,00,00,00\n"));
    EXPECT_EQ(text.rfind("Quenlor Registry 1\n", 0), 0u);
}

TEST(RegistryFormat, HandEditedFilesAreAccepted)
{
    std::string text = "\xEF\xBB\xBFQuenlor Registry 1\r\n"
                       "; ports of this machine\r\n"
                       "\r\n"
                       "[hkey_local_machine\\Software\\Quenlor\\Ports]\r\n"
                       "  \"COM1\" = \"/dev/ttyUSB0\"\r\n"
                       "\"Count\"=dword:A\r\n"
                       "\"Blob\"=hex:0A, FF,\\\r\n"
                       "    1\r\n"
                       "[HKEY_LOCAL_MACHINE\\Software\\Quenlor\\Ports]\r\n"
                       "\"COM2\"=\"\\u0041\"\r\n";
    RegTree tree;
    auto error = ParseRegistryText(text, tree);
    ASSERT_FALSE(error) << error->line << ": " << error->message;
    RegKey *ports =
        tree.localMachine.FindSubkey(u"software")->FindSubkey(u"QUENLOR")->FindSubkey(u"ports");
    ASSERT_NE(ports, nullptr);
    ASSERT_EQ(ports->values.size(), 4u);
    EXPECT_EQ(ports->FindValue(u"COM1")->data, StringValue(u"/dev/ttyUSB0"));
    EXPECT_EQ(ports->FindValue(u"Count")->data, (std::vector<BYTE>{10, 0, 0, 0}));
    EXPECT_EQ(ports->FindValue(u"Blob")->data, (std::vector<BYTE>{0x0A, 0xFF, 0x01}));
    EXPECT_EQ(ports->FindValue(u"COM2")->data, StringValue(u"A"));

    RegTree empty;
    EXPECT_FALSE(ParseRegistryText("", empty));
    EXPECT_FALSE(ParseRegistryText("\n\n", empty));
}

std::string Repeat(std::string_view text, size_t times)
{
    std::string out;
    for (size_t i = 0; i < times; ++i) {
        out += text;
    }
    return out;
}

TEST(RegistryFormat, MalformedFilesNameTheLineAndTheFault)
{
    const std::string header = "Quenlor Registry 1\n";
    const std::string key = "[HKEY_LOCAL_MACHINE\\Software]\n";
    struct Case {
        std::string text;
        size_t line;
        std::string what;
    } cases[] = {
        {"REGEDIT4\n[HKEY_LOCAL_MACHINE]\n", 1, "first line"},
        {"Quenlor Registry 2\n", 1, "unsupported format version \"2\""},
        {header + "\"A\"=\"x\"\n", 2, "before the first [key]"},
        {header + "[HKEY_CURRENT_USER\\Software]\n", 2, "unknown root key"},
        {header + "[HKEY_LOCAL_MACHINE\\Software\n", 2, "must end with ']'"},
        {header + "[HKEY_LOCAL_MACHINE\\\\Software]\n", 2, "invalid key name"},
        {header + key + "\"A\"=\"bad \\q escape\"\n", 3, "unknown escape \\q"},
        {header + key + "\"A\"=\"open\n", 3, "unterminated"},
        {header + key + "\"A\"=\"\\u12\"\n", 3, "four hex digits"},
        {header + key + "\"A\"=\"x\" trailing\n", 3, "after the closing quote"},
        {header + key + "\"A\" \"x\"\n", 3, "expected '='"},
        {header + key + "\"A\"=dword:123456789\n", 3, "dword:"},
        {header + key + "\"A\"=hex:01,zz\n", 3, "bad hex byte \"zz\""},
        {header + key + "\"A\"=hex(q):01\n", 3, "hex(type)"},
        {header + key + "\"A\"=word:1\n", 3, "unknown value data"},
        {header + key + "\n\"A\"=dword:1\n\"a\"=dword:2\n", 5, "appears twice"},
        {header + key + "\"A\"=\"\xC3\x28\"\n", 3, "not valid UTF-8"},
        {header + key + "\"A\"=hex:01,\\\n", 3, "no next line"},
        {header + "[HKEY_LOCAL_MACHINE" + Repeat("\\k", 513) + "]\n", 2,
         "nests deeper than 512 levels"},
    };
    for (const Case &c : cases) {
        RegTree tree;
        auto error = ParseRegistryText(c.text, tree);
        ASSERT_TRUE(error) << c.text;
        EXPECT_EQ(error->line, c.line) << c.text;
        EXPECT_THAT(error->message, HasSubstr(c.what)) << c.text;
    }
}

class RegistryFile : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(registry_.Ok()); }
    void TearDown() override { SetBeforeReplaceHookForTesting(nullptr); }

    static LONG SetString(HKEY key, const char16_t *name, std::u16string_view text)
    {
        std::vector<BYTE> data = StringValue(text);
        return RegSetValueExW(key, name, 0, REG_SZ, data.data(), static_cast<DWORD>(data.size()));
    }

    static std::u16string Query(const char16_t *path, const char16_t *name)
    {
        HKEY key = nullptr;
        LONG result = RegOpenKeyExW(HKEY_LOCAL_MACHINE, path, 0, KEY_READ, &key);
        if (result != ERROR_SUCCESS) {
            return u"open error " + quenlor::ToUtf16(std::to_string(result));
        }
        char16_t text[256] = {};
        DWORD size = sizeof text - 2;
        result =
            RegQueryValueExW(key, name, nullptr, nullptr, reinterpret_cast<BYTE *>(text), &size);
        RegCloseKey(key);
        if (result != ERROR_SUCCESS) {
            return u"query error " + quenlor::ToUtf16(std::to_string(result));
        }
        return text;
    }

    TempRegistry registry_;
};

TEST_F(RegistryFile, WritesAReadableFileThatMatchesTheCalls)
{
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Quenlor\\Ports", 0, nullptr, 0,
                              KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    ASSERT_EQ(SetString(key, u"COM1", u"/dev/ttyUSB0"), ERROR_SUCCESS);
    DWORD one = 1;
    ASSERT_EQ(RegSetValueExW(key, u"Count", 0, REG_DWORD, reinterpret_cast<BYTE *>(&one), 4),
              ERROR_SUCCESS);
    RegCloseKey(key);
    EXPECT_EQ(ReadFile(registry_.Path()), "Quenlor Registry 1\n"
                                          "\n[HKEY_LOCAL_MACHINE\\Software]\n"
                                          "\n[HKEY_LOCAL_MACHINE\\Software\\Quenlor]\n"
                                          "\n[HKEY_LOCAL_MACHINE\\Software\\Quenlor\\Ports]\n"
                                          "\"COM1\"=\"/dev/ttyUSB0\"\n"
                                          "\"Count\"=dword:00000001\n");
    EXPECT_FALSE(std::filesystem::exists(registry_.Path() + ".tmp"));
}

TEST_F(RegistryFile, AMissingFileIsAnEmptyRegistryAndReadsDoNotCreateIt)
{
    EXPECT_EQ(Query(u"Software", u"X"), u"open error 2");
    char16_t name[16];
    DWORD length = 16;
    EXPECT_EQ(
        RegEnumKeyExW(HKEY_LOCAL_MACHINE, 0, name, &length, nullptr, nullptr, nullptr, nullptr),
        ERROR_NO_MORE_ITEMS);
    EXPECT_FALSE(std::filesystem::exists(registry_.Path()));
}

TEST_F(RegistryFile, FoldersOfTheFileAreMadeOnTheFirstWrite)
{
    std::string nested = registry_.Folder() + "/a/b/registry.reg";
    setenv(TempRegistry::kVariable, nested.c_str(), 1);
    EXPECT_EQ(Query(u"Software", u"X"), u"open error 2");
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"Software", 0, nullptr, 0, KEY_ALL_ACCESS,
                              nullptr, &key, nullptr),
              ERROR_SUCCESS);
    RegCloseKey(key);
    EXPECT_THAT(ReadFile(nested), HasSubstr("[HKEY_LOCAL_MACHINE\\Software]"));
}

TEST_F(RegistryFile, AMalformedFileIsReportedRefusedAndLeftUntouched)
{
    const std::string broken = "Quenlor Registry 1\n[HKEY_LOCAL_MACHINE\\Software]\n\"A\"=dwrd:1\n";
    WriteFile(registry_.Path(), broken);

    ::testing::internal::CaptureStderr();
    HKEY key = nullptr;
    EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software", 0, KEY_READ, &key), ERROR_BADDB);
    EXPECT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"Software\\New", 0, nullptr, 0, KEY_ALL_ACCESS,
                              nullptr, &key, nullptr),
              ERROR_BADDB);
    EXPECT_EQ(RegSetValueExW(HKEY_LOCAL_MACHINE, u"X", 0, REG_BINARY, nullptr, 0), ERROR_BADDB);
    std::string report = ::testing::internal::GetCapturedStderr();
    EXPECT_THAT(report, HasSubstr(registry_.Path() + ":3: unknown value data"));
    // One report for one version of the file, however often it is refused.
    EXPECT_EQ(report.find(registry_.Path(), report.find('\n')), std::string::npos) << report;
    EXPECT_EQ(ReadFile(registry_.Path()), broken);

    // Once repaired, the registry works again.
    WriteFile(registry_.Path(),
              "Quenlor Registry 1\n[HKEY_LOCAL_MACHINE\\Software]\n\"A\"=\"ok\"\n");
    EXPECT_EQ(Query(u"Software", u"A"), u"ok");
}

TEST_F(RegistryFile, AKeyNestedTooDeepIsRefusedWithTheFileAndLine)
{
    // About 100 KB: one key 50 000 levels down.
    const std::string deep =
        "Quenlor Registry 1\n[HKEY_LOCAL_MACHINE" + Repeat("\\k", 50000) + "]\n";
    WriteFile(registry_.Path(), deep);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(SetString(HKEY_LOCAL_MACHINE, u"X", u"y"), ERROR_BADDB);
    std::string report = ::testing::internal::GetCapturedStderr();
    EXPECT_THAT(report, HasSubstr(registry_.Path() + ":2: the key nests deeper than 512 levels"));
    EXPECT_EQ(ReadFile(registry_.Path()), deep);
}

TEST_F(RegistryFile, AFileThatIsNotRegularIsRefusedWithoutWaiting)
{
    ASSERT_EQ(::mkfifo(registry_.Path().c_str(), 0600), 0);
    // In a child, so that a call waiting for a writer of the FIFO ends with
    // the alarm instead of hanging the suite.
    EXPECT_EXIT(
        {
            ::alarm(20);
            HKEY key = nullptr;
            bool refused =
                RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software", 0, KEY_READ, &key) == ERROR_BADDB &&
                SetString(HKEY_LOCAL_MACHINE, u"X", u"y") == ERROR_BADDB;
            std::_Exit(refused ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), registry_.Path() + ":0: not a regular file");
    std::filesystem::remove(registry_.Path());
    std::filesystem::create_directory(registry_.Path());
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(SetString(HKEY_LOCAL_MACHINE, u"X", u"y"), ERROR_BADDB);
    EXPECT_THAT(::testing::internal::GetCapturedStderr(), HasSubstr("not a regular file"));
}

TEST_F(RegistryFile, ChangesMadeOutsideTheProcessAreSeenOnTheNextCall)
{
    WriteFile(registry_.Path(),
              "Quenlor Registry 1\n[HKEY_LOCAL_MACHINE\\Software]\n\"A\"=\"one\"\n");
    EXPECT_EQ(Query(u"Software", u"A"), u"one");
    // Replaced the way every writer replaces it: a new file renamed over it.
    std::string temp = registry_.Folder() + "/edit";
    WriteFile(temp, "Quenlor Registry 1\n[HKEY_LOCAL_MACHINE\\Software]\n\"A\"=\"two\"\n");
    ASSERT_EQ(std::rename(temp.c_str(), registry_.Path().c_str()), 0);
    EXPECT_EQ(Query(u"Software", u"A"), u"two");
    std::filesystem::remove(registry_.Path());
    EXPECT_EQ(Query(u"Software", u"A"), u"open error 2");
}

TEST_F(RegistryFile, AFailedReplacementKeepsTheOldFileAndTheOldView)
{
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"Software", 0, nullptr, 0, KEY_ALL_ACCESS,
                              nullptr, &key, nullptr),
              ERROR_SUCCESS);
    ASSERT_EQ(SetString(key, u"A", u"old"), ERROR_SUCCESS);
    std::string before = ReadFile(registry_.Path());

    SetBeforeReplaceHookForTesting([] { return false; });
    EXPECT_EQ(SetString(key, u"A", u"new"), kErrorRegistryIoFailed);
    HKEY child = nullptr;
    EXPECT_EQ(
        RegCreateKeyExW(key, u"Child", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &child, nullptr),
        kErrorRegistryIoFailed);
    SetBeforeReplaceHookForTesting(nullptr);

    EXPECT_EQ(ReadFile(registry_.Path()), before);
    EXPECT_FALSE(std::filesystem::exists(registry_.Path() + ".tmp"));
    EXPECT_EQ(Query(u"Software", u"A"), u"old");
    EXPECT_EQ(Query(u"Software\\Child", u"A"), u"open error 2");
    RegCloseKey(key);
}

TEST_F(RegistryFile, ReplacementKeepsThePermissionsOfTheFile)
{
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"Software", 0, nullptr, 0, KEY_ALL_ACCESS,
                              nullptr, &key, nullptr),
              ERROR_SUCCESS);
    ASSERT_EQ(chmod(registry_.Path().c_str(), 0640), 0);
    ASSERT_EQ(SetString(key, u"A", u"x"), ERROR_SUCCESS);
    RegCloseKey(key);
    struct stat st {};
    ASSERT_EQ(stat(registry_.Path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
}

} // namespace
