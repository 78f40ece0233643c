// quenlor write ITEM=VALUE...: writes each value, read by the strict rules
// of value_input.h as the item's canonical type, to its device; one result
// line per item. A value that is not one of the item's type is refused
// with what was expected, and that item is not written.
#include <cctype>
#include <cstdio>

#include "common/olestr.h"
#include "common/text.h"
#include "tools/quenlor/command.h"
#include "tools/quenlor/item_group.h"
#include "tools/quenlor/server_connection.h"
#include "tools/quenlor/value_input.h"

namespace quenlor::client {

namespace {

// The group has to be created with some update rate; the writes themselves go through a
// synchronous call and do not wait for an update.
constexpr DWORD kUpdateRateMs = 1000;

// Add binds the options, and Run then works in three steps: split the assignments, write through
// WriteAll, report. The vectors in Run run parallel to assignments_, so position i means the same
// item in each.
class WriteCommand final : public Command {
public:
    CLI::App *Add(CLI::App &app, const GlobalOptions &global) override
    {
        global_ = &global;
        // CLI11 stores the parsed arguments through a reference to assignments_, so this object
        // must outlive the parse.
        CLI::App *sub = app.add_subcommand("write", "Write values to items");
        sub->add_option("assignments", assignments_, "ITEM=VALUE, such as Demo.Setpoint=21.5")
            ->required();
        return sub;
    }

    int Run() override
    {
        // All assignments are split before the connection is made, so one malformed argument ends
        // the run with nothing written.
        std::vector<std::string> ids;
        std::vector<std::string> texts;
        for (const std::string &assignment : assignments_) {
            // The first '=' divides: "A=b=c" gives item "A" and text "b=c". "A=" passes with an
            // empty text, left to TextToValue to judge, while "=5" has no item and is refused.
            size_t eq = assignment.find('=');
            if (eq == std::string::npos || eq == 0) {
                std::fprintf(stderr, "quenlor: \"%s\" is not ITEM=VALUE\n", assignment.c_str());
                return kExitUsage;
            }
            ids.push_back(assignment.substr(0, eq));
            texts.push_back(assignment.substr(eq + 1));
        }
        ServerConnection connection;
        if (!connection.Connect(global_->progId)) {
            return kExitFailure;
        }
        std::vector<HRESULT> results(ids.size(), E_FAIL);
        std::vector<std::string> refusals(ids.size());
        {
            // The inner scope destroys the group before the results are printed and while the
            // connection it uses still exists.
            ItemGroup group(connection);
            if (!group.Create(false, kUpdateRateMs, ids) ||
                !WriteAll(group, texts, results, refusals)) {
                return kExitFailure;
            }
        }
        Output out(global_->json ? Format::Json : Format::Text, stdout);
        int status = kExitSuccess;
        for (size_t i = 0; i < ids.size(); ++i) {
            // A refusal text is set when the value was turned down here, before any write, and it
            // says more than the result code alone.
            if (!refusals[i].empty()) {
                std::fprintf(stderr, "quenlor: %s: %s: %s\n", ids[i].c_str(),
                             ResultHex(results[i]).c_str(), refusals[i].c_str());
                status = kExitFailure;
            } else if (FAILED(results[i])) {
                ReportItemFailure(ids[i], results[i]);
                status = kExitFailure;
            }
            if (out.format() == Format::Json) {
                out.Json(
                    {{"item", ids[i]},
                     {"result", ResultHex(results[i])},
                     {"result_text", refusals[i].empty() ? ErrorText(results[i]) : refusals[i]}});
            } else {
                std::string why = refusals[i].empty() ? ResultText(results[i]) : refusals[i];
                out.Text(ids[i] + " = " + texts[i] + ": " +
                         (SUCCEEDED(results[i]) ? std::string("done") : "failed, " + why));
            }
        }
        return status;
    }

private:
    // Returns false only when there are no results per item to show; items that failed singly
    // still give true, and Run reports them.
    bool WriteAll(ItemGroup &group, const std::vector<std::string> &texts,
                  std::vector<HRESULT> &results, std::vector<std::string> &refusals)
    {
        Ref<IOPCSyncIO> io = group.SyncIO();
        if (!io) {
            return false;
        }
        std::vector<OPCHANDLE> handles;
        std::vector<VARIANT> values;
        // Maps positions in the compacted call back to the assignments. With three items and the
        // second refused, index is {0, 2}, so errors[1] lands in results[2].
        std::vector<size_t> index;
        for (size_t i = 0; i < texts.size(); ++i) {
            const GroupItem &item = group.items()[i];
            results[i] = item.added;
            if (FAILED(item.added)) {
                continue;
            }
            VARIANT value;
            ValueInput input = TextToValue(texts[i], item.canonical, value);
            results[i] = input.result;
            refusals[i] = input.error;
            if (SUCCEEDED(results[i])) {
                handles.push_back(item.server);
                // This copies the VARIANT's bits, so a BSTR now belongs to `values`; clearing the
                // local as well would free it twice.
                values.push_back(value);
                index.push_back(i);
            }
        }
        bool ok = true;
        if (!handles.empty()) {
            HRESULT *errors = nullptr;
            HRESULT hr = io->Write(static_cast<DWORD>(handles.size()), handles.data(),
                                   values.data(), &errors);
            // A refused item makes the call's result E_FAIL while every
            // item still has its own result.
            if (errors != nullptr) {
                for (size_t k = 0; k < handles.size(); ++k) {
                    results[index[k]] = errors[k];
                }
                // By COM's rules the caller frees the error array.
                CoTaskMemFree(errors);
            } else if (FAILED(hr)) {
                ReportFailure("Write", hr);
                ok = false;
            }
        }
        // Reached after a failed call too, since the caller still owns the values it passed in.
        for (VARIANT &value : values) {
            VariantClear(&value);
        }
        return ok;
    }

    const GlobalOptions *global_ = nullptr;
    std::vector<std::string> assignments_;
};

} // namespace

std::unique_ptr<Command> MakeWriteCommand()
{
    return std::make_unique<WriteCommand>();
}

} // namespace quenlor::client
