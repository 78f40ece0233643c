#include "platform/files.h"

#include <errno.h>
#include <sys/stat.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/posix/file_syscalls.h"

namespace quenlor::platform {
namespace {

namespace fs = std::filesystem;

// What the injected calls do to one WriteWholeFile.
struct Faults {
    size_t writeLimit = 0;  // at most this many bytes a write (0: no limit)
    int interruptions = 0;  // writes that fail with EINTR first
    size_t diskRoom = 0;    // bytes the disk takes before ENOSPC (0: no limit)
    int zeroWrites = 0;     // writes that return 0 (no progress)
    int fsyncError = 0;     // errno of a failing fsync
    int renameError = 0;    // errno of a failing rename
};

Faults faults;
size_t written = 0;

ssize_t FaultyWrite(int fd, const void *data, size_t size)
{
    if (faults.interruptions > 0) {
        --faults.interruptions;
        errno = EINTR;
        return -1;
    }
    if (faults.zeroWrites > 0) {
        --faults.zeroWrites;
        return 0;
    }
    if (faults.writeLimit != 0) {
        size = std::min(size, faults.writeLimit);
    }
    if (faults.diskRoom != 0) {
        if (written >= faults.diskRoom) {
            errno = ENOSPC;
            return -1;
        }
        size = std::min(size, faults.diskRoom - written);
    }
    ssize_t n = posix::FileSyscallSeam().System().write(fd, data, size);
    if (n > 0) {
        written += static_cast<size_t>(n);
    }
    return n;
}

int FaultyFsync(int fd)
{
    if (faults.fsyncError != 0) {
        errno = faults.fsyncError;
        return -1;
    }
    return posix::FileSyscallSeam().System().fsync(fd);
}

int FaultyRename(const char *from, const char *to)
{
    if (faults.renameError != 0) {
        errno = faults.renameError;
        return -1;
    }
    return posix::FileSyscallSeam().System().rename(from, to);
}

struct WriteCase {
    const char *name;
    Faults faults;
    bool replaced;       // the new bytes took the old file's place
    const char *reason;  // what the error says when it did not
};

void PrintTo(const WriteCase &c, std::ostream *out)
{
    *out << c.name;
}

class FaultyWriteTest : public ::testing::TestWithParam<WriteCase> {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/quenlor-files-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir = pattern;
        target = dir / "settings.reg";
        std::ofstream(target, std::ios::binary) << "old contents";
        faults = GetParam().faults;
        written = 0;
        table = posix::FileSyscallSeam().System();
        table.write = FaultyWrite;
        table.fsync = FaultyFsync;
        table.rename = FaultyRename;
        posix::FileSyscallSeam().Install(&table);
    }
    void TearDown() override
    {
        posix::FileSyscallSeam().Install(nullptr);
        fs::remove_all(dir);
    }

    std::string Contents() const
    {
        std::ifstream in(target, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    std::vector<std::string> Names() const
    {
        std::vector<std::string> names;
        for (const auto &entry : fs::directory_iterator(dir)) {
            names.push_back(entry.path().filename().string());
        }
        return names;
    }

    fs::path dir;
    fs::path target;
    posix::FileSyscalls table{};
};

TEST_P(FaultyWriteTest, ReplacesTheFileWholeOrLeavesItAndNoRemnant)
{
    const WriteCase &c = GetParam();
    // Large enough to take several writes of the limited kinds.
    std::string text(100000, 'x');
    for (size_t i = 0; i < text.size(); ++i) {
        text[i] = static_cast<char>('a' + i % 26);
    }
    std::vector<uint8_t> bytes(text.begin(), text.end());
    std::string error;

    bool ok = WriteWholeFile(target.string(), bytes, error);

    EXPECT_EQ(ok, c.replaced) << error;
    EXPECT_EQ(Contents(), c.replaced ? text : std::string("old contents"));
    EXPECT_EQ(Names(), std::vector<std::string>{"settings.reg"});
    if (c.replaced) {
        EXPECT_EQ(error, "");
    } else {
        EXPECT_EQ(error, "cannot write " + target.string() + ": " + c.reason);
    }
}

const WriteCase kWriteCases[] = {
    {"NoFault", {}, true, ""},
    {"ShortWrites", {.writeLimit = 7}, true, ""},
    {"InterruptedWrites", {.interruptions = 3}, true, ""},
    {"InterruptedShortWrites", {.writeLimit = 4096, .interruptions = 2}, true, ""},
    {"FullDisk", {.diskRoom = 5000}, false, "No space left on device"},
    {"FullDiskAfterShortWrites", {.writeLimit = 1000, .diskRoom = 4500}, false,
     "No space left on device"},
    {"WriteWithoutProgress", {.zeroWrites = 1}, false, "Input/output error"},
    {"FailedFlush", {.fsyncError = EIO}, false, "Input/output error"},
    {"FailedRename", {.renameError = EXDEV}, false, "Invalid cross-device link"},
    {"RenameRefused", {.renameError = EACCES}, false, "Permission denied"},
};

INSTANTIATE_TEST_SUITE_P(WriteWholeFile, FaultyWriteTest, ::testing::ValuesIn(kWriteCases),
                         [](const ::testing::TestParamInfo<WriteCase> &info) {
                             return std::string(info.param.name);
                         });

class WriteWholeFileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/quenlor-files-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder_ = pattern;
        saved_ = umask(022);
    }
    void TearDown() override
    {
        umask(saved_);
        std::filesystem::remove_all(folder_);
    }

    mode_t ModeOf(const std::string &path)
    {
        struct stat st {};
        EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
        return st.st_mode & 07777;
    }
    size_t FilesInFolder()
    {
        return static_cast<size_t>(std::distance(std::filesystem::directory_iterator(folder_),
                                                 std::filesystem::directory_iterator()));
    }

    std::string folder_;
    mode_t saved_ = 022;
};

TEST_F(WriteWholeFileTest, ANewFileHasTheModeOfAnyNewFileAndAReplacedOneKeepsItsOwn)
{
    const std::vector<uint8_t> bytes{1, 2, 3};
    std::string error;
    struct Case {
        mode_t umask;
        mode_t expected;
    } cases[] = {{022, 0644}, {027, 0640}, {077, 0600}, {0, 0666}};
    int n = 0;
    for (const Case &c : cases) {
        const std::string path = folder_ + "/new" + std::to_string(n++);
        umask(c.umask);
        ASSERT_TRUE(WriteWholeFile(path, bytes, error)) << error;
        EXPECT_EQ(ModeOf(path), c.expected) << std::oct << c.umask;
    }

    // Replaced: the old mode exactly, whatever the umask, and the new bytes.
    const std::string path = folder_ + "/kept";
    ASSERT_TRUE(WriteWholeFile(path, bytes, error)) << error;
    ASSERT_EQ(chmod(path.c_str(), 0604), 0);
    umask(077);
    ASSERT_TRUE(WriteWholeFile(path, {9, 8}, error)) << error;
    EXPECT_EQ(ModeOf(path), 0604u);
    std::ifstream in(path, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), std::string("\x09\x08"));
    EXPECT_EQ(FilesInFolder(), 5u) << "no temporary file stays behind";
}

TEST_F(WriteWholeFileTest, ATargetThatIsNoRegularFileIsRefused)
{
    std::string error;
    EXPECT_FALSE(WriteWholeFile(folder_, {1}, error));
    EXPECT_NE(error.find("not a regular file"), std::string::npos) << error;
    EXPECT_FALSE(WriteWholeFile(folder_ + "/missing/file", {1}, error));
    EXPECT_NE(error.find("cannot write"), std::string::npos) << error;
}


} // namespace
} // namespace quenlor::platform
