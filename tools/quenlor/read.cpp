// quenlor read [--device] [--timeout MS] ITEM...: one line per item with
// its value, quality (text and hex) and timestamp. From the server's cache
// by default, where the items are added active so that the group's updates
// fill them: the read waits, through the group's data callback, until the
// group has delivered every item once with a value it has read (at most
// the timeout), and then reads the cache. --device reads each item from its
// device, in a group that is not active, so that no update polls the
// devices between the reads.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "common/opc_da.h"
#include "tools/quenlor/change_sink.h"
#include "tools/quenlor/checks.h"
#include "tools/quenlor/command.h"
#include "tools/quenlor/item_group.h"
#include "tools/quenlor/server_connection.h"

namespace quenlor::client {

namespace {

// The group's requested update rate.
constexpr DWORD kUpdateRateMs = 100;

struct Reading {
    HRESULT error = S_OK;
    VARTYPE type = VT_EMPTY;
    std::string value; // exact, for CSV
    std::string shown; // as a screen shows it
    nlohmann::ordered_json json;
    WORD quality = 0;
    std::string time;
};

class ReadCommand final : public Command {
public:
    CLI::App *Add(CLI::App &app, const GlobalOptions &global) override
    {
        global_ = &global;
        CLI::App *sub = app.add_subcommand("read", "Read items: value, quality and timestamp");
        sub->add_flag("--device", device_, "Read from the devices, not the server's cache");
        sub->add_option("--timeout", timeoutMs_,
                        "How long a cache read waits at most for the first update of its "
                        "items, in milliseconds")
            ->capture_default_str()
            ->check(WholeNumberFrom(1, 600000));
        sub->add_flag("--csv", csv_, "CSV: a header line, then one line per item");
        sub->add_option("items", items_, "Item IDs, such as Demo.Wave")->required();
        return sub;
    }

    int Run() override
    {
        if (csv_ && global_->json) {
            std::fprintf(stderr, "quenlor: --json and --csv exclude each other\n");
            return kExitUsage;
        }
        ServerConnection connection;
        if (!connection.Connect(global_->progId)) {
            return kExitFailure;
        }
        std::vector<Reading> readings;
        {
            // Released after the group has let go of it.
            Ref<ChangeSink> sink;
            ItemGroup group(connection);
            // A device read needs no updates: an inactive group polls nothing
            // between the reads.
            if (!group.Create(!device_, kUpdateRateMs, items_) ||
                (!device_ && !AwaitFirstUpdate(group, sink)) || !ReadAll(group, readings)) {
                return kExitFailure;
            }
        }
        return Print(readings);
    }

private:
    bool ReadOnce(ItemGroup &group, IOPCSyncIO *io, std::vector<Reading> &readings)
    {
        std::vector<OPCHANDLE> handles;
        std::vector<size_t> index;
        for (size_t i = 0; i < group.items().size(); ++i) {
            const GroupItem &item = group.items()[i];
            readings[i].error = item.added;
            if (SUCCEEDED(item.added)) {
                handles.push_back(item.server);
                index.push_back(i);
            }
        }
        if (handles.empty()) {
            return true;
        }
        OPCITEMSTATE *states = nullptr;
        HRESULT *errors = nullptr;
        HRESULT hr = io->Read(device_ ? OPC_DS_DEVICE : OPC_DS_CACHE,
                              static_cast<DWORD>(handles.size()), handles.data(), &states, &errors);
        if (FAILED(hr)) {
            ReportFailure("Read", hr);
            return false;
        }
        for (size_t k = 0; k < handles.size(); ++k) {
            Reading &r = readings[index[k]];
            r.error = errors[k];
            if (SUCCEEDED(errors[k])) {
                const OPCITEMSTATE &state = states[k];
                r.type = state.vDataValue.vt;
                r.quality = state.wQuality;
                if (!IsNeverRead(r.quality)) {
                    r.value = ValueText(state.vDataValue);
                    r.shown = DisplayText(state.vDataValue);
                    r.json = ValueJson(state.vDataValue);
                }
                r.time = TimeText(state.ftTimeStamp);
            }
            VariantClear(&states[k].vDataValue);
        }
        CoTaskMemFree(states);
        CoTaskMemFree(errors);
        return true;
    }

    // Waits until the group has delivered each of its items once with a
    // value it has read, or until the timeout: a read of the cache before
    // that finds items that no update has filled yet.
    bool AwaitFirstUpdate(ItemGroup &group, Ref<ChangeSink> &sink)
    {
        sink = Ref<ChangeSink>(ChangeSink::Create(wake_));
        if (!group.Subscribe(sink.get())) {
            return false;
        }
        std::vector<bool> filled(group.items().size());
        size_t waiting = 0;
        for (const GroupItem &item : group.items()) {
            waiting += SUCCEEDED(item.added) ? 1 : 0;
        }
        using Clock = std::chrono::steady_clock;
        const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs_);
        while (waiting > 0) {
            auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            if (left.count() <= 0) {
                break;
            }
            wake_.Wait(static_cast<uint32_t>(left.count()));
            for (const Change &change : sink->Take()) {
                size_t i = change.item - 1;
                if (change.item >= 1 && i < filled.size() && !filled[i] &&
                    !IsNeverRead(change.quality)) {
                    filled[i] = true;
                    --waiting;
                }
            }
        }
        return true;
    }

    bool ReadAll(ItemGroup &group, std::vector<Reading> &readings)
    {
        readings.assign(group.items().size(), Reading{});
        Ref<IOPCSyncIO> io = group.SyncIO();
        return io && ReadOnce(group, io.get(), readings);
    }

    int Print(const std::vector<Reading> &readings)
    {
        Format format = csv_ ? Format::Csv : global_->json ? Format::Json : Format::Text;
        Output out(format, stdout);
        int status = kExitSuccess;
        size_t idWidth = 0;
        size_t valueWidth = 0;
        for (size_t i = 0; i < readings.size(); ++i) {
            idWidth = std::max(idWidth, items_[i].size());
            valueWidth = std::max(valueWidth, readings[i].shown.size());
        }
        if (format == Format::Csv) {
            out.Csv({"item", "value", "type", "quality", "timestamp"});
        }
        for (size_t i = 0; i < readings.size(); ++i) {
            const Reading &r = readings[i];
            const std::string &item = items_[i];
            if (FAILED(r.error)) {
                ReportItemFailure(item, r.error);
                status = kExitFailure;
                if (format == Format::Json) {
                    out.Json({{"item", item},
                              {"error", ResultHex(r.error)},
                              {"error_text", ErrorText(r.error)}});
                } else if (format == Format::Csv) {
                    out.Csv({item, "", "", "", ""});
                }
                continue;
            }
            if (IsBadQuality(r.quality)) {
                std::fprintf(stderr, "quenlor: %s: quality %s (%s)\n", item.c_str(),
                             QualityHex(r.quality).c_str(), QualityText(r.quality).c_str());
                status = kExitFailure;
            }
            switch (format) {
            case Format::Json:
                out.Json({{"item", item},
                          {"value", r.json},
                          {"type", TypeName(r.type)},
                          {"quality", r.quality},
                          {"quality_text", QualityText(r.quality)},
                          {"timestamp", r.time.empty() ? nlohmann::ordered_json()
                                                       : nlohmann::ordered_json(r.time)}});
                break;
            case Format::Csv:
                out.Csv({item, r.value, TypeName(r.type), std::to_string(r.quality), r.time});
                break;
            case Format::Text: {
                std::string line = item;
                line.resize(idWidth + 2, ' ');
                line += r.shown;
                line.resize(idWidth + 2 + valueWidth + 2, ' ');
                line += QualityText(r.quality) + " (" + QualityHex(r.quality) + ")  " +
                        (r.time.empty() ? std::string("-") : r.time);
                out.Text(line);
                break;
            }
            }
        }
        return status;
    }

    const GlobalOptions *global_ = nullptr;
    bool device_ = false;
    uint32_t timeoutMs_ = 2000;
    // Set by the sink at each delivery; outlives the group and the sink.
    platform::AutoResetEvent wake_;
    bool csv_ = false;
    std::vector<std::string> items_;
};

} // namespace

std::unique_ptr<Command> MakeReadCommand()
{
    return std::make_unique<ReadCommand>();
}

} // namespace quenlor::client
