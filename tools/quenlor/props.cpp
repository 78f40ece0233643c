// quenlor props ITEM: the item's available properties with their values,
// one per line: ID, description, type and value.
#include <cstdio>

#include "common/olestr.h"
#include "common/opc_da.h"
#include "common/text.h"
#include "tools/quenlor/command.h"
#include "tools/quenlor/server_connection.h"

namespace quenlor::client {

namespace {

// What a value means for people, where the number alone does not say it.
std::string Explained(DWORD id, const VARIANT &value)
{
    std::string text = ValueText(value);
    // This property's value is itself a VARTYPE, so 5 becomes "5 (VT_R8)". The check of vt comes
    // first because iVal means something only for VT_I2.
    if (id == OPC_PROP_CDT && value.vt == VT_I2) {
        return text + " (" + TypeName(static_cast<VARTYPE>(value.iVal)) + ")";
    }
    // The hex form replaces the decimal one: 192 is shown as "0xC0 (good)".
    if (id == OPC_PROP_QUALITY && value.vt == VT_I2) {
        WORD quality = static_cast<WORD>(value.iVal);
        return QualityHex(quality) + " (" + QualityText(quality) + ")";
    }
    if (id == OPC_PROP_RIGHTS && value.vt == VT_I4) {
        return text + ((value.lVal & OPC_WRITEABLE) ? " (read/write)" : " (read)");
    }
    return text;
}

// Add binds item_ to the parser by reference and keeps a pointer to the global options, so this
// object and those options must both outlive the parsing and Run.
class PropsCommand final : public Command {
public:
    CLI::App *Add(CLI::App &app, const GlobalOptions &global) override
    {
        global_ = &global;
        CLI::App *sub = app.add_subcommand("props", "The item's properties and their values");
        sub->add_option("item", item_, "Item ID, such as Demo.Tank.Level")->required();
        return sub;
    }

    int Run() override
    {
        // Declared before `properties`, so it is destroyed after it: the interface is released
        // while the connection still exists.
        ServerConnection connection;
        if (!connection.Connect(global_->progId)) {
            return kExitFailure;
        }
        Ref<IOPCItemProperties> properties =
            connection.Query<IOPCItemProperties>(IID_IOPCItemProperties, "IOPCItemProperties");
        if (!properties) {
            return kExitFailure;
        }
        int status = Show(properties.get());
        return status;
    }

private:
    // Asks first which properties exist, then for their values in the same order, so index i means
    // the same property in all five arrays. The server allocates the arrays and this method frees
    // them.
    int Show(IOPCItemProperties *properties)
    {
        std::u16string item = ToUtf16(item_);
        DWORD count = 0;
        DWORD *ids = nullptr;
        LPWSTR *descriptions = nullptr;
        VARTYPE *types = nullptr;
        HRESULT hr = properties->QueryAvailableProperties(ToOle(item.data()), &count, &ids,
                                                          &descriptions, &types);
        if (FAILED(hr)) {
            ReportItemFailure(item_, hr);
            return kExitFailure;
        }
        VARIANT *values = nullptr;
        HRESULT *errors = nullptr;
        hr = properties->GetItemProperties(ToOle(item.data()), count, ids, &values, &errors);
        int status = kExitSuccess;
        // No return here: the properties are still listed, each with this error in place of its
        // value, and the arrays of the first call are still freed below.
        if (FAILED(hr)) {
            ReportItemFailure(item_, hr);
            status = kExitFailure;
        }
        Output out(global_->json ? Format::Json : Format::Text, stdout);
        for (DWORD i = 0; i < count; ++i) {
            std::string description = ToUtf8(OleView(descriptions[i]));
            // Without values there are no errors of single properties either, and the result of
            // the whole call stands for each.
            HRESULT error = values != nullptr ? errors[i] : hr;
            // A failure of the whole call was reported once above, so only failures of single
            // properties are reported here. One of them makes the exit status a failure, but the
            // loop goes on.
            if (SUCCEEDED(hr) && FAILED(error)) {
                ReportItemFailure(item_ + " property " + std::to_string(ids[i]), error);
                status = kExitFailure;
            }
            if (out.format() == Format::Json) {
                nlohmann::ordered_json record = {
                    {"id", ids[i]}, {"description", description}, {"type", TypeName(types[i])}};
                if (SUCCEEDED(error)) {
                    record["value"] = ValueJson(values[i]);
                } else {
                    record["error"] = ResultHex(error);
                    record["error_text"] = ErrorText(error);
                }
                out.Json(record);
            } else {
                char line[160];
                // Only the leading columns go through the fixed buffer; the value is appended as a
                // string and may be of any length.
                std::snprintf(line, sizeof line, "%4u  %-24s %-8s ", static_cast<unsigned>(ids[i]),
                              description.c_str(), TypeName(types[i]).c_str());
                out.Text(line + (SUCCEEDED(error) ? Explained(ids[i], values[i])
                                                  : "error " + ResultText(error)));
            }
            if (values != nullptr) {
                // Frees what the value owns, such as a BSTR, so it has to follow the printing and
                // precede the freeing of the array.
                VariantClear(&values[i]);
            }
            CoTaskMemFree(descriptions[i]);
        }
        CoTaskMemFree(ids);
        CoTaskMemFree(descriptions);
        CoTaskMemFree(types);
        // CoTaskMemFree accepts null, which `values` and `errors` may still be after a failed
        // call.
        CoTaskMemFree(values);
        CoTaskMemFree(errors);
        return status;
    }

    // Null until Add has run; Run and Show use it without a check.
    const GlobalOptions *global_ = nullptr;
    std::string item_;
};

} // namespace

std::unique_ptr<Command> MakePropsCommand()
{
    return std::make_unique<PropsCommand>();
}

} // namespace quenlor::client
