// Component category keys of the server class (see host/categories.h).
#include "host/categories.h"

#include <string_view>

#include "common/com_api.h"
#include "common/olestr.h"
#include "common/opc_da.h"

namespace quenlor::host {

namespace {

struct Category {
    const GUID *catid;
    std::u16string_view description;
};

const Category kCategories[] = {
    {&CATID_OPCDAServer10, u"OPC Data Access Servers Version 1.0"},
    {&CATID_OPCDAServer20, u"OPC Data Access Servers Version 2.0"},
};

// The locale of the descriptions: US English, in hexadecimal as the
// category manager reads it.
constexpr char16_t kEnglish[] = u"409";

std::u16string Braced(const GUID &guid)
{
    OLECHAR text[40] = {};
    StringFromGUID2(guid, text, 40);
    return std::u16string(OleView(text));
}

LONG CreateKey(const std::u16string &path, HKEY *key)
{
    return RegCreateKeyExW(HKEY_CLASSES_ROOT, ToOle(path.c_str()), 0, nullptr,
                           REG_OPTION_NON_VOLATILE, KEY_READ | KEY_WRITE, nullptr, key, nullptr);
}

// Writes the description unless the category already has one in English,
// which may be another vendor's wording and stays as it is.
LONG DescribeCategory(const Category &category)
{
    HKEY key = nullptr;
    LONG status = CreateKey(u"Component Categories\\" + Braced(*category.catid), &key);
    if (status != ERROR_SUCCESS) {
        return status;
    }
    DWORD type = 0;
    if (RegQueryValueExW(key, ToOle(kEnglish), nullptr, &type, nullptr, nullptr) != ERROR_SUCCESS) {
        std::u16string text(category.description);
        status = RegSetValueExW(key, ToOle(kEnglish), 0, REG_SZ,
                                reinterpret_cast<const BYTE *>(text.c_str()),
                                static_cast<DWORD>((text.size() + 1) * sizeof(char16_t)));
    }
    RegCloseKey(key);
    return status;
}

// True if a class under HKEY_CLASSES_ROOT\CLSID, in the registry view
// `view`, lists `catid` among its implemented categories.
bool AnyClassImplements(const std::u16string &catid, REGSAM view)
{
    HKEY classes = nullptr;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, ToOle(u"CLSID"), 0, KEY_READ | view, &classes) !=
        ERROR_SUCCESS) {
        return false;
    }
    const std::u16string entry = u"\\Implemented Categories\\" + catid;
    bool found = false;
    OLECHAR name[256];
    for (DWORD index = 0; !found; ++index) {
        DWORD length = sizeof name / sizeof name[0];
        LONG status =
            RegEnumKeyExW(classes, index, name, &length, nullptr, nullptr, nullptr, nullptr);
        if (status == ERROR_MORE_DATA) {
            continue; // no class identifier is that long
        }
        if (status != ERROR_SUCCESS) {
            break;
        }
        HKEY key = nullptr;
        const std::u16string path = std::u16string(OleView(name)) + entry;
        if (RegOpenKeyExW(classes, ToOle(path.c_str()), 0, KEY_READ | view, &key) ==
            ERROR_SUCCESS) {
            RegCloseKey(key);
            found = true;
        }
    }
    RegCloseKey(classes);
    return found;
}

// The category keys are shared by both views of 64-bit Windows, the class
// keys are not: a 32-bit and a 64-bit server may list the same category.
// The process's own view comes first, unflagged, as a test's mapping of
// HKEY_CLASSES_ROOT covers only that one.
bool AnyClassImplements(const std::u16string &catid)
{
    const REGSAM otherView = sizeof(void *) == 8 ? KEY_WOW64_32KEY : KEY_WOW64_64KEY;
    return AnyClassImplements(catid, 0) || AnyClassImplements(catid, otherView);
}

} // namespace

LONG RegisterClassCategories(const std::u16string &clsid)
{
    for (const Category &category : kCategories) {
        LONG status = DescribeCategory(category);
        if (status != ERROR_SUCCESS) {
            return status;
        }
        HKEY key = nullptr;
        status = CreateKey(
            u"CLSID\\" + clsid + u"\\Implemented Categories\\" + Braced(*category.catid), &key);
        if (status != ERROR_SUCCESS) {
            return status;
        }
        RegCloseKey(key);
    }
    return ERROR_SUCCESS;
}

void UnregisterClassCategories(const std::u16string &clsid)
{
    const std::u16string implemented = u"CLSID\\" + clsid + u"\\Implemented Categories";
    for (const Category &category : kCategories) {
        const std::u16string catid = Braced(*category.catid);
        RegDeleteKeyW(HKEY_CLASSES_ROOT, ToOle((implemented + u"\\" + catid).c_str()));
        if (!AnyClassImplements(catid)) {
            const std::u16string key = u"Component Categories\\" + catid;
            RegDeleteTreeW(HKEY_CLASSES_ROOT, ToOle(key.c_str()));
            RegDeleteKeyW(HKEY_CLASSES_ROOT, ToOle(key.c_str()));
        }
    }
    RegDeleteKeyW(HKEY_CLASSES_ROOT, ToOle(implemented.c_str())); // only if now empty
}

} // namespace quenlor::host
