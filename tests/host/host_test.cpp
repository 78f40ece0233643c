#include "host/host.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "com/module_lock.h"
#include "common/reg_api.h"
#include "modbus/demotion.h"
#include "modbus/device_reads.h"
#include "platform/log.h"
#include "tagdb/doc.h"
#include "tests/fixtures/message_capture.h"
#include "tests/fixtures/temp_registry.h"
#include "tests/fixtures/test_com.h"
#include "tests/fixtures/test_document.h"

namespace quenlor {
namespace {

using testing::As;

// The default value (or `name`) of a key under `root`; nullopt-like empty
// marker "<missing>" when there is none.
std::u16string ReadText(HKEY root, const std::u16string &path, const char16_t *name = nullptr)
{
    HKEY key = nullptr;
    if (RegOpenKeyExW(root, ToOle(path.c_str()), 0, KEY_READ, &key) != ERROR_SUCCESS) {
        return u"<missing>";
    }
    char16_t buffer[1024] = {};
    DWORD size = sizeof buffer - sizeof(char16_t);
    LONG status = RegQueryValueExW(key, name ? ToOle(name) : nullptr, nullptr, nullptr,
                                   reinterpret_cast<BYTE *>(buffer), &size);
    RegCloseKey(key);
    return status == ERROR_SUCCESS ? std::u16string(buffer) : u"<missing>";
}

bool KeyExists(HKEY root, const std::u16string &path)
{
    HKEY key = nullptr;
    if (RegOpenKeyExW(root, ToOle(path.c_str()), 0, KEY_READ, &key) != ERROR_SUCCESS) {
        return false;
    }
    RegCloseKey(key);
    return true;
}

void SetText(HKEY root, const std::u16string &path, const char16_t *name, const std::u16string &v)
{
    ASSERT_EQ(testing::WriteRegistryText(root, path, name ? name : u"", v), ERROR_SUCCESS);
}

void SetDword(HKEY root, const std::u16string &path, const char16_t *name, DWORD value)
{
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(root, ToOle(path.c_str()), 0, nullptr, REG_OPTION_NON_VOLATILE,
                              KEY_WRITE, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    EXPECT_EQ(RegSetValueExW(key, ToOle(name), 0, REG_DWORD, reinterpret_cast<const BYTE *>(&value),
                             sizeof value),
              ERROR_SUCCESS);
    RegCloseKey(key);
}

const std::u16string kClassKey = u"CLSID\\{7FDC8B04-A376-4C5F-89A7-2B94B4D95EAA}";
const std::u16string kSettings = u"Software\\Halmbrook.Modbus\\Quenlor\\Recent File List";

HRESULT STDAPICALLTYPE FailingOle(void *)
{
    return E_UNEXPECTED;
}
HRESULT STDAPICALLTYPE WorkingOle(void *)
{
    return S_OK;
}

class HostTest : public ::testing::Test {
protected:
    void Start(const std::string &folder = "")
    {
        host::StartupOptions options;
        options.modulePath = ToUtf16((folder.empty() ? registry.Folder() : folder) + "/Quenlor.so");
        options.oleInitialize = WorkingOle;
        ASSERT_TRUE(host::InitInstance(options));
        started = true;
    }
    ~HostTest() override
    {
        if (started) {
            host::ExitInstance();
        }
    }

    // Writes a configuration with one simulated device "Sim" (or `device`)
    // and tag "T".
    std::string WriteConfiguration(const std::string &name, const char16_t *deviceName = u"Sim")
    {
        std::string path = registry.Folder() + "/" + name;
        testing::TestDocument document;
        ODevice *device = document.AddDevice(deviceName);
        document.AddTag(device, u"T", kRegInput, 0);
        EXPECT_TRUE(document.doc().OnSaveDocument(ToUtf16(path)));
        return path;
    }

    // The result of adding the item `id` to a group of a new server.
    HRESULT AddSimItem(const char16_t *id = u"Sim.T")
    {
        Ref<IClassFactory> factory;
        EXPECT_EQ(host::GetClassObject(host::kServerClsid, IID_IClassFactory, factory.OutVoid()),
                  S_OK);
        Ref<IOPCServer> server;
        EXPECT_EQ(factory->CreateInstance(nullptr, IID_IOPCServer, server.OutVoid()), S_OK);
        Ref<IOPCItemMgt> group;
        EXPECT_EQ(testing::AddGroup(server.get(), nullptr, group), S_OK);
        OPCITEMDEF def{};
        def.szItemID = ToOle(const_cast<char16_t *>(id));
        OPCITEMRESULT *results = nullptr;
        HRESULT *errors = nullptr;
        HRESULT hr = group->AddItems(1, &def, &results, &errors);
        HRESULT item = errors != nullptr ? errors[0] : hr;
        CoTaskMemFree(results);
        CoTaskMemFree(errors);
        return item;
    }

    // The state that a new server of the module reports.
    DWORD ServerState()
    {
        Ref<IClassFactory> factory;
        EXPECT_EQ(host::GetClassObject(host::kServerClsid, IID_IClassFactory, factory.OutVoid()),
                  S_OK);
        Ref<IOPCServer> server;
        EXPECT_EQ(factory->CreateInstance(nullptr, IID_IOPCServer, server.OutVoid()), S_OK);
        OPCSERVERSTATUS *status = nullptr;
        EXPECT_EQ(server->GetStatus(&status), S_OK);
        if (status == nullptr) {
            return 0;
        }
        DWORD state = status->dwServerState;
        CoTaskMemFree(status->szVendorInfo);
        CoTaskMemFree(status);
        return state;
    }

    testing::TempRegistry registry;
    bool started = false;
};

// Takes the log's lines while it lives.
class LogCapture {
public:
    LogCapture()
    {
        previous_ = platform::SetLogHookForTesting(
            [this](platform::LogLevel, std::string_view line) { lines.emplace_back(line); });
    }
    ~LogCapture() { platform::SetLogHookForTesting(std::move(previous_)); }
    std::vector<std::string> lines;

private:
    platform::LogHook previous_;
};

TEST_F(HostTest, HandsOutOneSharedClassFactory)
{
    Start();
    Ref<IClassFactory> a, b;
    ASSERT_EQ(host::GetClassObject(host::kServerClsid, IID_IClassFactory, a.OutVoid()), S_OK);
    ASSERT_EQ(host::GetClassObject(host::kServerClsid, IID_IUnknown, b.OutVoid()), S_OK);
    EXPECT_EQ(static_cast<IUnknown *>(a.get()), static_cast<IUnknown *>(b.get()));

    void *p = reinterpret_cast<void *>(1);
    EXPECT_EQ(host::GetClassObject(IID_IOPCServer, IID_IClassFactory, &p),
              CLASS_E_CLASSNOTAVAILABLE);
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(host::GetClassObject(host::kServerClsid, IID_IClassFactory, nullptr), E_POINTER);
    EXPECT_EQ(host::GetClassObject(host::kServerClsid, IID_IOPCServer, &p), E_NOINTERFACE);

    EXPECT_EQ(a->CreateInstance(nullptr, IID_IOPCServer, nullptr), E_POINTER);
    Ref<IOPCServer> outer;
    ASSERT_EQ(a->CreateInstance(nullptr, IID_IOPCServer, outer.OutVoid()), S_OK);
    p = reinterpret_cast<void *>(1);
    EXPECT_EQ(a->CreateInstance(outer.get(), IID_IUnknown, &p), CLASS_E_NOAGGREGATION);
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(a->CreateInstance(nullptr, IID_IDataObject, &p), E_NOINTERFACE);
}

TEST_F(HostTest, RefusesClassObjectsBeforeStartUp)
{
    void *p = reinterpret_cast<void *>(1);
    EXPECT_EQ(host::GetClassObject(host::kServerClsid, IID_IClassFactory, &p),
              CLASS_E_CLASSNOTAVAILABLE);
    EXPECT_EQ(p, nullptr);
}

TEST_F(HostTest, MayUnloadOnlyWithoutLiveObjectsOrLocks)
{
    Start();
    EXPECT_EQ(host::CanUnloadNow(), S_OK);
    Ref<IClassFactory> factory;
    ASSERT_EQ(host::GetClassObject(host::kServerClsid, IID_IClassFactory, factory.OutVoid()), S_OK);
    EXPECT_EQ(host::CanUnloadNow(), S_OK); // the factory holds no count

    EXPECT_EQ(factory->LockServer(TRUE), S_OK);
    EXPECT_EQ(host::CanUnloadNow(), S_FALSE);
    EXPECT_EQ(factory->LockServer(FALSE), S_OK);
    EXPECT_EQ(host::CanUnloadNow(), S_OK);

    Ref<IOPCServer> server;
    ASSERT_EQ(factory->CreateInstance(nullptr, IID_IOPCServer, server.OutVoid()), S_OK);
    EXPECT_EQ(host::CanUnloadNow(), S_FALSE);
    Ref<IOPCItemMgt> group;
    OPCHANDLE handle = 0;
    ASSERT_EQ(testing::AddGroup(server.get(), nullptr, group, &handle), S_OK);
    Ref<IEnumOPCItemAttributes> items;
    ASSERT_EQ(group->CreateEnumerator(IID_IEnumOPCItemAttributes, items.OutUnknown()), S_OK);
    server.Reset();
    EXPECT_EQ(host::CanUnloadNow(), S_FALSE); // the group lives on
    group.Reset();
    EXPECT_EQ(host::CanUnloadNow(), S_FALSE); // held by its enumerator
    items.Reset();
    EXPECT_EQ(host::CanUnloadNow(), S_OK);
}

TEST_F(HostTest, RegistersOneSetOfKeysAndUnregistersThem)
{
    SetText(HKEY_CLASSES_ROOT, kClassKey + u"\\Stale", nullptr, u"old");
    SetText(HKEY_CLASSES_ROOT, u"CLSID\\{00000000-0000-0000-0000-000000000001}", nullptr, u"other");
    const std::u16string path = u"/opt/it's here/Quenlor.so";
    ASSERT_EQ(host::RegisterServer(path), S_OK);
    ASSERT_EQ(host::RegisterServer(path), S_OK);

    const std::u16string description = u"Halmbrook in-process Modbus OPC Server";
    const std::u16string clsid = u"{7FDC8B04-A376-4C5F-89A7-2B94B4D95EAA}";
    struct Case {
        std::u16string key;
        const char16_t *name;
        std::u16string value;
    };
    const Case cases[] = {
        {u"Halmbrook.Modbus.1", nullptr, description},
        {u"Halmbrook.Modbus.1\\CLSID", nullptr, clsid},
        {u"Halmbrook.Modbus", nullptr, description},
        {u"Halmbrook.Modbus\\CLSID", nullptr, clsid},
        {u"Halmbrook.Modbus\\OPC\\Vendor", nullptr, u"Halmbrook Co., Ltd."},
        {kClassKey, nullptr, description},
        {kClassKey + u"\\ProgID", nullptr, u"Halmbrook.Modbus.1"},
        {kClassKey + u"\\VersionIndependentProgID", nullptr, u"Halmbrook.Modbus"},
        {kClassKey + u"\\InprocServer32", nullptr, path},
        {kClassKey + u"\\InprocServer32", u"ThreadingModel", u"free"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(ReadText(HKEY_CLASSES_ROOT, c.key, c.name), c.value) << ToUtf8(c.key);
    }
    EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, kClassKey + u"\\Stale"));

    EXPECT_EQ(host::UnregisterServer(), S_OK);
    EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, u"Halmbrook.Modbus.1"));
    EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, u"Halmbrook.Modbus"));
    EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, kClassKey));
    EXPECT_TRUE(KeyExists(HKEY_CLASSES_ROOT, u"CLSID"));
    EXPECT_TRUE(KeyExists(HKEY_CLASSES_ROOT, u"CLSID\\{00000000-0000-0000-0000-000000000001}"));
    EXPECT_EQ(host::UnregisterServer(), S_OK); // nothing left to remove
}

// Apart from the keys' test above: Wine's ole32 looks up a ProgID in the
// prefix's own classes, not in the test's registry.
TEST_F(HostTest, TheRegisteredProgIdNamesTheClass)
{
    ASSERT_EQ(host::RegisterServer(u"/opt/Quenlor.so"), S_OK);
    CLSID found{};
    ASSERT_EQ(CLSIDFromProgID(ToOle(u"Halmbrook.Modbus"), &found), S_OK);
    EXPECT_TRUE(found == host::kServerClsid);
    EXPECT_EQ(host::UnregisterServer(), S_OK);
    EXPECT_TRUE(FAILED(CLSIDFromProgID(ToOle(u"Halmbrook.Modbus"), &found)));
}

const std::u16string kCatid10 = u"{63D5F430-CFE4-11D1-B2C8-0060083BA1FB}";
const std::u16string kCatid20 = u"{63D5F432-CFE4-11D1-B2C8-0060083BA1FB}";

TEST_F(HostTest, RegistrationListsTheClassInBothDataAccessCategories)
{
    ASSERT_EQ(host::RegisterServer(u"/opt/Quenlor.so"), S_OK);
    ASSERT_EQ(host::RegisterServer(u"/opt/Quenlor.so"), S_OK);
    struct Case {
        std::u16string catid;
        std::u16string description;
    };
    const Case cases[] = {
        {kCatid10, u"OPC Data Access Servers Version 1.0"},
        {kCatid20, u"OPC Data Access Servers Version 2.0"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(ReadText(HKEY_CLASSES_ROOT, u"Component Categories\\" + c.catid, u"409"),
                  c.description);
        EXPECT_TRUE(
            KeyExists(HKEY_CLASSES_ROOT, kClassKey + u"\\Implemented Categories\\" + c.catid))
            << ToUtf8(c.catid);
    }
    EXPECT_EQ(host::UnregisterServer(), S_OK);
    for (const Case &c : cases) {
        EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, u"Component Categories\\" + c.catid));
    }
}

// Categories are shared: another server's entries, a category it still
// lists and a description already there outlive this class's registration.
TEST_F(HostTest, UnregistrationLeavesWhatOtherClassesList)
{
    const std::u16string other = u"CLSID\\{00000000-0000-0000-0000-000000000002}";
    SetText(HKEY_CLASSES_ROOT, other + u"\\Implemented Categories\\" + kCatid20, nullptr, u"");
    SetText(HKEY_CLASSES_ROOT, u"Component Categories\\" + kCatid20, u"409", u"DA 2 servers");
    SetText(HKEY_CLASSES_ROOT, u"Component Categories\\" + kCatid20, u"407", u"DA-2-Server");
    ASSERT_EQ(host::RegisterServer(u"/opt/Quenlor.so"), S_OK);
    EXPECT_EQ(ReadText(HKEY_CLASSES_ROOT, u"Component Categories\\" + kCatid20, u"409"),
              u"DA 2 servers");

    EXPECT_EQ(host::UnregisterServer(), S_OK);
    EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, kClassKey));
    EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, u"Component Categories\\" + kCatid10));
    EXPECT_TRUE(KeyExists(HKEY_CLASSES_ROOT, other + u"\\Implemented Categories\\" + kCatid20));
    EXPECT_EQ(ReadText(HKEY_CLASSES_ROOT, u"Component Categories\\" + kCatid20, u"409"),
              u"DA 2 servers");
    EXPECT_EQ(ReadText(HKEY_CLASSES_ROOT, u"Component Categories\\" + kCatid20, u"407"),
              u"DA-2-Server");
}

TEST(HostPaths, DefaultConfigurationSitsBesideTheModule)
{
    struct Case {
        std::u16string module;
        std::u16string configuration;
        std::u16string application;
    };
    const Case cases[] = {
        {u"\\Windows\\Quenlor.dll", u"\\Windows\\Quenlor.tdb", u"Quenlor"},
        {u"/usr/lib/quenlor/Quenlor.so", u"/usr/lib/quenlor/Quenlor.tdb", u"Quenlor"},
        {u"Quenlor.dll", u"Quenlor.tdb", u"Quenlor"},
        {u"", u"Quenlor.tdb", u"Quenlor"},
        {u"C:\\a.b\\Other.dll", u"C:\\a.b\\Quenlor.tdb", u"Other"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(host::DefaultConfigurationPath(c.module), c.configuration) << ToUtf8(c.module);
        EXPECT_EQ(host::ApplicationName(c.module), c.application) << ToUtf8(c.module);
    }
}

TEST_F(HostTest, FirstStartCreatesTheSettingsKeyAndOpensTheDefaultFile)
{
    WriteConfiguration("Quenlor.tdb");
    EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, kSettings));
    Start();
    EXPECT_TRUE(KeyExists(HKEY_LOCAL_MACHINE, kSettings));
    EXPECT_EQ(ReadText(HKEY_LOCAL_MACHINE, kSettings, u"File1"), u"<missing>");
    EXPECT_EQ(AddSimItem(), S_OK);
}

TEST_F(HostTest, File1NamesTheConfiguration)
{
    std::string path = WriteConfiguration("elsewhere.tdb");
    SetText(HKEY_LOCAL_MACHINE, kSettings, u"File1", ToUtf16(path));
    Start("/nonexistent-folder");
    EXPECT_EQ(AddSimItem(), S_OK);
}

TEST_F(HostTest, AnEmptyFile1IsUsedAsItIs)
{
    WriteConfiguration("Quenlor.tdb"); // beside the module, but not named
    SetText(HKEY_LOCAL_MACHINE, kSettings, u"File1", u"");
    Start();
    EXPECT_EQ(AddSimItem(), OPC_E_UNKNOWNITEMID);
}

TEST_F(HostTest, AnUnreadableConfigurationGivesAnEmptyAddressSpace)
{
    std::ofstream(registry.Folder() + "/Quenlor.tdb") << "not a configuration file";
    Start();
    EXPECT_EQ(AddSimItem(), OPC_E_UNKNOWNITEMID);
}

TEST_F(HostTest, AConfigurationThatDidNotLoadIsReportedAsNoConfigurationWithItsReason)
{
    const std::string good = WriteConfiguration("good.tdb");
    std::vector<char> image;
    {
        std::ifstream in(good, std::ios::binary);
        image.assign(std::istreambuf_iterator<char>(in), {});
    }
    ASSERT_GT(image.size(), 40u);
    auto write = [&](const std::string &name, const std::string &bytes) {
        std::string path = registry.Folder() + "/" + name;
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    };
    const std::string cut(image.data(), 37);
    struct Case {
        std::string path;
        std::string reason; // empty: loads
    };
    const Case cases[] = {
        {registry.Folder() + "/absent.tdb", "missing"},
        {write("empty.tdb", ""), "empty"},
        {write("cut.tdb", cut), "truncated at byte 37"},
        {write("plant.json", "{\"ports\": [], \"devices\": []}\n"), "not a configuration"},
        {registry.Folder(), "not a regular file"},
        {good, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        SetText(HKEY_LOCAL_MACHINE, kSettings, u"File1", ToUtf16(c.path));
        LogCapture log;
        Start();
        const std::string file = "\"" + c.path + "\"";
        if (c.reason.empty()) {
            EXPECT_EQ(ServerState(), static_cast<DWORD>(OPC_STATUS_RUNNING));
            EXPECT_EQ(log.lines, std::vector<std::string>{"configuration loaded: " + file +
                                                          ", 1 devices, 1 tags"});
        } else {
            EXPECT_EQ(ServerState(), static_cast<DWORD>(OPC_STATUS_NOCONFIG));
            EXPECT_EQ(log.lines, std::vector<std::string>{"configuration not loaded: " + file +
                                                          ": " + c.reason});
            // Start-up still succeeds and clients are served, with nothing.
            EXPECT_EQ(AddSimItem(), OPC_E_UNKNOWNITEMID);
        }
        host::ExitInstance();
        started = false;
    }
}

TEST_F(HostTest, ALoadedConfigurationGetsADiagnosticsBranchUnlessADeviceHasItsName)
{
    SetText(HKEY_LOCAL_MACHINE, kSettings, u"File1", ToUtf16(WriteConfiguration("good.tdb")));
    Start();
    EXPECT_EQ(AddSimItem(u"_Diagnostics.Sim.State"), S_OK);
    EXPECT_EQ(AddSimItem(u"_Diagnostics.Sim.T"), OPC_E_UNKNOWNITEMID);
    host::ExitInstance();
    started = false;

    SetText(HKEY_LOCAL_MACHINE, kSettings, u"File1",
            ToUtf16(WriteConfiguration("named.tdb", u"_diagnostics")));
    LogCapture log;
    Start();
    ASSERT_EQ(log.lines.size(), 2u);
    EXPECT_EQ(log.lines[1], "no diagnostics branch: a device of the configuration is named "
                            "_Diagnostics");
    // The device keeps its name and its items.
    EXPECT_EQ(AddSimItem(u"_Diagnostics.T"), S_OK);
    EXPECT_EQ(AddSimItem(u"_Diagnostics._diagnostics.State"), OPC_E_UNKNOWNITEMID);
}

// Wherever the file is cut past its first class record, the reason names
// the length that is left.
TEST_F(HostTest, EveryCutOfAConfigurationIsReportedAsTruncatedAtItsLength)
{
    const std::string good = WriteConfiguration("good.tdb");
    std::vector<char> image;
    {
        std::ifstream in(good, std::ios::binary);
        image.assign(std::istreambuf_iterator<char>(in), {});
    }
    CDoc document;
    for (size_t length = 11; length < image.size(); ++length) {
        const std::string path = registry.Folder() + "/cut.tdb";
        std::ofstream(path, std::ios::binary | std::ios::trunc)
            .write(image.data(), static_cast<std::streamsize>(length));
        EXPECT_FALSE(document.OnOpenDocument(ToUtf16(path)));
        EXPECT_EQ(document.openError, "truncated at byte " + std::to_string(length));
    }
    EXPECT_TRUE(document.OnOpenDocument(ToUtf16(good)));
    EXPECT_EQ(document.openError, "");
}

TEST_F(HostTest, LogFileSettingSendsTheLogToThatFile)
{
    const std::string log = registry.Folder() + "/quenlor.log";
    SetText(HKEY_LOCAL_MACHINE, u"Software\\Halmbrook.Modbus\\Quenlor\\Settings", u"LogFile",
            ToUtf16(log));
    Start();
    host::ExitInstance(); // writes what is queued
    started = false;
    std::ifstream in(log);
    std::string line;
    ASSERT_TRUE(std::getline(in, line));
    const std::string expected =
        "error configuration not loaded: \"" + registry.Folder() + "/Quenlor.tdb\": missing";
    ASSERT_GE(line.size(), expected.size());
    EXPECT_EQ(line.substr(line.size() - expected.size()), expected) << line;
    EXPECT_FALSE(std::getline(in, line));
}

// PackDeviceReads is a DWORD of the Settings key, off when absent or not a
// DWORD; reading it creates no key, and shutdown turns it off again.
TEST_F(HostTest, PackDeviceReadsComesFromTheSettingsAtStartUp)
{
    const std::u16string section = u"Software\\Halmbrook.Modbus\\Quenlor\\Settings";
    struct Case {
        const char *what;
        int dword; // below zero: a text "1" instead of a DWORD
        bool absent;
        bool expected;
    };
    const Case cases[] = {
        {"absent", 0, true, false},   {"one", 1, false, true},
        {"zero", 0, false, false},    {"any other number", 7, false, true},
        {"a text", -1, false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        testing::TempRegistry fresh;
        if (!c.absent && c.dword >= 0) {
            SetDword(HKEY_LOCAL_MACHINE, section, u"PackDeviceReads", static_cast<DWORD>(c.dword));
        } else if (!c.absent) {
            SetText(HKEY_LOCAL_MACHINE, section, u"PackDeviceReads", u"1");
        }
        host::StartupOptions options;
        options.modulePath = ToUtf16(fresh.Folder() + "/Quenlor.so");
        options.oleInitialize = WorkingOle;
        ASSERT_TRUE(host::InitInstance(options));
        EXPECT_EQ(packDeviceReads.load(), c.expected);
        EXPECT_EQ(KeyExists(HKEY_LOCAL_MACHINE, section), !c.absent);
        host::ExitInstance();
        EXPECT_FALSE(packDeviceReads.load());
    }
}

// DemoteAfter and DemoteForMs are DWORDs of the Settings key, with their
// defaults when absent; shutdown puts the defaults back.
TEST_F(HostTest, DemotionSettingsComeFromTheSettingsAtStartUp)
{
    const std::u16string section = u"Software\\Halmbrook.Modbus\\Quenlor\\Settings";
    struct Case {
        const char *what;
        bool set;
        DWORD after, forMs;
        uint32_t expectedAfter, expectedForMs;
    };
    const Case cases[] = {
        {"absent", false, 0, 0, 3, 10000},
        {"set", true, 5, 2500, 5, 2500},
        {"off", true, 0, 10000, 0, 10000},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        testing::TempRegistry fresh;
        if (c.set) {
            SetDword(HKEY_LOCAL_MACHINE, section, u"DemoteAfter", c.after);
            SetDword(HKEY_LOCAL_MACHINE, section, u"DemoteForMs", c.forMs);
        }
        host::StartupOptions options;
        options.modulePath = ToUtf16(fresh.Folder() + "/Quenlor.so");
        options.oleInitialize = WorkingOle;
        ASSERT_TRUE(host::InitInstance(options));
        EXPECT_EQ(demoteAfter.load(), c.expectedAfter);
        EXPECT_EQ(demoteForMs.load(), c.expectedForMs);
        host::ExitInstance();
        EXPECT_EQ(demoteAfter.load(), kDefaultDemoteAfter);
        EXPECT_EQ(demoteForMs.load(), kDefaultDemoteForMs);
    }
}

TEST_F(HostTest, FailedOleStartUpShowsItsMessageAndServesNothing)
{
    testing::MessageCapture messages;
    host::StartupOptions options;
    options.modulePath = u"/x/Quenlor.so";
    options.oleInitialize = FailingOle;
    EXPECT_FALSE(host::InitInstance(options));
    EXPECT_EQ(messages.Texts(), std::vector<std::u16string>{u"Ole Initialization failed"});
    EXPECT_EQ(host::ExitInstance(), 0);
    EXPECT_EQ(theDoc, nullptr);
    void *p = nullptr;
    EXPECT_EQ(host::GetClassObject(host::kServerClsid, IID_IClassFactory, &p),
              CLASS_E_CLASSNOTAVAILABLE);
}

// What the apartment call of start-up may answer, and whether the module
// then serves: the thread's existing apartment is usable whatever model it
// has, and a successful initialisation is undone at once when asked.
HRESULT oleAnswer = S_OK;
std::atomic<int> oleUndone{0};
HRESULT STDAPICALLTYPE ScriptedOle(void *)
{
    return oleAnswer;
}
void CountOleUndo()
{
    ++oleUndone;
}

TEST_F(HostTest, StartUpAcceptsEveryUsableApartmentAnswer)
{
    struct Case {
        HRESULT answer;
        bool serves;
        int undone;
    };
    const Case cases[] = {
        {S_OK, true, 1},          {S_FALSE, true, 1},        {RPC_E_CHANGED_MODE, true, 0},
        {E_UNEXPECTED, false, 0}, {E_OUTOFMEMORY, false, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << std::hex << "answer 0x" << static_cast<uint32_t>(c.answer));
        testing::MessageCapture messages;
        oleAnswer = c.answer;
        oleUndone = 0;
        host::StartupOptions options;
        options.modulePath = ToUtf16(registry.Folder() + "/Quenlor.so");
        options.oleInitialize = ScriptedOle;
        options.oleUninitialize = CountOleUndo;
        EXPECT_EQ(host::InitInstance(options), c.serves);
        EXPECT_EQ(host::Started(), c.serves);
        EXPECT_EQ(oleUndone.load(), c.undone);
        EXPECT_EQ(messages.Texts().empty(), c.serves);
        host::ExitInstance();
    }
}

std::atomic<int> optionsMade{0};
host::StartupOptions CountedOptions()
{
    ++optionsMade;
    host::StartupOptions options;
    options.modulePath = u"/nowhere/Quenlor.so";
    options.oleInitialize = ScriptedOle;
    return options;
}

TEST_F(HostTest, StartOnceStartsOnceForConcurrentFirstCalls)
{
    oleAnswer = RPC_E_CHANGED_MODE;
    optionsMade = 0;
    std::atomic<int> served{0};
    std::vector<std::thread> callers;
    for (int i = 0; i < 4; ++i) {
        callers.emplace_back([&served] {
            if (host::StartOnce(CountedOptions)) {
                ++served;
            }
        });
    }
    for (std::thread &caller : callers) {
        caller.join();
    }
    EXPECT_EQ(optionsMade.load(), 1);
    EXPECT_EQ(served.load(), 4);
    Ref<IClassFactory> factory;
    EXPECT_EQ(host::GetClassObject(host::kServerClsid, IID_IClassFactory, factory.OutVoid()), S_OK);
    factory.Reset();
    host::ExitInstance();
    // After a shutdown a new round starts afresh.
    EXPECT_TRUE(host::StartOnce(CountedOptions));
    EXPECT_EQ(optionsMade.load(), 2);
    host::ExitInstance();
}

TEST_F(HostTest, StartOnceDoesNotRetryAFailedStartUp)
{
    testing::MessageCapture messages;
    oleAnswer = E_UNEXPECTED;
    optionsMade = 0;
    EXPECT_FALSE(host::StartOnce(CountedOptions));
    EXPECT_FALSE(host::StartOnce(CountedOptions));
    EXPECT_EQ(optionsMade.load(), 1);
    EXPECT_EQ(messages.Texts(), std::vector<std::u16string>{u"Ole Initialization failed"});
    EXPECT_EQ(theDoc, nullptr);
    host::ExitInstance();
}

} // namespace
} // namespace quenlor
