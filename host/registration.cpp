// The registry keys of the server class, with its component categories
// (host/categories.h), written with direct registry calls. Text values are
// stored exactly as given, so a module path with a quote (which a
// registration script would have to double) stays intact.
#include <string>
#include <string_view>
#include <vector>

#include "common/com_api.h"
#include "common/olestr.h"
#include "common/reg_api.h"
#include "host/categories.h"
#include "host/host.h"
#include "host/object_map.h"
#include "platform/module.h"

namespace quenlor::host {

namespace {

std::u16string BracedClsid()
{
    OLECHAR text[40] = {};
    StringFromGUID2(kServerClsid, text, 40);
    return std::u16string(OleView(text));
}

// Writes the string `value` as `name` (null: the default value) of the key
// `path` under HKEY_CLASSES_ROOT, creating the key.
LONG SetText(const std::u16string &path, const char16_t *name, std::u16string_view value)
{
    HKEY key = nullptr;
    LONG status = RegCreateKeyExW(HKEY_CLASSES_ROOT, ToOle(path.c_str()), 0, nullptr,
                                  REG_OPTION_NON_VOLATILE, KEY_WRITE, nullptr, &key, nullptr);
    if (status != ERROR_SUCCESS) {
        return status;
    }
    std::u16string data(value);
    status = RegSetValueExW(key, name == nullptr ? nullptr : ToOle(name), 0, REG_SZ,
                            reinterpret_cast<const BYTE *>(data.c_str()),
                            static_cast<DWORD>((data.size() + 1) * sizeof(char16_t)));
    RegCloseKey(key);
    return status;
}

HRESULT Register(std::u16string_view modulePath)
{
    const std::u16string clsid = BracedClsid();
    const std::u16string classKey = u"CLSID\\" + clsid;
    const std::u16string description(platform::LoadStringResource(platform::kIdsServerDescription));
    const std::u16string progId(kProgId);
    const std::u16string independent(kVersionIndependentProgId);

    // Stale subkeys of an earlier registration never survive.
    RegDeleteTreeW(HKEY_CLASSES_ROOT, ToOle(classKey.c_str()));

    struct Value {
        std::u16string key;
        const char16_t *name;
        std::u16string text;
    };
    const std::vector<Value> values = {
        {progId, nullptr, description},
        {progId + u"\\CLSID", nullptr, clsid},
        {independent, nullptr, description},
        {independent + u"\\CLSID", nullptr, clsid},
        {independent + u"\\OPC\\Vendor", nullptr, std::u16string(kVendorName)},
        {classKey, nullptr, description},
        {classKey + u"\\ProgID", nullptr, progId},
        {classKey + u"\\VersionIndependentProgID", nullptr, independent},
        {classKey + u"\\InprocServer32", nullptr, std::u16string(modulePath)},
        {classKey + u"\\InprocServer32", u"ThreadingModel", u"free"},
    };
    for (const Value &value : values) {
        LONG status = SetText(value.key, value.name, value.text);
        if (status != ERROR_SUCCESS) {
            return HRESULT_FROM_WIN32(status);
        }
    }
    LONG status = RegisterClassCategories(clsid);
    return status == ERROR_SUCCESS ? S_OK : HRESULT_FROM_WIN32(status);
}

void DeleteTree(const std::u16string &key)
{
    RegDeleteTreeW(HKEY_CLASSES_ROOT, ToOle(key.c_str()));
    RegDeleteKeyW(HKEY_CLASSES_ROOT, ToOle(key.c_str()));
}

// Whether the class is still registered in the other registry view of
// 64-bit Windows (the module of the other bitness); a registry with one view
// answers for the key just deleted.
bool RegisteredInTheOtherView(const std::u16string &classKey)
{
    const REGSAM otherView = sizeof(void *) == 8 ? KEY_WOW64_32KEY : KEY_WOW64_64KEY;
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, ToOle(classKey.c_str()), 0, KEY_READ | otherView, &key) !=
        ERROR_SUCCESS) {
        return false;
    }
    RegCloseKey(key);
    return true;
}

void Unregister()
{
    const std::u16string classKey = u"CLSID\\" + BracedClsid();
    UnregisterClassCategories(BracedClsid());
    DeleteTree(classKey);
    // The ProgID keys are shared by both views: they stay while the module of
    // the other bitness is registered.
    if (!RegisteredInTheOtherView(classKey)) {
        DeleteTree(std::u16string(kProgId));
        DeleteTree(std::u16string(kVersionIndependentProgId));
    }
}

} // namespace

HRESULT UpdateServerRegistry(bool registering, std::u16string_view modulePath)
{
    try {
        if (registering) {
            return Register(modulePath);
        }
        Unregister();
        return S_OK;
    } catch (const std::bad_alloc &) {
        return E_OUTOFMEMORY;
    }
}

} // namespace quenlor::host
