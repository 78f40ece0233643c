#include "group/shared_file.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace quenlor {
namespace {

TEST(SharedFile, HandsOverOneBlockHoldingWhatWasWritten)
{
    HLOCAL block = nullptr;
    {
        CMySharedFile file(0, 4096);
        const uint8_t bytes[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
        ASSERT_TRUE(file.Write(bytes, sizeof bytes));
        EXPECT_EQ(file.GetLength(), 16u);
        block = file.DetachBlock();
        ASSERT_NE(block, nullptr);
        EXPECT_EQ(file.GetLength(), 0u);
        EXPECT_EQ(file.DetachBlock(), nullptr);
        EXPECT_GE(LocalSize(block), 16u);
        EXPECT_EQ(std::memcmp(block, bytes, sizeof bytes), 0);
    }
    // The file is gone; the block is the receiver's, still valid.
    EXPECT_EQ(static_cast<uint8_t *>(block)[15], 16);
    LocalFree(block);
}

TEST(SharedFile, GrowsAcrossBlocksAndKeepsTheData)
{
    CMySharedFile file(0, 4096);
    std::vector<uint8_t> data(10000);
    for (size_t i = 0; i < data.size(); ++i) {
        data[i] = static_cast<uint8_t>(i * 7);
    }
    ASSERT_TRUE(file.Write(data.data(), 3000));
    ASSERT_TRUE(file.Write(data.data() + 3000, 7000));
    EXPECT_EQ(file.GetLength(), 10000u);
    EXPECT_EQ(file.Seek(0, CMemFile::SeekFrom::Begin), 0);
    std::vector<uint8_t> back(10000);
    EXPECT_EQ(file.Read(back.data(), back.size()), 10000u);
    EXPECT_EQ(back, data);
    HLOCAL block = file.DetachBlock();
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(LocalSize(block), 12288u); // three steps of the grow size
    EXPECT_EQ(std::memcmp(block, data.data(), data.size()), 0);
    LocalFree(block);
}

TEST(SharedFile, FreesItsBlockWhenNeverDetached)
{
    // The leak checker of the sanitizer build fails this test if the
    // destructor does not give the block back.
    CMySharedFile file(0, 64);
    const char text[] = "never detached";
    ASSERT_TRUE(file.Write(text, sizeof text));
    EXPECT_EQ(file.Seek(-3, CMemFile::SeekFrom::End), static_cast<int64_t>(sizeof text - 3));
    EXPECT_EQ(file.Seek(-100, CMemFile::SeekFrom::Current), -1);
}

} // namespace
} // namespace quenlor
