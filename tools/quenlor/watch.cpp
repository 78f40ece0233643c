// quenlor watch [--rate MS] [--deadband PCT] [--count N | --seconds S]
// [--every] [--digits N] [--filter PATTERN] (ITEM... | --all): follows the
// items through the group's data callback and prints each change of an
// item's value, quality or timestamp (with --every, every delivery). On a
// terminal the text form is a table with one row per item, redrawn in
// place; elsewhere, and with --json or --csv, each change is one more line.
// Runs until N changes have been printed, S seconds have passed, the
// output cannot be written, or SIGINT/SIGTERM comes.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <limits>
#include <optional>

#include "tools/quenlor/checks.h"
#include "tools/quenlor/command.h"
#include "tools/quenlor/subscription.h"
#include "tools/quenlor/terminal.h"
#include "tools/quenlor/watch_table.h"

namespace quenlor::client {

namespace {

// How long a wait for changes lasts at most, so that a stop signal is seen
// soon.
constexpr uint32_t kWaitSliceMs = 100;
// The longest run that --seconds asks for: a year.
constexpr double kLongestSeconds = 365.0 * 24 * 3600;

// What was last printed of an item, to tell a change from a repeat.
struct Seen {
    VARTYPE type = VT_EMPTY;
    std::string value; // ValueText: exact
    WORD quality = 0;
    FILETIME time{};

    bool operator==(const Seen &other) const
    {
        return type == other.type && value == other.value && quality == other.quality &&
               time.dwLowDateTime == other.time.dwLowDateTime &&
               time.dwHighDateTime == other.time.dwHighDateTime;
    }
};

class WatchCommand final : public Command {
public:
    CLI::App *Add(CLI::App &app, const GlobalOptions &global) override
    {
        global_ = &global;
        CLI::App *sub = app.add_subcommand("watch", "Print each change of items as the server "
                                                    "delivers it");
        sub->add_option("--rate", rate_, "Update rate of the subscription in milliseconds")
            ->capture_default_str()
            ->check(WholeNumberFrom(1, 86400000));
        sub->add_option("--deadband", deadband_, "Percent deadband for analog items")
            ->capture_default_str()
            ->check(NumberFrom(0, 100));
        CLI::Option *count =
            sub->add_option("--count", count_, "Stop after this many changes in all")
                ->check(WholeNumberFrom(1, std::numeric_limits<uint32_t>::max()));
        sub->add_option("--seconds", seconds_, "Stop after this many seconds")
            ->check(NumberAbove(0, kLongestSeconds))
            ->excludes(count);
        sub->add_flag("--every", every_,
                      "Print every delivery, not only changes of value, quality or timestamp");
        sub->add_option("--digits", digits_,
                        "Show floating-point values with this many digits after the point")
            ->check(WholeNumberFrom(0, 15));
        sub->add_option("--filter", filter_,
                        "Only the items whose IDs match PATTERN (* any run, ? any character)");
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
        subscription.Narrow(filter_);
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
        seen_.assign(subscription.items().size(), std::nullopt);
        rows_.assign(subscription.items().size(), kNoRow);
        std::vector<std::string> shown;
        for (const GroupItem &item : subscription.items()) {
            idWidth_ = std::max(idWidth_, item.id.size());
        }
        if (format_ == Format::Csv) {
            out_->Csv({"item", "value", "type", "quality", "timestamp"});
        }
        for (size_t i = 0; i < subscription.items().size(); ++i) {
            const GroupItem &item = subscription.items()[i];
            if (SUCCEEDED(item.added)) {
                rows_[i] = shown.size();
                shown.push_back(item.id);
            } else if (format_ == Format::Json) {
                out_->Json({{"item", item.id},
                            {"error", ResultHex(item.added)},
                            {"error_text", ErrorText(item.added)}});
            }
        }
        if (redraw_ && !shown.empty()) {
            table_.emplace(shown, TerminalRows(stdout), TerminalColumns(stdout));
            out_->Raw(table_->Draw());
        }
        out_->Flush();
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
                if (item == nullptr || !IsNew(change)) {
                    continue;
                }
                Print(*item, change);
                if (count_ > 0 && ++printed == count_) {
                    out_->Flush();
                    return;
                }
            }
            // A full disk, or nobody reads any more (a pipe into `head`).
            if (!out_->Flush()) {
                return;
            }
        }
    }

    // Whether the change differs from what was last printed of its item
    // (always, with --every); remembers it.
    bool IsNew(const Change &change)
    {
        const VARIANT &value = change.value.Get();
        Seen now{value.vt, ValueText(value), change.quality, change.time};
        std::optional<Seen> &last = seen_[change.item - 1];
        if (!every_ && last && *last == now) {
            return false;
        }
        last = std::move(now);
        return true;
    }

    // The value as a column shows it: nothing for an item never read.
    std::string Shown(const Change &change) const
    {
        return IsNeverRead(change.quality) ? std::string()
                                           : DisplayText(change.value.Get(), digits_);
    }

    void Print(const GroupItem &item, const Change &change)
    {
        const VARIANT &value = change.value.Get();
        switch (format_) {
        case Format::Json:
            out_->Json(ReadingJson(item.id, value, change.quality, change.time));
            return;
        case Format::Csv:
            out_->Csv({item.id, IsNeverRead(change.quality) ? std::string() : ValueText(value),
                       TypeName(value.vt), std::to_string(change.quality), TimeText(change.time)});
            return;
        case Format::Text:
            break;
        }
        std::string time = TimeText(change.time);
        std::string quality = QualityText(change.quality) + " (" + QualityHex(change.quality) + ")";
        if (time.empty()) {
            time = "-";
        }
        if (table_) {
            out_->Raw(table_->Update(rows_[change.item - 1], {Shown(change), quality, time}));
            return;
        }
        std::string line = item.id;
        line.resize(idWidth_ + 2, ' ');
        out_->Text(line + Shown(change) + "  " + quality + "  " + time);
    }

    static constexpr size_t kNoRow = static_cast<size_t>(-1);

    const GlobalOptions *global_ = nullptr;
    DWORD rate_ = 1000;
    float deadband_ = 0.0f;
    size_t count_ = 0;
    double seconds_ = 0;
    bool every_ = false;
    int digits_ = -1;
    std::string filter_;
    bool csv_ = false;
    bool all_ = false;
    std::vector<std::string> items_;

    Format format_ = Format::Text;
    bool redraw_ = false;
    std::optional<Output> out_;
    size_t idWidth_ = 0;
    // By item (client handle - 1): what was last printed, and the item's
    // row in the table (kNoRow for an item the server refused).
    std::vector<std::optional<Seen>> seen_;
    std::vector<size_t> rows_;
    std::optional<WatchTable> table_;
};

} // namespace

std::unique_ptr<Command> MakeWatchCommand()
{
    return std::make_unique<WatchCommand>();
}

} // namespace quenlor::client
