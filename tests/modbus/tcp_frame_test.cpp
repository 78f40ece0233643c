// The Modbus TCP frame: the MBAP header of a request, completeness from the
// function code (and the header's length where the code gives none),
// validation against the request's transaction identifier, decoding, and
// the checks of an answer against its request.
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "modbus/answer_check.h"
#include "modbus/tcp_frame.h"

namespace quenlor {
namespace {

using Bytes = std::vector<uint8_t>;

// A read of `count` holding registers at `address` from unit `unit`.
void BuildRead(ModbusTcpFrame &frame, uint8_t unit, uint16_t address, uint16_t count)
{
    for (uint8_t byte : {unit, uint8_t{3}, uint8_t(address >> 8), uint8_t(address & 0xFF),
                         uint8_t(count >> 8), uint8_t(count & 0xFF)}) {
        frame.AppendByte(byte);
    }
    frame.Finish();
}

Bytes Header(uint16_t transaction, uint16_t protocol, uint16_t following)
{
    return {uint8_t(transaction >> 8), uint8_t(transaction & 0xFF), uint8_t(protocol >> 8),
            uint8_t(protocol & 0xFF),  uint8_t(following >> 8),     uint8_t(following & 0xFF)};
}

// Feeds the answer in the chunks BytesWanted asks for, as a transaction
// does; the length at which it became complete, 0 if it never did.
size_t Receive(ModbusTcpFrame &frame, const Bytes &bytes)
{
    frame.Reset();
    size_t at = 0;
    while (!frame.IsComplete()) {
        size_t want = frame.BytesWanted();
        if (want == 0 || at == bytes.size()) {
            return 0;
        }
        size_t got = std::min(want, bytes.size() - at);
        std::memcpy(frame.buffer + frame.length, bytes.data() + at, got);
        frame.length = static_cast<uint16_t>(frame.length + got);
        at += got;
    }
    frame.received = true;
    return frame.length;
}

Bytes Concat(Bytes a, const Bytes &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST(TcpFrame, ARequestCarriesTheMbapHeaderWithANewTransactionEachTime)
{
    ModbusTcpFrame first;
    BuildRead(first, 17, 0x0102, 10);
    ASSERT_EQ(first.length, 12);
    const uint16_t id = first.TransactionId();
    EXPECT_EQ(Bytes(first.buffer, first.buffer + 12),
              Concat(Header(id, 0, 6), {17, 3, 0x01, 0x02, 0x00, 0x0A}));
    EXPECT_EQ(first.MessageSize(), 6u);
    EXPECT_EQ(first.GetAddress(), 17);
    EXPECT_EQ(first.GetFunction(), 3);

    ModbusTcpFrame second;
    BuildRead(second, 17, 0x0102, 10);
    EXPECT_NE(second.TransactionId(), id);
    EXPECT_EQ(second.buffer[0] << 8 | second.buffer[1], second.TransactionId());
}

TEST(TcpFrame, CompletenessAndValidityOfAnswers)
{
    ModbusTcpFrame request;
    BuildRead(request, 1, 0, 2);
    const uint16_t id = request.TransactionId();
    struct Case {
        const char *name;
        Bytes answer;
        size_t completeAt; // 0: never complete
        bool valid;
    };
    const Case cases[] = {
        {"read of two registers", Concat(Header(id, 0, 7), {1, 3, 4, 0x12, 0x34, 0x56, 0x78}), 13,
         true},
        {"exception", Concat(Header(id, 0, 3), {1, 0x83, 2}), 9, false},
        {"echo of a write", Concat(Header(id, 0, 6), {1, 6, 0, 9, 0x10, 0xE1}), 12, true},
        {"another transaction",
         Concat(Header(uint16_t(id + 1), 0, 7), {1, 3, 4, 0x12, 0x34, 0x56, 0x78}), 13, false},
        {"another protocol", Concat(Header(id, 1, 7), {1, 3, 4, 0x12, 0x34, 0x56, 0x78}), 13,
         false},
        {"header length disagrees", Concat(Header(id, 0, 9), {1, 3, 4, 0x12, 0x34, 0x56, 0x78}), 13,
         false},
        // Diagnostics carries no length of its own: the header's counts.
        {"diagnostics echo", Concat(Header(id, 0, 6), {1, 8, 0, 0, 0xA5, 0x37}), 12, true},
        {"header claims more than a frame", Concat(Header(id, 0, 600), {1, 8, 0, 0, 1, 2}), 0,
         false},
        {"cut short", Concat(Header(id, 0, 7), {1, 3, 4, 0x12, 0x34}), 0, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The request's frame receives the answer, as in a transaction.
        EXPECT_EQ(Receive(request, c.answer), c.completeAt);
        EXPECT_EQ(request.IsValidResponse(), c.valid && c.completeAt != 0);
    }
}

TEST(TcpFrame, DataIsDecodedWithinTheFrameOnly)
{
    ModbusTcpFrame frame;
    BuildRead(frame, 1, 0, 2);
    const uint16_t id = frame.TransactionId();
    ASSERT_EQ(Receive(frame, Concat(Header(id, 0, 7), {1, 3, 4, 0x12, 0x34, 0x56, 0x78})), 13u);
    EXPECT_EQ(frame.DecodedCount(), 4);
    EXPECT_EQ(frame.GetRegister(0), 0x1234);
    EXPECT_EQ(frame.GetRegister(1), 0x5678);
    EXPECT_EQ(frame.GetRegister(2), 0);
    EXPECT_EQ(frame.GetBit(1), 0xFFFF); // 0x12: bit 1 set
    EXPECT_EQ(frame.GetBit(0), 0);

    // A byte count larger than what came is trusted only as far as the
    // frame goes (a frame filled directly, as no transaction would).
    frame.Reset();
    Bytes bogus = Concat(Header(id, 0, 5), {1, 3, 200, 0xAB, 0xCD});
    std::memcpy(frame.buffer, bogus.data(), bogus.size());
    frame.length = static_cast<uint16_t>(bogus.size());
    EXPECT_EQ(frame.DecodedCount(), 2);
    EXPECT_EQ(frame.GetRegister(0), 0xABCD);
}

TEST(TcpFrame, AnAnswerIsCheckedAgainstItsRequestsUnitAndQuantity)
{
    ModbusTcpFrame frame;
    BuildRead(frame, 9, 4, 2);
    const uint16_t id = frame.TransactionId();
    uint8_t request[6];
    for (size_t i = 0; i < 6; ++i) {
        request[i] = frame.MessageByte(i);
    }
    struct Case {
        const char *name;
        Bytes answer;
        bool answers;
    };
    const Case cases[] = {
        {"right", Concat(Header(id, 0, 7), {9, 3, 4, 0, 1, 0, 2}), true},
        {"other unit", Concat(Header(id, 0, 7), {8, 3, 4, 0, 1, 0, 2}), false},
        {"one register short", Concat(Header(id, 0, 5), {9, 3, 2, 0, 1}), false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NE(Receive(frame, c.answer), 0u);
        EXPECT_EQ(Answers(request, frame), c.answers);
    }
}

} // namespace
} // namespace quenlor
