/*
 * Checks, byte by byte, the streams that carry changed values and write results to advise sinks.
 * Items go into a ChangeSet under the tag lock, BuildStreamMedium runs the writer over a memory
 * file and yields a medium, and TakeBlock copies the bytes out and frees it; the tests then read
 * words at fixed offsets. A data stream is a 20-byte group header, one header per item of 12
 * bytes, or 20 with a timestamp, and then the values, each starting with a 24-byte record.
 */
#include "group/data_stream.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "common/olestr.h"
#include "tagdb/tag_lock.h"
#include "tests/fixtures/recording_sinks.h"

namespace quenlor {
namespace {

using testing::StreamDword;
using testing::StreamWord;

// The bytes of the block that `medium` carries; frees it.
std::vector<uint8_t> TakeBlock(STGMEDIUM &medium)
{
    EXPECT_EQ(medium.tymed, static_cast<DWORD>(TYMED_HGLOBAL));
    // With no release object the block belongs to the receiver, so ReleaseStgMedium below frees
    // the memory itself.
    EXPECT_EQ(medium.pUnkForRelease, nullptr);
    size_t size = GlobalSize(medium.hGlobal);
    const auto *data = static_cast<const uint8_t *>(GlobalLock(medium.hGlobal));
    // Copied while the block is locked; `data` points into it and is dead after the unlock and
    // release.
    std::vector<uint8_t> bytes(data, data + size);
    GlobalUnlock(medium.hGlobal);
    ReleaseStgMedium(&medium);
    return bytes;
}

// In `bytes`, the data stream of `changes` for group 77, transaction 0,
// without timestamps, built into a medium and taken from it.
void TakeDataStream(const ChangeSet &changes, std::vector<uint8_t> &bytes)
{
    STGMEDIUM medium{};
    // A fatal assertion needs a function that returns void, hence the output parameter. It ends
    // only this helper, so callers wrap the call in ASSERT_NO_FATAL_FAILURE.
    ASSERT_EQ(
        BuildStreamMedium(
            medium, [&](CMemFile &file) { return WriteDataStream(file, 77, 0, changes, false); }),
        S_OK);
    bytes = TakeBlock(medium);
}

// One tag with one item on it, ready for a stream. The item points at the tag beside it, so a
// copied rig would still refer to the tag of the first one.
struct StreamRig {
    StreamRig()
    {
        // The two halves differ, so a test can tell that the low half is written before the high
        // one.
        tag.timestamp.dwLowDateTime = 0x11223344;
        tag.timestamp.dwHighDateTime = 0x01D9AABB;
        item.tag = &tag;
        item.clientHandle = 0x51;
        item.quality = 0xC0;
    }
    std::vector<uint8_t> Build(bool withTime, DWORD transactionId = 0)
    {
        ChangeSet changes;
        {
            // The lock covers only the adding of the item; the stream is built after it is
            // released.
            platform::Lock hold(tagLock);
            changes.Add(item);
        }
        STGMEDIUM medium{};
        EXPECT_EQ(BuildStreamMedium(medium,
                                    [&](CMemFile &file) {
                                        return WriteDataStream(file, 77, transactionId, changes,
                                                               withTime);
                                    }),
                  S_OK);
        return TakeBlock(medium);
    }

    OModbusTag tag;
    OGroupItem item;
};

TEST(DataStream, TwoCharacterTextWithAndWithoutTimestamps)
{
    StreamRig rig;
    rig.item.value.vt = VT_BSTR;
    rig.item.value.bstrVal = SysAllocString(ToOle(u"ab"));
    rig.item.requestedType = VT_BSTR;
    struct Case {
        bool withTime;
        // Headers take 20 + 12 = 32 bytes, or 20 + 20 = 40 with a timestamp. The text adds a
        // 24-byte record, a 4-byte length and three 2-byte characters with the terminator, 34 in
        // all: 32 + 34 = 66 and 40 + 34 = 74.
        uint32_t valueOffset, size;
    } cases[] = {{false, 32, 66}, {true, 40, 74}};
    for (const Case &c : cases) {
        std::vector<uint8_t> s = rig.Build(c.withTime, 9);
        ASSERT_EQ(s.size(), c.size);
        EXPECT_EQ(StreamDword(s, 0), c.size);
        EXPECT_EQ(StreamDword(s, 4), 1u);
        EXPECT_EQ(StreamDword(s, 8), 77u);
        EXPECT_EQ(StreamDword(s, 12), 9u);
        EXPECT_EQ(StreamDword(s, 16), 0u);
        EXPECT_EQ(StreamDword(s, 20), 0x51u);
        EXPECT_EQ(StreamDword(s, 24), c.valueOffset);
        EXPECT_EQ(StreamWord(s, 28), 0xC0);
        EXPECT_EQ(StreamWord(s, 30), 0);
        if (c.withTime) {
            EXPECT_EQ(StreamDword(s, 32), 0x11223344u);
            EXPECT_EQ(StreamDword(s, 36), 0x01D9AABBu);
        }
        const size_t v = c.valueOffset;
        EXPECT_EQ(StreamWord(s, v), VT_BSTR);
        // Counts the two characters without the terminator, although the terminator is written
        // after them.
        EXPECT_EQ(StreamDword(s, v + 24), 4u); // byte length
        EXPECT_EQ(StreamWord(s, v + 28), u'a');
        EXPECT_EQ(StreamWord(s, v + 30), u'b');
        EXPECT_EQ(StreamWord(s, v + 32), 0);
    }
}

TEST(DataStream, ValuesFollowTheHeadersInOrderWithoutGaps)
{
    OModbusTag tag;
    OGroupItem first, second;
    first.tag = second.tag = &tag;
    first.clientHandle = 1;
    second.clientHandle = 2;
    first.value.vt = VT_BSTR;
    first.value.bstrVal = SysAllocString(ToOle(u"xyz"));
    first.requestedType = VT_BSTR;
    second.value.vt = VT_I2;
    second.value.iVal = -3;
    second.requestedType = VT_R8; // converted on the way out
    ChangeSet changes;
    {
        platform::Lock hold(tagLock);
        changes.Add(first);
        changes.Add(second);
    }
    std::vector<uint8_t> s;
    ASSERT_NO_FATAL_FAILURE(TakeDataStream(changes, s));
    // The first value starts at 20 + 24 = 44. It takes 24 for the record, 4 for the length, 6 for
    // "xyz" and 2 for the terminator, so the second starts at 80 and the stream ends at 104. Item
    // headers start at 20 and 32, each with its value offset 4 bytes in.
    const uint32_t firstValue = 20 + 2 * 12;
    const uint32_t secondValue = firstValue + 24 + 4 + 6 + 2;
    EXPECT_EQ(StreamDword(s, 24), firstValue);
    EXPECT_EQ(StreamDword(s, 36), secondValue);
    EXPECT_EQ(StreamDword(s, 0), secondValue + 24);
    EXPECT_EQ(StreamWord(s, secondValue), VT_R8);
    double value = 0;
    // The number sits 8 bytes into the record. It is copied out because the vector's bytes need
    // not be aligned for a double.
    std::memcpy(&value, &s.at(secondValue + 8), sizeof(value));
    EXPECT_EQ(value, -3.0);
}

TEST(DataStream, AnArrayValueCarriesItsDescriptorAndElements)
{
    OModbusTag tag;
    OGroupItem item;
    item.tag = &tag;
    item.value.vt = VT_ARRAY | VT_R8;
    item.value.parray = SafeArrayCreateVector(VT_R8, 0, 3);
    item.requestedType = VT_ARRAY | VT_R8;
    double *elements = nullptr;
    ASSERT_EQ(SafeArrayAccessData(item.value.parray, reinterpret_cast<void **>(&elements)), S_OK);
    elements[0] = 1.5;
    elements[2] = -2.0;
    SafeArrayUnaccessData(item.value.parray);
    ChangeSet changes;
    {
        platform::Lock hold(tagLock);
        changes.Add(item);
    }
    std::vector<uint8_t> s;
    ASSERT_NO_FATAL_FAILURE(TakeDataStream(changes, s));
    // The value record starts at 32, so the descriptor follows at 56. With 32 bytes of descriptor
    // and three 8-byte elements the stream is 112 long, and the third element lies at 56 + 32 + 16
    // = 104.
    const size_t descriptor = 32 + 24;
    ASSERT_EQ(s.size(), descriptor + 32 + 3 * 8);
    EXPECT_EQ(StreamWord(s, descriptor), 1);        // cDims
    EXPECT_EQ(StreamDword(s, descriptor + 4), 8u);  // cbElements
    EXPECT_EQ(StreamDword(s, descriptor + 24), 3u); // cElements
    double last = 0;
    std::memcpy(&last, &s.at(descriptor + 32 + 16), sizeof(last));
    EXPECT_EQ(last, -2.0);
}

TEST(DataStream, AnUnconvertibleValueIsAnEmptyRecordOfBadQuality)
{
    StreamRig rig;
    rig.item.value.vt = VT_BSTR;
    rig.item.value.bstrVal = SysAllocString(ToOle(u"abc"));
    rig.item.requestedType = VT_I2;
    std::vector<uint8_t> s = rig.Build(false);
    // The text "abc" is no number, so only the bare 24-byte record goes out, with no text behind
    // it: 56 bytes. The item keeps its header, and its quality turns from 0xC0 to 0x00.
    ASSERT_EQ(s.size(), 20u + 12 + 24);
    EXPECT_EQ(StreamWord(s, 28), 0x00);
    EXPECT_EQ(StreamWord(s, 32), VT_EMPTY);
}

TEST(DataStream, NoItemsGiveTheGroupHeaderAlone)
{
    ChangeSet none;
    for (bool withTime : {false, true}) {
        STGMEDIUM medium{};
        ASSERT_EQ(BuildStreamMedium(
                      medium,
                      [&](CMemFile &file) { return WriteDataStream(file, 5, 0, none, withTime); }),
                  S_OK);
        std::vector<uint8_t> s = TakeBlock(medium);
        // Timestamps belong to the item headers, so without items both forms are the same 20
        // bytes.
        ASSERT_EQ(s.size(), 20u);
        EXPECT_EQ(StreamDword(s, 0), 20u);
        EXPECT_EQ(StreamDword(s, 4), 0u);
    }
}

TEST(WriteCompleteStream, ThreeItemsMakeFortyBytes)
{
    std::vector<OPCHANDLE> handles{10, 11, 12};
    std::vector<HRESULT> errors{S_OK, OPC_E_BADRIGHTS, S_OK};
    STGMEDIUM medium{};
    ASSERT_EQ(BuildStreamMedium(medium,
                                [&](CMemFile &file) {
                                    return WriteWriteCompleteStream(file, 77, 3, handles, errors);
                                }),
              S_OK);
    std::vector<uint8_t> s = TakeBlock(medium);
    // A 16-byte header and 8 bytes for each item, a client handle and then its result: 16 + 3 * 8
    // = 40. The item count and the transaction ID are both 3 here, so offsets 0 and 8 read alike.
    ASSERT_EQ(s.size(), 40u);
    EXPECT_EQ(StreamDword(s, 0), 3u);
    EXPECT_EQ(StreamDword(s, 4), 77u);
    EXPECT_EQ(StreamDword(s, 8), 3u);
    // Stays 0 although one of the items failed; that failure shows only in the item's own entry.
    EXPECT_EQ(StreamDword(s, 12), 0u);
    EXPECT_EQ(StreamDword(s, 16 + 8), 11u);
    EXPECT_EQ(StreamDword(s, 16 + 12), static_cast<uint32_t>(OPC_E_BADRIGHTS));
    EXPECT_EQ(StreamDword(s, 32), 12u);
}

} // namespace
} // namespace quenlor
