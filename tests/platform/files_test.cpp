#include "platform/files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace quenlor::platform {
namespace {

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
