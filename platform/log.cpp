#include "platform/log.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

#include "platform/clock.h"
#include "platform/log_sink.h"
#include "platform/no_destructor.h"
#include "platform/thread_annotations.h"

namespace quenlor::platform {

namespace {

// A plain mutex with the lock annotations. (Not condition_variable_any,
// which takes a heap block that a state never destroyed would keep.)
class CAPABILITY("mutex") LogMutex {
public:
    void lock() ACQUIRE() { mutex_.lock(); }
    void unlock() RELEASE() { mutex_.unlock(); }
    std::mutex &native() { return mutex_; }

private:
    std::mutex mutex_;
};

class SCOPED_CAPABILITY LogHold {
public:
    explicit LogHold(LogMutex &mutex) ACQUIRE(mutex) : mutex_(mutex)
    {
        mutex_.lock();
        lock_ = std::unique_lock<std::mutex>(mutex_.native(), std::adopt_lock);
    }
    ~LogHold() RELEASE()
    {
        lock_.release();
        mutex_.unlock();
    }
    LogHold(const LogHold &) = delete;
    LogHold &operator=(const LogHold &) = delete;

    // Waits on `condition`, the mutex let go meanwhile.
    void Wait(std::condition_variable &condition) { condition.wait(lock_); }

private:
    LogMutex &mutex_;
    std::unique_lock<std::mutex> lock_;
};

struct Entry {
    LogLevel level;
    std::string stamp;
    std::string line;
};

// Never destroyed: the module's unload (which runs after the C++ runtime
// has destroyed the module's statics at a process's exit) stops the writer.
struct LogState {
    LogMutex mutex; // a leaf: nothing else is taken while it is held
    std::condition_variable changed;
    std::vector<Entry> queue GUARDED_BY(mutex);
    std::u16string filePath GUARDED_BY(mutex);
    uint64_t queued GUARDED_BY(mutex) = 0;  // lines ever queued
    uint64_t written GUARDED_BY(mutex) = 0; // of those, lines written
    uint64_t dropped GUARDED_BY(mutex) = 0;
    uint64_t droppedUnreported GUARDED_BY(mutex) = 0;
    bool writerRunning GUARDED_BY(mutex) = false;
    bool held GUARDED_BY(mutex) = false;

    std::mutex hookMutex;
    LogHook hook;
};

LogState &State()
{
    static NoDestructor<LogState> state;
    return *state;
}

const char *LevelText(LogLevel level)
{
    switch (level) {
    case LogLevel::Warning:
        return "warning";
    case LogLevel::Error:
        return "error";
    case LogLevel::Info:
        break;
    }
    return "info";
}

void WriteBatch(const std::vector<Entry> &batch, const std::u16string &path)
{
    if (!path.empty()) {
        std::string text;
        for (const Entry &entry : batch) {
            text += entry.stamp;
            text += ' ';
            text += LevelText(entry.level);
            text += ' ';
            text += entry.line;
            text += '\n';
        }
        if (AppendToLogFile(path, text)) {
            return;
        }
    }
    // syslog stamps its lines itself.
    for (const Entry &entry : batch) {
        WriteSystemLogLine(entry.level, entry.line);
    }
}

void WriterBody()
{
    LogState &state = State();
    for (;;) {
        std::vector<Entry> batch;
        uint64_t dropped = 0;
        std::u16string path;
        {
            LogHold hold(state.mutex);
            while (state.held) {
                hold.Wait(state.changed);
            }
            if (state.queue.empty()) {
                // The last act of the thread that touches the state.
                state.writerRunning = false;
                state.changed.notify_all();
                return;
            }
            batch.swap(state.queue);
            dropped = std::exchange(state.droppedUnreported, 0);
            try {
                path = state.filePath;
            } catch (const std::bad_alloc &) {
                path.clear(); // this batch goes to the system's log
            }
        }
        const size_t count = batch.size();
        try {
            if (dropped != 0) {
                batch.push_back(Entry{
                    LogLevel::Warning, FormatLogTime(Clock::Current().SystemTime()),
                    std::to_string(dropped) + " log lines dropped: the log's queue was full"});
            }
            WriteBatch(batch, path);
        } catch (const std::bad_alloc &) {
            // The batch is lost; the count of written lines still moves on.
        }
        LogHold hold(state.mutex);
        state.written += count;
        state.changed.notify_all();
    }
}

// Starts the writer for the queued lines. False if no thread could start;
// the lines then wait for the next attempt.
bool StartWriter(LogState &state) REQUIRES(state.mutex)
{
    if (!StartLogWriter(WriterBody)) {
        return false;
    }
    state.writerRunning = true;
    return true;
}

// Makes sure that queued lines have a writer; false if they cannot get one.
bool EnsureWriter(LogState &state) REQUIRES(state.mutex)
{
    if (state.writerRunning || state.queue.empty()) {
        return true;
    }
    return state.held || StartWriter(state);
}

} // namespace

void Log(LogLevel level, std::string_view line)
{
    LogState &state = State();
    try {
        {
            std::lock_guard<std::mutex> hold(state.hookMutex);
            if (state.hook) {
                state.hook(level, line);
                return;
            }
        }
        Entry entry{level, FormatLogTime(Clock::Current().SystemTime()), std::string(line)};
        LogHold hold(state.mutex);
        if (state.queue.size() >= kLogQueueCapacity) {
            ++state.dropped;
            ++state.droppedUnreported;
            return;
        }
        state.queue.push_back(std::move(entry));
        ++state.queued;
        EnsureWriter(state);
    } catch (...) {
        // A line that cannot be queued is dropped.
    }
}

void SetLogFile(std::u16string_view path)
{
    LogState &state = State();
    try {
        std::u16string copy(path);
        LogHold hold(state.mutex);
        state.filePath.swap(copy);
    } catch (const std::bad_alloc &) {
        // The log keeps its destination.
    }
}

void FlushLog()
{
    LogState &state = State();
    LogHold hold(state.mutex);
    const uint64_t target = state.queued;
    while (state.written < target && (state.writerRunning || !state.queue.empty())) {
        if (!EnsureWriter(state)) {
            return;
        }
        hold.Wait(state.changed);
    }
}

void StopLog()
{
    LogState &state = State();
    LogHold hold(state.mutex);
    state.held = false;
    state.changed.notify_all();
    if (!EnsureWriter(state)) {
        state.written += state.queue.size();
        state.queue.clear();
    }
    while (state.writerRunning) {
        hold.Wait(state.changed);
    }
    ReleaseLogWriter();
    // What the state still holds goes back to the heap before the module
    // does: the state itself is never destroyed.
    std::vector<Entry>().swap(state.queue);
}

uint64_t LogDroppedLines()
{
    LogState &state = State();
    LogHold hold(state.mutex);
    return state.dropped;
}

std::string FormatLogTime(FILETIME time)
{
    using namespace std::chrono;
    const uint64_t ticks = (uint64_t{time.dwHighDateTime} << 32) | time.dwLowDateTime;
    const uint64_t totalMs = ticks / 10000;
    // 1601-01-01 is 134774 days before 1970-01-01.
    const sys_days day{days{static_cast<int64_t>(totalMs / 86400000) - 134774}};
    const year_month_day date{day};
    const uint64_t msOfDay = totalMs % 86400000;
    char text[32];
    std::snprintf(
        text, sizeof text, "%04d-%02u-%02uT%02u:%02u:%02u.%03uZ", static_cast<int>(date.year()),
        static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
        static_cast<unsigned>(msOfDay / 3600000), static_cast<unsigned>(msOfDay / 60000 % 60),
        static_cast<unsigned>(msOfDay / 1000 % 60), static_cast<unsigned>(msOfDay % 1000));
    return text;
}

LogHook SetLogHookForTesting(LogHook hook)
{
    LogState &state = State();
    std::lock_guard<std::mutex> hold(state.hookMutex);
    return std::exchange(state.hook, std::move(hook));
}

void HoldLogWriterForTesting(bool hold)
{
    LogState &state = State();
    LogHold lock(state.mutex);
    state.held = hold;
    state.changed.notify_all();
    if (!hold) {
        EnsureWriter(state);
    }
}

} // namespace quenlor::platform
