#include "group/change_detection.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>

#include "group/update_timing.h"
#include "tagdb/tag_lock.h"
#include "tests/fixtures/test_values.h"

namespace quenlor {
namespace {

using testing::MakeI2;
using testing::MakeR4;
using testing::MakeR8;

// An item whose last delivered value is `last`, on a tag with analog
// scaling 0..100 unless `analog` is false.
struct Pair {
    explicit Pair(const VARIANT &last, bool analog = true)
    {
        if (analog) {
            tag.analog = 1;
            tag.analogData = std::make_unique<OAnalogData>();
            tag.analogData->euLow = 0;
            tag.analogData->euHigh = 100;
        }
        // Item and tag start with the same quality, so a poll with the default quality can differ
        // in value only.
        VariantCopy(&item.value, &last);
        item.quality = 0xC0;
        tag.quality = 0xC0;
        item.tag = &tag;
    }
    bool Poll(const VARIANT &now, float deadband, uint16_t quality = 0xC0)
    {
        platform::Lock hold(tagLock);
        VariantClear(&tag.value);
        VariantCopy(&tag.value, &now);
        tag.quality = quality;
        // Reset first, so that the flag afterwards reflects this poll alone and can be compared
        // with the returned result.
        item.changed = false;
        bool marked = DetectChange(item, tag, deadband);
        EXPECT_EQ(item.changed, marked);
        return marked;
    }

    OModbusTag tag;
    OGroupItem item;
};

TEST(UpdateTiming, WaitsTheRestOfThePeriodOrAWholeRate)
{
    struct Case {
        uint32_t t0, t1;
        DWORD rate, wait;
    } cases[] = {
        {1000, 1300, 1000, 700},                // a short cycle
        {1000, 1000, 1000, 1000},               // no time at all
        {1000, 2000, 1000, 0},                  // exactly the rate
        {1000, 2500, 1000, 1000},               // longer than the rate
        {0xFFFFFF00u, 0x00000064u, 1000, 1000}, // the counter wrapped
        {5, 15, 10, 0},
    };
    for (const Case &c : cases) {
        UpdateSchedule first;
        EXPECT_EQ(first.WaitAfter(c.t0, c.t1, c.rate), c.wait)
            << c.t0 << " " << c.t1 << " " << c.rate;
    }
}

TEST(UpdateTiming, AWakeThatCameLateShortensTheNextWait)
{
    // One schedule at 50 ms through a run of cycles: each line is when the
    // cycle began and ended and the wait that follows it.
    struct Step {
        uint32_t t0, t1;
        DWORD wait;
    } steps[] = {
        {1000, 1010, 40}, // due at 1050
        {1053, 1060, 40}, // woke 3 ms late: still due at 1100
        {1100, 1105, 45}, // on time
        {1150, 1260, 50}, // longer than the rate: a whole rate, due at 1310
        {1312, 1315, 45}, // due at 1360
        {1470, 1475, 45}, // woke over a rate late: counted from 1470
        {1520, 1570, 0},  // exactly the rate
        {1570, 1571, 49},
    };
    UpdateSchedule schedule;
    for (const Step &s : steps) {
        EXPECT_EQ(schedule.WaitAfter(s.t0, s.t1, 50), s.wait) << s.t0;
    }
}

TEST(UpdateTiming, CyclesKeepTheirRateOnAverageWhateverTheWakeLateness)
{
    // Ten minutes at 50 ms with a thread that wakes up to 7 ms late and
    // cycles that take up to 20 ms, across the wrap of the tick counter.
    UpdateSchedule schedule;
    uint32_t seed = 12345;
    auto next = [&seed](uint32_t bound) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 16) % bound;
    };
    const uint32_t begin = 0xFFFF0000u;
    uint32_t now = begin;
    int cycles = 0;
    while (now - begin < 600000u) {
        const uint32_t t0 = now;
        const uint32_t t1 = t0 + next(21);
        ++cycles;
        now = t1 + schedule.WaitAfter(t0, t1, 50) + next(8);
    }
    EXPECT_GE(cycles, 11999); // 12000 periods, the last one possibly cut short
    EXPECT_LE(cycles, 12001);
}

TEST(ChangeDetection, DeadbandZeroMarksEveryPollEvenUnchanged)
{
    Pair pair(MakeR8(50));
    EXPECT_TRUE(pair.Poll(MakeR8(50), 0.0f));
    EXPECT_TRUE(pair.Poll(MakeR8(50), 0.0f));
}

TEST(ChangeDetection, DeadbandOfTenPercentOnTheSpanOfAHundred)
{
    // Band 10 around the last delivered value 50.
    struct Case {
        double now;
        bool delivered;
    } cases[] = {{55, false},
                 {60, false},
                 {40, false},
                 {60.5, true},
                 {39.5, true},
                 {std::numeric_limits<double>::quiet_NaN(), true},
                 {std::numeric_limits<double>::infinity(), true}};
    // A new Pair for each case keeps the cached value at 50. The band is 10% of 100 - 0, and its
    // edge is inside: 60 is held back, 60.5 delivered.
    for (const Case &c : cases) {
        Pair pair(MakeR8(50));
        EXPECT_EQ(pair.Poll(MakeR8(c.now), 10.0f), c.delivered) << c.now;
        double cached = pair.item.value.dblVal;
        if (c.delivered) {
            // NaN does not compare equal even to itself, so it needs its own check.
            EXPECT_TRUE(std::isnan(c.now) ? std::isnan(cached) : cached == c.now);
        } else {
            EXPECT_EQ(cached, 50.0);
        }
    }
}

TEST(ChangeDetection, BandIsMeasuredFromTheValueLastDelivered)
{
    Pair pair(MakeR8(50));
    EXPECT_FALSE(pair.Poll(MakeR8(55), 10.0f));
    EXPECT_FALSE(pair.Poll(MakeR8(59), 10.0f));
    // 61 is 11 from 50, though only 2 from the previous poll.
    EXPECT_TRUE(pair.Poll(MakeR8(61), 10.0f));
    // The delivery moved the centre to 61, so 70 is only 9 away, though it is 20 from the original
    // 50.
    EXPECT_FALSE(pair.Poll(MakeR8(70), 10.0f));
}

TEST(ChangeDetection, SinglePrecisionAnalogValuesUseTheSameBand)
{
    Pair pair(MakeR4(50.0f));
    EXPECT_FALSE(pair.Poll(MakeR4(59.0f), 10.0f));
    EXPECT_TRUE(pair.Poll(MakeR4(61.0f), 10.0f));
}

TEST(ChangeDetection, AQualityChangeIsDeliveredWithTheCachedValue)
{
    Pair pair(MakeR8(50));
    // 55 lies within the band, so the quality alone causes the delivery, and the new value is not
    // taken over.
    EXPECT_TRUE(pair.Poll(MakeR8(55), 10.0f, 0x18));
    EXPECT_EQ(pair.item.quality, 0x18);
    EXPECT_EQ(pair.item.value.dblVal, 50.0);
}

TEST(ChangeDetection, OtherItemsAreDeliveredAtEveryPollDespiteADeadband)
{
    Pair notAnalog(MakeR8(50), false);
    EXPECT_TRUE(notAnalog.Poll(MakeR8(50), 10.0f));
    // This item has analog data, but its integer type keeps the deadband from applying.
    Pair integer(MakeI2(50));
    EXPECT_TRUE(integer.Poll(MakeI2(50), 10.0f));
    // A new item's cached value is empty: its first poll is delivered.
    VARIANT empty;
    VariantInit(&empty);
    Pair fresh(empty);
    EXPECT_TRUE(fresh.Poll(MakeR8(50), 10.0f));
    EXPECT_EQ(fresh.item.value.vt, VT_R8);
}

} // namespace
} // namespace quenlor
