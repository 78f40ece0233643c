// Several processes on one registry file: changes are seen across processes,
// simultaneous writers lose nothing, readers never see a partial file, and a
// writer that dies before its rename leaves the old file whole.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>

#include "common/reg_api.h"
#include "common/text.h"
#include "runtime/registry_store.h"
#include "tests/fixtures/temp_registry.h"

namespace {

using quenlor::testing::TempRegistry;

// Declared at namespace scope, so the lambdas that run in child processes can use it without a
// capture.
constexpr const char16_t *kKeyPath = u"Software\\Quenlor\\Shared";

// A child process that runs `body` and exits with its result.
pid_t Spawn(const std::function<int()> &body)
{
    // The child starts with a copy of the parent's memory, so locals captured by reference, such
    // as the gate, are its own copies at the same addresses.
    pid_t pid = fork();
    if (pid == 0) {
        // _exit skips destructors and exit handlers, so the child does not tear down its copy of
        // the parent's fixture. The parent receives just the low eight bits of the result.
        _exit(body());
    }
    return pid;
}

// Folds the wait status into one number: an exit code stays as it is, and death by signal n gives
// 128 + n, so signal 11 reads as 139. The result is -1 if waitpid does not return this child.
int Wait(pid_t pid)
{
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) {
        return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Reports failure as a null handle, not through a test assertion, because it also runs in
// children, where a recorded failure would not reach the parent's test result.
HKEY CreateKey(const char16_t *path)
{
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                        nullptr) != ERROR_SUCCESS) {
        return nullptr;
    }
    return key;
}

LONG SetDword(HKEY key, const std::u16string &name, DWORD value)
{
    return RegSetValueExW(key, name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE *>(&value),
                          sizeof value);
}

// Opens the key by path on each call, so the lookup starts again from the root and does not lean
// on a handle opened earlier. If the open fails, value keeps what the caller put in it.
LONG QueryDword(const char16_t *path, const char16_t *name, DWORD &value)
{
    HKEY key = nullptr;
    LONG result = RegOpenKeyExW(HKEY_LOCAL_MACHINE, path, 0, KEY_READ, &key);
    if (result != ERROR_SUCCESS) {
        return result;
    }
    DWORD size = sizeof value;
    result = RegQueryValueExW(key, name, nullptr, nullptr, reinterpret_cast<BYTE *>(&value), &size);
    RegCloseKey(key);
    return result;
}

// Reads in binary so that two snapshots can be compared byte for byte. A file that cannot be
// opened gives an empty string, not an error.
std::string ReadFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Children block on the pipe until the parent closes it, so they start
// their writes together.
class StartGate {
public:
    // The gate must exist before the children are forked, since they inherit both pipe ends from
    // the parent.
    StartGate() { ok_ = pipe(fds_) == 0; }
    ~StartGate()
    {
        // Opening here releases children that are still blocked if the test leaves early.
        Open();
        if (ok_) {
            close(fds_[0]);
        }
    }
    bool Ok() const { return ok_; }
    // In a child: wait for the gate to open.
    void Pass()
    {
        // The read end reports end of file once every copy of the write end is closed. Each child
        // therefore has to drop its inherited copy, or it would hold the gate shut for itself and
        // its sibling.
        close(fds_[1]);
        char c;
        // Nothing is ever written to the pipe, so read blocks until the last write end closes and
        // then returns 0.
        while (read(fds_[0], &c, 1) > 0) {
        }
    }
    void Open()
    {
        if (ok_ && fds_[1] >= 0) {
            close(fds_[1]);
            // Marks the end as closed, so the destructor's second call does not close a descriptor
            // number that may since have been reused.
            fds_[1] = -1;
        }
    }

private:
    int fds_[2] = {-1, -1};
    bool ok_ = false;
};

class RegistryProcesses : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(registry_.Ok()); }
    TempRegistry registry_;
};

TEST_F(RegistryProcesses, AValueWrittenByOneProcessIsReadByAnother)
{
    HKEY key = CreateKey(kKeyPath);
    ASSERT_NE(key, nullptr);
    ASSERT_EQ(SetDword(key, u"Value", 1), ERROR_SUCCESS);
    DWORD value = 0;
    // The parent has to read before the child writes: an outdated copy would then show up below as
    // 1 instead of 2.
    ASSERT_EQ(QueryDword(kKeyPath, u"Value", value), ERROR_SUCCESS); // now cached here

    pid_t child = Spawn([] {
        HKEY mine = CreateKey(kKeyPath);
        return mine != nullptr && SetDword(mine, u"Value", 2) == ERROR_SUCCESS &&
                       SetDword(mine, u"FromChild", 3) == ERROR_SUCCESS
                   ? 0
                   : 1;
    });
    ASSERT_EQ(Wait(child), 0);
    ASSERT_EQ(QueryDword(kKeyPath, u"Value", value), ERROR_SUCCESS);
    EXPECT_EQ(value, 2u);
    ASSERT_EQ(QueryDword(kKeyPath, u"FromChild", value), ERROR_SUCCESS);
    EXPECT_EQ(value, 3u);
    // And the other way round: the child reads what the parent wrote last.
    ASSERT_EQ(SetDword(key, u"FromParent", 4), ERROR_SUCCESS);
    child = Spawn([] {
        DWORD seen = 0;
        return QueryDword(kKeyPath, u"FromParent", seen) == ERROR_SUCCESS && seen == 4 ? 0 : 1;
    });
    EXPECT_EQ(Wait(child), 0);
    RegCloseKey(key);
}

TEST_F(RegistryProcesses, TwoProcessesWritingAtOnceLoseNothing)
{
    // At most 200 writes can fail in a child, which still fits in an eight-bit exit code.
    constexpr int kValuesEach = 200;
    StartGate gate;
    ASSERT_TRUE(gate.Ok());
    pid_t children[2];
    for (int p = 0; p < 2; ++p) {
        children[p] = Spawn([&gate, p] {
            gate.Pass();
            // The key is created after the gate, so the two processes also race to create it.
            HKEY key = CreateKey(kKeyPath);
            if (key == nullptr) {
                return 100;
            }
            int failures = 0;
            for (int i = 0; i < kValuesEach; ++i) {
                std::string text = "p";
                text += std::to_string(p);
                text += "-";
                text += std::to_string(i);
                std::u16string name = quenlor::ToUtf16(text);
                // The value repeats what the name says: "p1-37" holds 1037. The ranges 0 to 199
                // and 1000 to 1199 do not overlap, so a value stored under the wrong name is
                // noticed.
                failures += SetDword(key, name, static_cast<DWORD>(p * 1000 + i)) != ERROR_SUCCESS;
            }
            RegCloseKey(key);
            return failures;
        });
    }
    // Must come after both forks and before the first Wait, which would otherwise block on
    // children that are still waiting for the gate.
    gate.Open();
    EXPECT_EQ(Wait(children[0]), 0);
    EXPECT_EQ(Wait(children[1]), 0);

    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, kKeyPath, 0, KEY_READ, &key), ERROR_SUCCESS);
    std::set<std::u16string> names;
    for (DWORD i = 0;; ++i) {
        char16_t name[32];
        DWORD length = 32;
        DWORD value = 0;
        DWORD size = sizeof value;
        LONG result = RegEnumValueW(key, i, name, &length, nullptr, nullptr,
                                    reinterpret_cast<BYTE *>(&value), &size);
        if (result != ERROR_SUCCESS) {
            EXPECT_EQ(result, ERROR_NO_MORE_ITEMS);
            break;
        }
        std::string text = quenlor::ToUtf8(std::u16string(name, length));
        // In "p1-37" index 1 is the process digit, and the number starts at index 3.
        int p = text[1] - '0';
        int n = std::stoi(text.substr(3));
        EXPECT_EQ(value, static_cast<DWORD>(p * 1000 + n)) << text;
        names.insert(name);
    }
    RegCloseKey(key);
    // Counting distinct names means that one listed twice cannot hide one that was lost.
    EXPECT_EQ(names.size(), 2u * kValuesEach);
}

TEST_F(RegistryProcesses, ReadersNeverSeeAPartlyWrittenFile)
{
    HKEY key = CreateKey(kKeyPath);
    ASSERT_NE(key, nullptr);
    ASSERT_EQ(SetDword(key, u"Counter", 0), ERROR_SUCCESS);
    pid_t writer = Spawn([] {
        HKEY mine = CreateKey(kKeyPath);
        int failures = 0;
        // Counter only rises, which gives the reader an order to check, while each filler adds a
        // value so that the contents grow during the reads.
        for (DWORD i = 1; i <= 150; ++i) {
            failures += SetDword(mine, u"Counter", i) != ERROR_SUCCESS;
            failures +=
                SetDword(mine, quenlor::ToUtf16("filler" + std::to_string(i)), i) != ERROR_SUCCESS;
        }
        return failures;
    });
    int reads = 0;
    int failures = 0;
    DWORD last = 0;
    int status = 0;
    // WNOHANG gives 0 while the writer runs, so the parent reads for as long as there are writes.
    // The call that ends the loop also reaps the child, hence the direct use of status below.
    while (waitpid(writer, &status, WNOHANG) == 0) {
        DWORD value = 0;
        LONG result = QueryDword(kKeyPath, u"Counter", value);
        ++reads;
        // A smaller value than the last one means that older contents came back, for example 7
        // after 9. A failed read leaves value at 0, so the next comparison starts afresh and one
        // failure is not counted twice.
        if (result != ERROR_SUCCESS || value < last) {
            ++failures;
        }
        last = value;
    }
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(failures, 0) << "of " << reads << " reads";
    DWORD value = 0;
    ASSERT_EQ(QueryDword(kKeyPath, u"Counter", value), ERROR_SUCCESS);
    EXPECT_EQ(value, 150u);
    RegCloseKey(key);
}

TEST_F(RegistryProcesses, AWriterThatDiesBeforeItsRenameLeavesTheOldFileWhole)
{
    HKEY key = CreateKey(kKeyPath);
    ASSERT_NE(key, nullptr);
    ASSERT_EQ(SetDword(key, u"Value", 1), ERROR_SUCCESS);
    const std::string before = ReadFile(registry_.Path());

    constexpr int kDiedInside = 42;
    pid_t child = Spawn([] {
        // Installed in the child alone, so the parent's later write is not affected. The lambda
        // needs no return because _exit does not come back.
        quenlor::registry::SetBeforeReplaceHookForTesting([]() -> bool { _exit(kDiedInside); });
        HKEY mine = CreateKey(kKeyPath);
        SetDword(mine, u"Value", 2);
        return 0; // not reached while the hook ends the process
    });
    // Exit code 42 proves that the hook was reached; 0 would mean that the write went past it.
    ASSERT_EQ(Wait(child), kDiedInside);

    // The new contents were complete on disk, but never took the file's place.
    EXPECT_TRUE(std::filesystem::exists(registry_.Path() + ".tmp"));
    EXPECT_EQ(ReadFile(registry_.Path()), before);
    DWORD value = 0;
    ASSERT_EQ(QueryDword(kKeyPath, u"Value", value), ERROR_SUCCESS);
    EXPECT_EQ(value, 1u);

    // The next writer takes over the leftover temporary file.
    ASSERT_EQ(SetDword(key, u"Value", 3), ERROR_SUCCESS);
    EXPECT_FALSE(std::filesystem::exists(registry_.Path() + ".tmp"));
    ASSERT_EQ(QueryDword(kKeyPath, u"Value", value), ERROR_SUCCESS);
    EXPECT_EQ(value, 3u);
    RegCloseKey(key);
}

TEST_F(RegistryProcesses, AKeyDeletedByAnotherProcessIsSeenAsDeleted)
{
    HKEY key = CreateKey(u"Software\\Quenlor\\Doomed");
    ASSERT_NE(key, nullptr);
    ASSERT_EQ(SetDword(key, u"Value", 1), ERROR_SUCCESS);
    pid_t child = Spawn([] {
        return RegDeleteTreeW(HKEY_LOCAL_MACHINE, u"Software\\Quenlor\\Doomed") == ERROR_SUCCESS
                   ? 0
                   : 1;
    });
    ASSERT_EQ(Wait(child), 0);
    // The parent's handle outlives the key. Writing through it must neither bring the key back nor
    // report a bad handle, and closing it still succeeds.
    EXPECT_EQ(SetDword(key, u"Value", 2), ERROR_KEY_DELETED);
    EXPECT_EQ(RegQueryValueExW(key, u"Value", nullptr, nullptr, nullptr, nullptr),
              ERROR_KEY_DELETED);
    EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
}

} // namespace
