// A slave that answers late, by less than, about as much as and more than
// the device's timeout: the drain after the failed exchange keeps its late
// answer from being taken for the answer to the next request of the same
// shape, and the exchange after the line is quiet again is right.
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/com_api.h"
#include "modbus/write.h"
#include "tests/modbus/rig.h"

namespace quenlor {
namespace {

using testing::ModbusSlave;

constexpr uint32_t kTimeoutMs = 60;

enum class Shape { ReadOne, ReadMany, WriteOne, WriteMany };

struct LateCase {
    const char *what;
    Shape shape;
    int lateMs;
};

class LateAnswerTest : public testing::SlaveTest, public ::testing::WithParamInterface<LateCase> {
protected:
    void SetUp() override
    {
        SlaveTest::SetUp();
        model.device.params.timeout = kTimeoutMs;
        // Two tags of each shape, each read by a request of its own.
        one[0] = &model.Add(kRegOutput, 0, 1, VT_I2);
        one[1] = &model.Add(kRegOutput, 100, 1, VT_I2);
        many[0] = &model.Add(kRegOutput, 200, 2, VT_I4);
        many[1] = &model.Add(kRegOutput, 300, 2, VT_I4);
        ResetRegisters();
    }

    void ResetRegisters()
    {
        slave.SetHolding(0, 111);
        slave.SetHolding(100, 222);
        SetPair(200, 0x00010002);
        SetPair(300, 0x00030004);
    }

    void SetPair(int address, uint32_t value)
    {
        slave.SetHolding(address, static_cast<uint16_t>(value & 0xFFFF));
        slave.SetHolding(address + 1, static_cast<uint16_t>(value >> 16));
    }

    // Every tag that is good holds its own register's value.
    void ExpectNoForeignValue(const char *when)
    {
        platform::Lock held(tagLock);
        const int16_t ones[2] = {111, 222};
        const int32_t manys[2] = {0x00010002, 0x00030004};
        for (int i = 0; i < 2; ++i) {
            if (one[i]->quality == kQualityGood) {
                EXPECT_EQ(one[i]->value.iVal, ones[i]) << when << ": one-register tag " << i;
            }
            if (many[i]->quality == kQualityGood) {
                EXPECT_EQ(many[i]->value.lVal, manys[i]) << when << ": two-register tag " << i;
            }
        }
    }

    bool Write(OModbusTag &tag, int32_t value)
    {
        platform::Lock held(tagLock);
        VariantClear(&tag.value);
        tag.value.vt = tag.dataType;
        if (tag.dataType == VT_I4) {
            tag.value.lVal = value;
        } else {
            tag.value.iVal = static_cast<SHORT>(value);
        }
        return WriteTag(model.device, tag);
    }

    OModbusTag *one[2] = {};
    OModbusTag *many[2] = {};
};

TEST_P(LateAnswerTest, NoLateAnswerIsTakenForTheNextRequestAndTheNextIsRight)
{
    const LateCase &c = GetParam();
    const bool reads = c.shape == Shape::ReadOne || c.shape == Shape::ReadMany;
    OModbusTag **pair = c.shape == Shape::ReadOne || c.shape == Shape::WriteOne ? one : many;
    if (reads) {
        // The first of the pair's two requests is late; the second, of the
        // same shape, follows it.
        for (int i = 0; i < (c.shape == Shape::ReadOne ? 0 : 2); ++i) {
            slave.QueueFault({});
        }
        slave.QueueFault({ModbusSlave::Fault::Late, c.lateMs});
        Poll();
        ExpectNoForeignValue("the late poll");
        {
            platform::Lock held(tagLock);
            if (c.lateMs < static_cast<int>(kTimeoutMs) / 2) {
                EXPECT_EQ(pair[0]->quality, kQualityGood);
            }
            if (c.lateMs > static_cast<int>(kTimeoutMs) * 3 / 2) {
                EXPECT_EQ(pair[0]->quality, kQualityCommFailure);
            }
            EXPECT_EQ(pair[1]->quality, kQualityGood) << "the request after the late one";
        }
    } else {
        slave.QueueFault({ModbusSlave::Fault::Late, c.lateMs});
        const bool confirmed = Write(*pair[0], 7);
        if (c.lateMs < static_cast<int>(kTimeoutMs) / 2) {
            EXPECT_TRUE(confirmed);
        }
        if (c.lateMs > static_cast<int>(kTimeoutMs) * 3 / 2) {
            EXPECT_FALSE(confirmed);
        }
        // A write of the same shape right after: confirmed by its own echo.
        EXPECT_TRUE(Write(*pair[1], 9)) << "the write after the late one";
        if (pair == one) {
            EXPECT_EQ(slave.Holding(100), 9);
        } else {
            EXPECT_EQ(slave.Holding(300), 9);
        }
        ResetRegisters();
    }
    // The line is quiet again: a whole poll is right.
    Poll();
    ExpectNoForeignValue("the poll after");
    platform::Lock held(tagLock);
    for (OModbusTag *tag : {one[0], one[1], many[0], many[1]}) {
        EXPECT_EQ(tag->quality, kQualityGood);
    }
}

void PrintTo(const LateCase &c, std::ostream *os)
{
    *os << c.what;
}

const LateCase kLateCases[] = {
    {"ReadOneLessThanTheTimeout", Shape::ReadOne, 20},
    {"ReadOneAboutTheTimeout", Shape::ReadOne, 60},
    {"ReadOneMoreThanTheTimeout", Shape::ReadOne, 100},
    {"ReadManyLessThanTheTimeout", Shape::ReadMany, 20},
    {"ReadManyAboutTheTimeout", Shape::ReadMany, 60},
    {"ReadManyMoreThanTheTimeout", Shape::ReadMany, 100},
    {"WriteOneLessThanTheTimeout", Shape::WriteOne, 20},
    {"WriteOneAboutTheTimeout", Shape::WriteOne, 60},
    {"WriteOneMoreThanTheTimeout", Shape::WriteOne, 100},
    {"WriteManyLessThanTheTimeout", Shape::WriteMany, 20},
    {"WriteManyAboutTheTimeout", Shape::WriteMany, 60},
    {"WriteManyMoreThanTheTimeout", Shape::WriteMany, 100},
};

INSTANTIATE_TEST_SUITE_P(Table, LateAnswerTest, ::testing::ValuesIn(kLateCases),
                         [](const auto &info) { return std::string(info.param.what); });

// The drain is counted: one late answer, one failed exchange, and the
// requests the slave received are the ones the device's record counts.
TEST_F(LateAnswerTest, TheDiscardedAnswerIsCountedAsLate)
{
    slave.QueueFault({ModbusSlave::Fault::Late, 100});
    Poll();
    Poll();
    const DeviceHealthSnapshot health = model.device.health.Snapshot();
    EXPECT_EQ(health.requests, slave.Requests().size());
    EXPECT_EQ(health.failures, 1u);
    EXPECT_EQ(health.timeouts, 1u);
    EXPECT_EQ(health.lateAnswers, 1u);
}

} // namespace
} // namespace quenlor
