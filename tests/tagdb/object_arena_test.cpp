#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "tagdb/doc.h"
#include "tagdb/object_arena.h"
#include "tests/tagdb/tree_helpers.h"

namespace quenlor::testing {
namespace {

std::vector<uint8_t> ImageWithTags(int count)
{
    CDoc doc;
    AddPort(doc, u"COM1");
    ODevice &device = AddDevice(doc, u"Line1");
    for (int i = 0; i < count; ++i) {
        AddModbusTag(device, u"Tag" + ToUtf16(std::to_string(i)), VT_BSTR);
    }
    std::vector<uint8_t> bytes;
    EXPECT_TRUE(doc.WriteArchive(bytes));
    return bytes;
}

TEST(ObjectArena, ABlockOutlivesItsArenaUntilItsLastObjectIsDeleted)
{
    size_t before = ObjectArena::LiveBlocks();
    std::unique_ptr<OTag> first;
    std::unique_ptr<OTag> second;
    {
        ObjectArena arena;
        FILETIME madeAt{7, 0};
        first.reset(new (arena) OModbusTag(madeAt, arena));
        second.reset(new (arena) OModbusTag(madeAt, arena));
        EXPECT_EQ(ObjectArena::LiveBlocks(), before + 1);
        // Deleting while the arena still fills the block keeps the block.
        first.reset();
        EXPECT_EQ(ObjectArena::LiveBlocks(), before + 1);
    }
    EXPECT_EQ(ObjectArena::LiveBlocks(), before + 1);
    EXPECT_EQ(second->timestamp.dwLowDateTime, 7u);
    EXPECT_EQ(second->analogData->euHigh, 10.0);
    second.reset();
    EXPECT_EQ(ObjectArena::LiveBlocks(), before);
}

TEST(ObjectArena, AnArenaWhoseObjectsAreAllGoneFreesItsBlockOnLeaving)
{
    size_t before = ObjectArena::LiveBlocks();
    {
        ObjectArena arena;
        delete new (arena) OAnalogData;
        EXPECT_EQ(ObjectArena::LiveBlocks(), before + 1);
    }
    EXPECT_EQ(ObjectArena::LiveBlocks(), before);
}

TEST(ObjectArena, ObjectsMadeOutsideTheLoaderTakeNoBlock)
{
    size_t before = ObjectArena::LiveBlocks();
    auto tag = std::make_unique<OModbusTag>();
    EXPECT_EQ(ObjectArena::LiveBlocks(), before);
    tag->analogData = std::make_unique<OAnalogData>();
    tag.reset();
    EXPECT_EQ(ObjectArena::LiveBlocks(), before);
}

// The alignment of the platform's heap: two pointers, as glibc's malloc and
// the Windows heap give it (16 bytes on 64-bit hosts, 8 on 32-bit Windows,
// whose heap is coarser than the compiler's default new alignment of 16).
constexpr uintptr_t kHeapAlignment = 2 * sizeof(void *);

TEST(ObjectArena, ObjectsAreAlignedAsTheHeapAlignsThem)
{
    ObjectArena arena;
    std::vector<std::unique_ptr<OAnalogData>> records;
    for (int i = 0; i < 2000; ++i) {
        records.emplace_back(new (arena) OAnalogData);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(records.back().get()) % kHeapAlignment, 0u);
    }
    auto alone = std::make_unique<OModbusTag>();
    EXPECT_EQ(reinterpret_cast<uintptr_t>(alone.get()) % kHeapAlignment, 0u);
}

TEST(ObjectArena, DestroyingALoadedDocumentReturnsEveryBlock)
{
    std::vector<uint8_t> bytes = ImageWithTags(3000);
    size_t before = ObjectArena::LiveBlocks();
    {
        CDoc doc;
        ASSERT_TRUE(doc.ReadArchive(bytes));
        ASSERT_EQ(doc.root.subgroups[0]->tags.size(), 3000u);
        // 3000 tags with their records need several blocks.
        EXPECT_GT(ObjectArena::LiveBlocks(), before + 4);
    }
    EXPECT_EQ(ObjectArena::LiveBlocks(), before);
}

TEST(ObjectArena, ATagTakenFromALoadedDocumentOutlivesIt)
{
    std::vector<uint8_t> bytes = ImageWithTags(10);
    size_t before = ObjectArena::LiveBlocks();
    std::unique_ptr<OTag> kept;
    {
        CDoc doc;
        ASSERT_TRUE(doc.ReadArchive(bytes));
        kept = doc.root.subgroups[0]->tags.release(4);
    }
    EXPECT_EQ(ObjectArena::LiveBlocks(), before + 1);
    EXPECT_EQ(kept->name, u"Tag4");
    EXPECT_EQ(kept->value.vt, VT_BSTR);
    kept.reset();
    EXPECT_EQ(ObjectArena::LiveBlocks(), before);
}

TEST(ObjectArena, AFailedLoadReturnsTheBlocksOfWhatItDropped)
{
    std::vector<uint8_t> bytes = ImageWithTags(500);
    size_t before = ObjectArena::LiveBlocks();
    {
        CDoc doc;
        // Cut inside the last tag: the device and every tag are dropped.
        EXPECT_FALSE(doc.ReadArchive(std::span(bytes.data(), bytes.size() - 20)));
        EXPECT_TRUE(doc.root.subgroups.empty());
        EXPECT_EQ(ObjectArena::LiveBlocks(), before);
    }
    EXPECT_EQ(ObjectArena::LiveBlocks(), before);
}

} // namespace
} // namespace quenlor::testing
