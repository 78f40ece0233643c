// The exchange lock of a port's line: a transaction and a drain hold it
// through every call they make on the line, so that the exchanges of ports
// whose lines share one connection run in turn; and a line that a driver
// error closes is destroyed only after the lock is let go, since the line
// may own the lock.
#include <algorithm>
#include <functional>
#include <future>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "modbus/rtu_frame.h"
#include "modbus/serial_port.h"
#include "tests/fixtures/modbus_checksum.h"

namespace quenlor {
namespace {

using Bytes = std::vector<uint8_t>;

struct Probes {
    // Each call made on the line, and whether another thread could have
    // taken the exchange lock during it.
    std::vector<std::pair<std::string, bool>> calls;
    bool destroyed = false;
    bool destroyedWhileHeld = false;
};

// Whether a thread other than the caller can take `lock` now.
bool FreeForOthers(platform::CriticalSection &lock)
{
    return std::async(std::launch::async,
                      [&lock] {
                          if (!lock.TryEnter()) {
                              return false;
                          }
                          lock.Leave();
                          return true;
                      })
        .get();
}

// A line over an exchange lock it is given (as a TCP line is over its
// connection's), that records at each call whether that lock was free.
class ProbeLine final : public platform::SerialLine {
public:
    ProbeLine(platform::CriticalSection &lock, Probes &probes, Bytes waiting, bool failRead)
        : lock_(lock), probes_(probes), waiting_(std::move(waiting)), failRead_(failRead)
    {
    }
    ~ProbeLine() override
    {
        probes_.destroyed = true;
        probes_.destroyedWhileHeld = !FreeForOthers(lock_);
    }

    platform::CriticalSection &ExchangeLock() override { return lock_; }

    bool GetSettings(platform::LineSettings &) override { return Probe("get settings"); }
    bool SetSettings(const platform::LineSettings &) override { return Probe("set settings"); }
    bool GetTimeouts(platform::LineTimeouts &timeouts) override
    {
        timeouts = timeouts_;
        return Probe("get timeouts");
    }
    bool SetTimeouts(const platform::LineTimeouts &timeouts) override
    {
        timeouts_ = timeouts;
        return Probe("set timeouts");
    }
    bool Read(uint8_t *buffer, size_t size, size_t &received) override
    {
        Probe("read");
        received = std::min(size, waiting_.size());
        std::copy_n(waiting_.begin(), received, buffer);
        waiting_.erase(waiting_.begin(), waiting_.begin() + static_cast<ptrdiff_t>(received));
        return !failRead_;
    }
    bool Write(const uint8_t *, size_t size, size_t &written) override
    {
        Probe("write");
        written = size;
        waiting_ = answer_;
        return true;
    }
    bool PurgeInput() override
    {
        waiting_.clear();
        return Probe("purge");
    }

    void SetAnswer(Bytes answer) { answer_ = std::move(answer); }

private:
    bool Probe(const char *call)
    {
        probes_.calls.emplace_back(call, FreeForOthers(lock_));
        return true;
    }

    platform::CriticalSection &lock_;
    Probes &probes_;
    Bytes waiting_;
    Bytes answer_;
    bool failRead_;
    platform::LineTimeouts timeouts_;
};

TEST(ExchangeLock, IsHeldThroughEveryCallOfAnExchangeAndADrain)
{
    struct Case {
        const char *name;
        bool failRead;
        // Runs the exchange; true when it went as it should.
        std::function<bool(OPort &, ProbeLine &)> run;
    };
    const Case cases[] = {
        {"a transaction", false,
         [](OPort &port, ProbeLine &line) {
             line.SetAnswer(testing::WithCrc({0x01, 0x03, 0x02, 0x00, 0x2A}));
             ModbusRtuFrame frame;
             for (uint8_t b : {0x01, 0x03, 0x00, 0x00, 0x00, 0x01}) {
                 frame.AppendByte(b);
             }
             frame.Finish();
             return Transact(port, frame) && frame.received && frame.GetRegister(0) == 0x2A;
         }},
        {"a transaction whose read fails", true,
         [](OPort &port, ProbeLine &) {
             ModbusRtuFrame frame;
             frame.AppendByte(0x01);
             frame.Finish();
             return !Transact(port, frame);
         }},
        {"a drain", false, [](OPort &port, ProbeLine &) { return Drain(port, 20) == 3; }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        platform::CriticalSection lock;
        Probes probes;
        OPort port;
        port.name = u"COM9:";
        ProbeLine *line = new ProbeLine(lock, probes, {7, 8, 9}, c.failRead);
        {
            platform::Lock guard(port.lock);
            port.handle.reset(line);
            port.needsSetup = false;
        }
        EXPECT_TRUE(c.run(port, *line));
        ASSERT_FALSE(probes.calls.empty());
        for (const auto &[call, free] : probes.calls) {
            EXPECT_FALSE(free) << call;
        }
        // A failed read closes the line, once the exchange has let it go.
        EXPECT_EQ(probes.destroyed, c.failRead);
        EXPECT_FALSE(probes.destroyedWhileHeld);
    }
}

} // namespace
} // namespace quenlor
