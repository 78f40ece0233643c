// quenlor watch [--rate MS] [--deadband PCT] [--count N | --seconds S]
// (ITEM... | --all): follows the items through the group's data callback
// and prints every change the group delivers. On a terminal the text form
// keeps one line per item and redraws it in place; elsewhere, and with
// --json or --csv, each change is one more line. Runs until N changes
// have been printed, S seconds have passed, or SIGINT/SIGTERM comes.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <optional>

#include "tools/quenlor/command.h"
#include "tools/quenlor/subscription.h"
#include "tools/quenlor/terminal.h"

namespace quenlor::client {

namespace {

// How long a wait for changes lasts at most, so that a stop signal is seen
// soon.
constexpr uint32_t kWaitSliceMs = 100;

class WatchCommand final : public Command {
public:
    CLI::App *Add(CLI::App &app, const GlobalOptions &global) override
    {
        global_ = &global;
        CLI::App *sub = app.add_subcommand("watch", "Print every change of items as the server "
                                                    "delivers it");
        sub->add_option("--rate", rate_, "Update rate of the subscription in milliseconds")
            ->capture_default_str()
            ->check(CLI::Range(1u, 86400000u));
        sub->add_option("--deadband", deadband_, "Percent deadband for analog items")
            ->capture_default_str()
            ->check(CLI::Range(0.0f, 100.0f));
        CLI::Option *count =
            sub->add_option("--count", count_, "Stop after this many changes in all")
                ->check(CLI::PositiveNumber);
        sub->add_option("--seconds", seconds_, "Stop after this many seconds")
            ->check(CLI::PositiveNumber)
            ->excludes(count);
        sub->add_flag("--csv", csv_, "CSV: a header line, then one line per change");
        CLI::Option *all = sub->add_flag("--all", all_, "Every item of the address space");
        sub->add_option("items", items_, "Item IDs, such as Demo.Wave")->excludes(all);
        return sub;
    }

    int Run() override
    {
        if (csv_ && global_->json) {
            std::fprintf(stderr, "quenlor: --json and --csv exclude each other\n");
            return kExitUsage;
        }
        if (items_.empty() && !all_) {
            std::fprintf(stderr, "quenlor: watch needs item IDs or --all\n");
            return kExitUsage;
        }
        format_ = csv_ ? Format::Csv : global_->json ? Format::Json : Format::Text;
        redraw_ = format_ == Format::Text && IsTerminal(stdout);
        ServerConnection connection;
        if (!connection.Connect(global_->progId)) {
            return kExitFailure;
        }
        platform::AutoResetEvent wake;
        Subscription subscription(connection);
        bool started = subscription.Start(items_, all_, rate_, deadband_, wake);
        out_.emplace(format_, stdout);
        PrintRefusals(subscription);
        if (!started) {
            return kExitFailure;
        }
        CatchStopSignals();
        Follow(subscription, wake);
        return subscription.AnyRefused() ? kExitFailure : kExitSuccess;
    }

private:
    using Clock = std::chrono::steady_clock;

    void PrintRefusals(Subscription &subscription)
    {
        for (const GroupItem &item : subscription.items()) {
            idWidth_ = std::max(idWidth_, item.id.size());
        }
        if (format_ == Format::Csv) {
            out_->Csv({"item", "value", "type", "quality", "timestamp"});
        }
        for (const GroupItem &item : subscription.items()) {
            if (SUCCEEDED(item.added)) {
                if (redraw_) {
                    lines_.push_back(&item);
                }
            } else if (format_ == Format::Json) {
                out_->Json({{"item", item.id},
                            {"error", ResultHex(item.added)},
                            {"error_text", ErrorText(item.added)}});
            }
        }
        // The block of lines that is redrawn in place, one per item.
        for (const GroupItem *item : lines_) {
            out_->Text(Clip(Padded(item->id) + "-"));
        }
        std::fflush(stdout);
    }

    void Follow(Subscription &subscription, platform::AutoResetEvent &wake)
    {
        std::optional<Clock::time_point> deadline;
        if (seconds_ > 0) {
            deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                          std::chrono::duration<double>(seconds_));
        }
        size_t printed = 0;
        while (!StopRequested()) {
            uint32_t waitMs = kWaitSliceMs;
            if (deadline) {
                auto left =
                    std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now());
                if (left.count() <= 0) {
                    return;
                }
                waitMs = static_cast<uint32_t>(std::min<long long>(waitMs, left.count()));
            }
            wake.Wait(waitMs);
            for (const Change &change : subscription.Take()) {
                const GroupItem *item = subscription.Find(change.item);
                if (item == nullptr) {
                    continue;
                }
                Print(*item, change);
                if (count_ > 0 && ++printed == count_) {
                    std::fflush(stdout);
                    return;
                }
            }
            // Nobody reads any more (a pipe into `head`, say).
            if (std::fflush(stdout) != 0) {
                return;
            }
        }
    }

    std::string Padded(const std::string &id) const
    {
        std::string text = id;
        text.resize(idWidth_ + 2, ' ');
        return text;
    }

    // A redrawn line must not wrap, or moving up by lines misses it.
    std::string Clip(std::string line) const
    {
        int columns = redraw_ ? TerminalColumns(stdout) : 0;
        if (columns > 1 && line.size() >= static_cast<size_t>(columns)) {
            line.resize(static_cast<size_t>(columns) - 1);
        }
        return line;
    }

    void Print(const GroupItem &item, const Change &change)
    {
        const VARIANT &value = change.value.Get();
        switch (format_) {
        case Format::Json:
            out_->Json(ReadingJson(item.id, value, change.quality, change.time));
            return;
        case Format::Csv:
            out_->Csv({item.id, ValueText(value), TypeName(value.vt),
                       std::to_string(change.quality), TimeText(change.time)});
            return;
        case Format::Text:
            break;
        }
        std::string time = TimeText(change.time);
        std::string line = Padded(item.id) + ValueText(value) + "  " + QualityText(change.quality) +
                           " (" + QualityHex(change.quality) + ")  " +
                           (time.empty() ? std::string("-") : time);
        if (!redraw_) {
            out_->Text(line);
            return;
        }
        auto at = std::find(lines_.begin(), lines_.end(), &item);
        if (at == lines_.end()) {
            return;
        }
        // The cursor rests below the block: up to the item's line, clear it,
        // write it, and back down.
        size_t up = static_cast<size_t>(lines_.end() - at);
        std::fprintf(stdout, "\x1b[%zuA\r\x1b[2K%s\x1b[%zuB\r", up, Clip(line).c_str(), up);
    }

    const GlobalOptions *global_ = nullptr;
    DWORD rate_ = 1000;
    float deadband_ = 0.0f;
    size_t count_ = 0;
    double seconds_ = 0;
    bool csv_ = false;
    bool all_ = false;
    std::vector<std::string> items_;

    Format format_ = Format::Text;
    bool redraw_ = false;
    std::optional<Output> out_;
    size_t idWidth_ = 0;
    std::vector<const GroupItem *> lines_;
};

} // namespace

std::unique_ptr<Command> MakeWatchCommand()
{
    return std::make_unique<WatchCommand>();
}

} // namespace quenlor::client
