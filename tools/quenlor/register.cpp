// quenlor register MODULE / quenlor unregister MODULE: calls the module's
// own DllRegisterServer or DllUnregisterServer, as regsvr32 does, so that
// the module's class is found by its ProgID in the registry that
// QUENLOR_REGISTRY names.
#include <cstdio>
#include <filesystem>

#include "common/com_api.h"
#include "common/text.h"
#include "platform/dynamic_library.h"
#include "tools/quenlor/command.h"

namespace quenlor::client {

namespace {

// One class serves both subcommands: the flag given at construction picks the subcommand's name,
// its help text and the entry point that Run looks up, so the two cannot drift apart.
class RegisterCommand final : public Command {
public:
    explicit RegisterCommand(bool unregister) : unregister_(unregister) {}

    CLI::App *Add(CLI::App &app, const GlobalOptions &) override
    {
        CLI::App *sub = app.add_subcommand(unregister_ ? "unregister" : "register",
                                           unregister_ ? "Remove a server module's registration"
                                                       : "Register a server module");
        sub->add_option("module", module_, "The module, such as build/release/host/Quenlor.so")
            ->required();
        return sub;
    }

    int Run() override
    {
        const char *entry = unregister_ ? "DllUnregisterServer" : "DllRegisterServer";
        // Resolved against the current directory: from /work, Quenlor.so becomes /work/Quenlor.so.
        // Messages then also name the full path.
        std::string path = std::filesystem::absolute(module_).string();
        HRESULT hr = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        if (FAILED(hr)) {
            ReportFailure("CoInitializeEx", hr);
            return kExitFailure;
        }
        // Every outcome of Call comes back through here, so one CoUninitialize balances the
        // initialisation. Call's library handle is a local and is gone by then; keep it inside
        // Call so that the module is let go of while COM is still up.
        int status = Call(path, entry);
        CoUninitialize();
        return status;
    }

private:
    int Call(const std::string &path, const char *entry)
    {
        std::string error;
        auto library = platform::DynamicLibrary::Open(ToUtf16(path), error);
        if (!library) {
            std::fprintf(stderr, "quenlor: cannot load %s: %s\n", path.c_str(), error.c_str());
            return kExitFailure;
        }
        using EntryFn = HRESULT(STDAPICALLTYPE *)();
        // The lookup is by name and untyped, so the cast must match the exported signature: no
        // arguments, an HRESULT back. Null means the module loaded but is no self-registering
        // server.
        auto call = reinterpret_cast<EntryFn>(library->Symbol(entry));
        if (call == nullptr) {
            std::fprintf(stderr, "quenlor: %s has no %s\n", path.c_str(), entry);
            return kExitFailure;
        }
        // The code behind this pointer belongs to the module, so the call must happen while
        // `library` is in scope.
        HRESULT hr = call();
        if (FAILED(hr)) {
            ReportFailure(entry, hr);
            return kExitFailure;
        }
        return kExitSuccess;
    }

    const bool unregister_;
    std::string module_;
};

} // namespace

std::unique_ptr<Command> MakeRegisterCommand(bool unregister)
{
    return std::make_unique<RegisterCommand>(unregister);
}

} // namespace quenlor::client
