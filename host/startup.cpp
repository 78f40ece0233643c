// InitInstance and ExitInstance: the module's start-up when it is loaded
// into a process and its shutdown when it is unloaded, and the settings
// they read (the configuration file's path, and whether device reads are
// packed).
#include <memory>
#include <new>
#include <string>

#include "com/clipboard_formats.h"
#include "common/com_api.h"
#include "common/olestr.h"
#include "common/reg_api.h"
#include "common/text.h"
#include "host/host.h"
#include "host/object_map.h"
#include "modbus/demotion.h"
#include "modbus/device_reads.h"
#include "platform/clock.h"
#include "platform/log.h"
#include "platform/module.h"
#include "platform/sync.h"
#include "server/server_list.h"
#include "tagdb/diagnostics.h"
#include "tagdb/doc.h"

namespace quenlor::host {

namespace {

constexpr std::u16string_view kRecentFileSection = u"Recent File List";
constexpr std::u16string_view kRecentFileEntry = u"File1";
constexpr std::u16string_view kConfigurationFileName = u"Quenlor.tdb";
constexpr std::u16string_view kDefaultApplicationName = u"Quenlor";
constexpr std::u16string_view kSettingsSection = u"Settings";
constexpr std::u16string_view kPackDeviceReadsEntry = u"PackDeviceReads";
constexpr std::u16string_view kDemoteAfterEntry = u"DemoteAfter";
constexpr std::u16string_view kDemoteForMsEntry = u"DemoteForMs";
constexpr std::u16string_view kLogFileEntry = u"LogFile";

// Trivially destructible: the unload hook runs ExitInstance, which must
// still find it intact whatever order the loader tears statics down in.
struct StartupState {
    bool objectMapInitialized = false;
    bool started = false;
    CDoc *document = nullptr;
};

StartupState &State()
{
    static StartupState state;
    return state;
}

// The round of StartOnce: whether its start-up has run, and how it went.
enum class Attempt { kNone, kStarted, kFailed };
platform::CriticalSection startLock;
Attempt attempt GUARDED_BY(startLock) = Attempt::kNone;

size_t FileNameStart(std::u16string_view path)
{
    size_t separator = path.find_last_of(u"\\/");
    return separator == std::u16string_view::npos ? 0 : separator + 1;
}

// Opens or creates `name` below `parent` for reading and writing.
HKEY OpenOrCreate(HKEY parent, std::u16string_view name)
{
    std::u16string text(name);
    HKEY key = nullptr;
    if (RegCreateKeyExW(parent, ToOle(text.c_str()), 0, nullptr, REG_OPTION_NON_VOLATILE,
                        KEY_READ | KEY_WRITE, nullptr, &key, nullptr) != ERROR_SUCCESS) {
        return nullptr;
    }
    return key;
}

// A text of the Settings section, read without creating its keys; empty
// when absent or not a text.
std::u16string ReadSettingText(std::u16string_view application, std::u16string_view entry)
{
    std::u16string path = u"Software\\";
    path += kSettingsKey;
    path += u'\\';
    path += application;
    path += u'\\';
    path += kSettingsSection;
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, ToOle(path.c_str()), 0, KEY_READ, &key) !=
        ERROR_SUCCESS) {
        return {};
    }
    std::u16string name(entry);
    DWORD type = 0;
    DWORD bytes = 0;
    std::u16string text;
    if (RegQueryValueExW(key, ToOle(name.c_str()), nullptr, &type, nullptr, &bytes) ==
            ERROR_SUCCESS &&
        type == REG_SZ) {
        std::u16string buffer(bytes / sizeof(char16_t) + 1, u'\0');
        DWORD size = bytes;
        if (RegQueryValueExW(key, ToOle(name.c_str()), nullptr, nullptr,
                             reinterpret_cast<BYTE *>(buffer.data()), &size) == ERROR_SUCCESS) {
            text.assign(buffer.c_str());
        }
    }
    RegCloseKey(key);
    return text;
}

size_t CountTags(const OTagGroup &group)
{
    size_t count = group.tags.size();
    for (const auto &subgroup : group.subgroups) {
        count += CountTags(*subgroup);
    }
    return count;
}

// One line for the engineer: what was loaded, or why nothing was.
void LogConfiguration(const CDoc &document, std::u16string_view path, bool loaded)
{
    // Appended, not "..." + text: GCC 12 warns falsely (-Wrestrict) on that.
    std::string file = "\"";
    file += ToUtf8(path);
    file += '"';
    if (!loaded) {
        platform::Log(platform::LogLevel::Error,
                      "configuration not loaded: " + file + ": " + document.openError);
        return;
    }
    size_t devices = 0;
    for (const auto &group : document.root.subgroups) {
        devices += group->GetDevice() == group.get() ? 1 : 0;
    }
    platform::Log(platform::LogLevel::Info, "configuration loaded: " + file + ", " +
                                                std::to_string(devices) + " devices, " +
                                                std::to_string(CountTags(document.root)) + " tags");
}

} // namespace

std::u16string ApplicationName(std::u16string_view modulePath)
{
    std::u16string_view name = modulePath.substr(FileNameStart(modulePath));
    size_t dot = name.rfind(u'.');
    if (dot != std::u16string_view::npos) {
        name = name.substr(0, dot);
    }
    return std::u16string(name.empty() ? kDefaultApplicationName : name);
}

std::u16string DefaultConfigurationPath(std::u16string_view modulePath)
{
    // No cut to 260 characters: a longer path stays whole rather than
    // naming a file in some other folder.
    std::u16string path(modulePath.substr(0, FileNameStart(modulePath)));
    path += kConfigurationFileName;
    return path;
}

std::u16string GetProfileString(std::u16string_view application, std::u16string_view section,
                                std::u16string_view entry, std::u16string_view fallback)
{
    // Software always exists on Windows; a fresh registry of
    // the runtime may not have it yet.
    HKEY software = OpenOrCreate(HKEY_LOCAL_MACHINE, u"Software");
    if (software == nullptr) {
        return std::u16string(fallback);
    }
    HKEY settings = OpenOrCreate(software, kSettingsKey);
    RegCloseKey(software);
    if (settings == nullptr) {
        return std::u16string(fallback);
    }
    HKEY app = OpenOrCreate(settings, application);
    RegCloseKey(settings);
    if (app == nullptr) {
        return std::u16string(fallback);
    }
    HKEY sectionKey = OpenOrCreate(app, section);
    RegCloseKey(app);
    if (sectionKey == nullptr) {
        return std::u16string(fallback);
    }
    std::u16string name(entry);
    std::u16string result(fallback);
    DWORD bytes = 0;
    if (RegQueryValueExW(sectionKey, ToOle(name.c_str()), nullptr, nullptr, nullptr, &bytes) ==
        ERROR_SUCCESS) {
        // The registry type of the value is not looked at.
        std::u16string buffer(bytes / sizeof(char16_t) + 1, u'\0');
        DWORD size = bytes;
        if (RegQueryValueExW(sectionKey, ToOle(name.c_str()), nullptr, nullptr,
                             reinterpret_cast<BYTE *>(buffer.data()), &size) == ERROR_SUCCESS) {
            result.assign(buffer.c_str());
        }
    }
    RegCloseKey(sectionKey);
    return result;
}

DWORD GetProfileDword(std::u16string_view application, std::u16string_view section,
                      std::u16string_view entry, DWORD fallback)
{
    std::u16string path = u"Software\\";
    path += kSettingsKey;
    path += u'\\';
    path += application;
    path += u'\\';
    path += section;
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, ToOle(path.c_str()), 0, KEY_READ, &key) !=
        ERROR_SUCCESS) {
        return fallback;
    }
    std::u16string name(entry);
    DWORD type = 0;
    DWORD value = 0;
    DWORD size = sizeof value;
    LONG status = RegQueryValueExW(key, ToOle(name.c_str()), nullptr, &type,
                                   reinterpret_cast<BYTE *>(&value), &size);
    RegCloseKey(key);
    // A value of another type or size is not this setting.
    if (status != ERROR_SUCCESS || type != REG_DWORD || size != sizeof value) {
        return fallback;
    }
    return value;
}

bool InitInstance(const StartupOptions &options)
{
    StartupState &state = State();
    cfData = RegisterClipboardFormatW(ToOle(u"OPCSTMFORMATDATA"));
    cfDataTime = RegisterClipboardFormatW(ToOle(u"OPCSTMFORMATDATATIME"));
    cfWriteComplete = RegisterClipboardFormatW(ToOle(u"OPCSTMFORMATWRITECOMPLETE"));
    serverStartTime = platform::Clock::Current().SystemTime();

    HRESULT(STDAPICALLTYPE * oleInitialize)
    (void *) = options.oleInitialize ? options.oleInitialize : OleInitialize;
    HRESULT ole = oleInitialize(nullptr);
    if (FAILED(ole) && ole != RPC_E_CHANGED_MODE) {
        platform::ShowMessageBox(kOleFailedMessage, kDefaultApplicationName, platform::kMbOk);
        return false;
    }
    if (SUCCEEDED(ole) && options.oleUninitialize != nullptr) {
        options.oleUninitialize();
    }
    // docLock and tagLock are static objects: they exist before any code of
    // the module runs and outlive every thread it stops.
    InitializeObjectMap();
    state.objectMapInitialized = true;
    try {
        state.document = new CDoc();
        std::u16string application = ApplicationName(options.modulePath);
        std::u16string path = GetProfileString(application, kRecentFileSection, kRecentFileEntry,
                                               DefaultConfigurationPath(options.modulePath));
        packDeviceReads.store(
            GetProfileDword(application, kSettingsSection, kPackDeviceReadsEntry, 0) != 0);
        demoteAfter.store(GetProfileDword(application, kSettingsSection, kDemoteAfterEntry,
                                          kDefaultDemoteAfter));
        demoteForMs.store(GetProfileDword(application, kSettingsSection, kDemoteForMsEntry,
                                          kDefaultDemoteForMs));
        // Unset or empty: the system's log.
        platform::SetLogFile(ReadSettingText(application, kLogFileEntry));
        // A missing or unreadable file leaves an empty database; the module
        // still serves, and says so in its status and its log.
        const bool loaded = state.document->OnOpenDocument(path);
        LogConfiguration(*state.document, path, loaded);
        OwnedList<OTagGroup> &devices = state.document->root.subgroups;
        if (loaded && !devices.empty() && !AddDiagnosticsBranch(*state.document)) {
            platform::Log(platform::LogLevel::Warning,
                          devices.FindFirst(kDiagnosticsBranchName) != nullptr
                              ? "no diagnostics branch: a device of the configuration is named " +
                                    ToUtf8(kDiagnosticsBranchName)
                              : std::string("no diagnostics branch: out of memory"));
        }
    } catch (const std::bad_alloc &) {
        return false;
    }
    state.started = true;
    return true;
}

bool StartOnce(StartupOptions (*makeOptions)())
{
    platform::Lock hold(startLock);
    if (attempt == Attempt::kNone) {
        if (InitInstance(makeOptions())) {
            attempt = Attempt::kStarted;
        } else {
            ExitInstance();
            attempt = Attempt::kFailed;
        }
    }
    return attempt == Attempt::kStarted;
}

int ExitInstance()
{
    {
        platform::Lock hold(startLock);
        attempt = Attempt::kNone;
    }
    StartupState &state = State();
    state.started = false;
    if (state.objectMapInitialized) {
        TerminateObjectMap();
        state.objectMapInitialized = false;
    }
    delete state.document;
    state.document = nullptr;
    packDeviceReads.store(false);
    demoteAfter.store(kDefaultDemoteAfter);
    demoteForMs.store(kDefaultDemoteForMs);
    // The writer thread runs module code: it ends before the module goes.
    platform::StopLog();
    platform::SetLogFile(u"");
    return 0;
}

bool Started()
{
    return State().started;
}

} // namespace quenlor::host
