// The Reg*W entry points: arguments and rights are checked here, the keys
// are looked up in the store's tree and handles come from registry_handles.
#include <algorithm>
#include <cstring>
#include <iterator>
#include <new>

#include "common/olestr.h"
#include "common/reg_api.h"
#include "runtime/registry_handles.h"
#include "runtime/registry_store.h"

using namespace quenlor;
using namespace quenlor::registry;

namespace {

constexpr size_t kMaxValueNameLength = 16383;

constexpr REGSAM kGenericRead = 0x80000000;
constexpr REGSAM kGenericWrite = 0x40000000;
constexpr REGSAM kGenericAll = 0x10000000;
constexpr REGSAM kMaximumAllowed = 0x02000000;

REGSAM KeyRights(REGSAM desired)
{
    REGSAM rights = desired & KEY_ALL_ACCESS;
    if (desired & kGenericRead) {
        rights |= KEY_READ;
    }
    if (desired & kGenericWrite) {
        rights |= KEY_WRITE;
    }
    if (desired & (kGenericAll | kMaximumAllowed)) {
        rights |= KEY_ALL_ACCESS;
    }
    return rights;
}

// Splits "A\B\C" into its names; null or empty is the key itself. A single
// trailing backslash is tolerated, an empty name elsewhere is not.
LONG SplitPath(LPCWSTR subKey, std::vector<std::u16string> &parts)
{
    parts.clear();
    std::u16string_view rest = OleView(subKey);
    if (!rest.empty() && rest.back() == u'\\') {
        rest.remove_suffix(1);
        if (rest.empty()) {
            return ERROR_INVALID_PARAMETER;
        }
    }
    while (!rest.empty()) {
        size_t slash = rest.find(u'\\');
        std::u16string_view part = rest.substr(0, slash);
        if (part.empty()) {
            return ERROR_INVALID_PARAMETER;
        }
        parts.emplace_back(part);
        if (slash == std::u16string_view::npos) {
            break;
        }
        rest.remove_prefix(slash + 1);
        if (rest.empty()) {
            return ERROR_INVALID_PARAMETER;
        }
    }
    return ERROR_SUCCESS;
}

template <typename Tree, typename Key>
Key *FindPath(Tree &tree, Root root, const std::vector<std::u16string> &path, size_t count)
{
    Key *key = &tree.RootKey(root);
    for (size_t i = 0; i < count && key != nullptr; ++i) {
        key = key->FindSubkey(path[i]);
    }
    return key;
}

const RegKey *FindKey(const RegTree &tree, const KeyRef &ref)
{
    return FindPath<const RegTree, const RegKey>(tree, ref.root, ref.path, ref.path.size());
}

RegKey *FindKey(RegTree &tree, const KeyRef &ref)
{
    return FindPath<RegTree, RegKey>(tree, ref.root, ref.path, ref.path.size());
}

// No C++ exception may leave an export.
template <typename Body> LONG Guarded(Body body)
{
    try {
        return body();
    } catch (const std::bad_alloc &) {
        return ERROR_NOT_ENOUGH_MEMORY;
    } catch (...) {
        return kErrorRegistryIoFailed;
    }
}

LONG ResolveWithRight(HKEY hKey, REGSAM right, KeyRef &key)
{
    LONG result = ResolveHandle(hKey, key);
    if (result == ERROR_SUCCESS && (key.access & right) != right) {
        return ERROR_ACCESS_DENIED;
    }
    return result;
}

// The key that `hKey` designates, and the names of `subKey` below it.
LONG ResolveSubKey(HKEY hKey, LPCWSTR subKey, KeyRef &base, std::vector<std::u16string> &parts)
{
    if (LONG result = ResolveHandle(hKey, base); result != ERROR_SUCCESS) {
        return result;
    }
    return SplitPath(subKey, parts);
}

// Opens (and with `create`, makes) `subKey` below `hKey`.
LONG OpenOrCreate(HKEY hKey, LPCWSTR subKey, REGSAM samDesired, bool create, PHKEY phkResult,
                  LPDWORD disposition)
{
    if (phkResult == nullptr) {
        return ERROR_INVALID_PARAMETER;
    }
    *phkResult = nullptr;
    KeyRef base;
    std::vector<std::u16string> parts;
    if (LONG result = ResolveSubKey(hKey, subKey, base, parts); result != ERROR_SUCCESS) {
        return result;
    }
    KeyRef target = base;
    target.access = KeyRights(samDesired);
    DWORD outcome = REG_OPENED_EXISTING_KEY;
    LONG result;
    if (create) {
        if (!std::all_of(parts.begin(), parts.end(), IsValidKeyName) ||
            base.path.size() + parts.size() > kMaxKeyDepth) {
            return ERROR_INVALID_PARAMETER;
        }
        result = ChangeRegistry(base.file, [&](RegTree &tree, bool &changed) -> LONG {
            RegKey *key = FindKey(tree, base);
            if (key == nullptr) {
                return ERROR_KEY_DELETED;
            }
            RegKey *probe = key;
            for (const auto &part : parts) {
                probe = probe ? probe->FindSubkey(part) : nullptr;
            }
            if (probe == nullptr && (base.access & KEY_CREATE_SUB_KEY) == 0) {
                return ERROR_ACCESS_DENIED;
            }
            for (const auto &part : parts) {
                bool created = false;
                key = &key->AddSubkey(part, &created);
                if (created) {
                    changed = true;
                    outcome = REG_CREATED_NEW_KEY;
                }
                target.path.push_back(key->name);
            }
            return ERROR_SUCCESS;
        });
    } else {
        result = ReadRegistry(base.file, [&](const RegTree &tree) -> LONG {
            const RegKey *key = FindKey(tree, base);
            if (key == nullptr) {
                return ERROR_KEY_DELETED;
            }
            for (const auto &part : parts) {
                key = key->FindSubkey(part);
                if (key == nullptr) {
                    return ERROR_FILE_NOT_FOUND;
                }
                target.path.push_back(key->name);
            }
            return ERROR_SUCCESS;
        });
    }
    if (result != ERROR_SUCCESS) {
        return result;
    }
    HKEY handle = AddHandle(std::move(target));
    if (handle == nullptr) {
        return ERROR_NOT_ENOUGH_MEMORY;
    }
    *phkResult = handle;
    if (disposition != nullptr) {
        *disposition = outcome;
    }
    return ERROR_SUCCESS;
}

// Hands out data by the published size protocol: a null buffer asks for the
// size; a buffer too small gets ERROR_MORE_DATA and the size it needs.
LONG CopyData(const std::vector<BYTE> &data, LPBYTE out, LPDWORD size)
{
    if (size == nullptr) {
        return ERROR_SUCCESS;
    }
    DWORD needed = static_cast<DWORD>(data.size());
    if (out != nullptr && *size < needed) {
        *size = needed;
        return ERROR_MORE_DATA;
    }
    if (out != nullptr && needed > 0) {
        std::memcpy(out, data.data(), needed);
    }
    *size = needed;
    return ERROR_SUCCESS;
}

// Copies a name into a buffer of *capacity units (room for the zero too).
LONG CopyName(const std::u16string &name, LPWSTR out, LPDWORD capacity)
{
    if (name.size() + 1 > *capacity) {
        return ERROR_MORE_DATA;
    }
    std::copy(name.begin(), name.end(), FromOle(out));
    out[name.size()] = 0;
    *capacity = static_cast<DWORD>(name.size());
    return ERROR_SUCCESS;
}

} // namespace

extern "C" {

LONG RegCreateKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD, LPWSTR, DWORD, REGSAM samDesired,
                     const SECURITY_ATTRIBUTES *, PHKEY phkResult, LPDWORD lpdwDisposition)
{
    return Guarded(
        [&] { return OpenOrCreate(hKey, lpSubKey, samDesired, true, phkResult, lpdwDisposition); });
}

LONG RegOpenKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD, REGSAM samDesired, PHKEY phkResult)
{
    return Guarded(
        [&] { return OpenOrCreate(hKey, lpSubKey, samDesired, false, phkResult, nullptr); });
}

LONG RegSetValueExW(HKEY hKey, LPCWSTR lpValueName, DWORD, DWORD dwType, const BYTE *lpData,
                    DWORD cbData)
{
    return Guarded([&]() -> LONG {
        std::u16string_view name = OleView(lpValueName);
        if ((lpData == nullptr && cbData != 0) || name.size() > kMaxValueNameLength) {
            return ERROR_INVALID_PARAMETER;
        }
        KeyRef ref;
        if (LONG result = ResolveWithRight(hKey, KEY_SET_VALUE, ref); result != ERROR_SUCCESS) {
            return result;
        }
        std::vector<BYTE> data(lpData, lpData + cbData);
        return ChangeRegistry(ref.file, [&](RegTree &tree, bool &changed) -> LONG {
            RegKey *key = FindKey(tree, ref);
            if (key == nullptr) {
                return ERROR_KEY_DELETED;
            }
            RegValue *value = key->FindValue(name);
            if (value == nullptr) {
                key->values.push_back(RegValue{std::u16string(name), dwType, std::move(data)});
                changed = true;
            } else if (value->type != dwType || value->data != data) {
                value->type = dwType;
                value->data = std::move(data);
                changed = true;
            }
            return ERROR_SUCCESS;
        });
    });
}

LONG RegQueryValueExW(HKEY hKey, LPCWSTR lpValueName, LPDWORD lpReserved, LPDWORD lpType,
                      LPBYTE lpData, LPDWORD lpcbData)
{
    return Guarded([&]() -> LONG {
        if (lpReserved != nullptr || (lpData != nullptr && lpcbData == nullptr)) {
            return ERROR_INVALID_PARAMETER;
        }
        KeyRef ref;
        if (LONG result = ResolveWithRight(hKey, KEY_QUERY_VALUE, ref); result != ERROR_SUCCESS) {
            return result;
        }
        return ReadRegistry(ref.file, [&](const RegTree &tree) -> LONG {
            const RegKey *key = FindKey(tree, ref);
            if (key == nullptr) {
                return ERROR_KEY_DELETED;
            }
            const RegValue *value = key->FindValue(OleView(lpValueName));
            if (value == nullptr) {
                return ERROR_FILE_NOT_FOUND;
            }
            if (lpType != nullptr) {
                *lpType = value->type;
            }
            return CopyData(value->data, lpData, lpcbData);
        });
    });
}

LONG RegDeleteKeyW(HKEY hKey, LPCWSTR lpSubKey)
{
    return Guarded([&]() -> LONG {
        if (lpSubKey == nullptr) {
            return ERROR_INVALID_PARAMETER;
        }
        KeyRef base;
        std::vector<std::u16string> parts;
        if (LONG result = ResolveSubKey(hKey, lpSubKey, base, parts); result != ERROR_SUCCESS) {
            return result;
        }
        KeyRef target = base;
        target.path.insert(target.path.end(), parts.begin(), parts.end());
        if (target.path.empty()) {
            return ERROR_ACCESS_DENIED; // a root is never deleted
        }
        LONG result = ChangeRegistry(base.file, [&](RegTree &tree, bool &changed) -> LONG {
            if (FindKey(tree, base) == nullptr) {
                return ERROR_KEY_DELETED;
            }
            RegKey *parent =
                FindPath<RegTree, RegKey>(tree, target.root, target.path, target.path.size() - 1);
            RegKey *key = parent ? parent->FindSubkey(target.path.back()) : nullptr;
            if (key == nullptr) {
                return ERROR_FILE_NOT_FOUND;
            }
            if (!key->subkeys.empty()) {
                return ERROR_ACCESS_DENIED;
            }
            parent->RemoveSubkey(target.path.back());
            changed = true;
            return ERROR_SUCCESS;
        });
        if (result == ERROR_SUCCESS) {
            MarkHandlesDeleted(target);
        }
        return result;
    });
}

LONG RegDeleteTreeW(HKEY hKey, LPCWSTR lpSubKey)
{
    return Guarded([&]() -> LONG {
        KeyRef base;
        std::vector<std::u16string> parts;
        if (LONG result = ResolveSubKey(hKey, lpSubKey, base, parts); result != ERROR_SUCCESS) {
            return result;
        }
        std::vector<KeyRef> deleted;
        LONG result = ChangeRegistry(base.file, [&](RegTree &tree, bool &changed) -> LONG {
            RegKey *key = FindKey(tree, base);
            if (key == nullptr) {
                return ERROR_KEY_DELETED;
            }
            if (parts.empty()) {
                // Without a subkey the key stays and loses everything below it.
                for (const auto &[folded, child] : key->subkeys) {
                    KeyRef below = base;
                    below.path.push_back(child->name);
                    deleted.push_back(std::move(below));
                }
                changed = !key->subkeys.empty() || !key->values.empty();
                key->subkeys.clear();
                key->values.clear();
                return ERROR_SUCCESS;
            }
            for (size_t i = 0; i + 1 < parts.size() && key != nullptr; ++i) {
                key = key->FindSubkey(parts[i]);
            }
            if (key == nullptr || !key->RemoveSubkey(parts.back())) {
                return ERROR_FILE_NOT_FOUND;
            }
            KeyRef target = base;
            target.path.insert(target.path.end(), parts.begin(), parts.end());
            deleted.push_back(std::move(target));
            changed = true;
            return ERROR_SUCCESS;
        });
        if (result == ERROR_SUCCESS) {
            for (const KeyRef &ref : deleted) {
                MarkHandlesDeleted(ref);
            }
        }
        return result;
    });
}

LONG RegDeleteValueW(HKEY hKey, LPCWSTR lpValueName)
{
    return Guarded([&]() -> LONG {
        KeyRef ref;
        if (LONG result = ResolveWithRight(hKey, KEY_SET_VALUE, ref); result != ERROR_SUCCESS) {
            return result;
        }
        return ChangeRegistry(ref.file, [&](RegTree &tree, bool &changed) -> LONG {
            RegKey *key = FindKey(tree, ref);
            if (key == nullptr) {
                return ERROR_KEY_DELETED;
            }
            if (!key->RemoveValue(OleView(lpValueName))) {
                return ERROR_FILE_NOT_FOUND;
            }
            changed = true;
            return ERROR_SUCCESS;
        });
    });
}

LONG RegEnumKeyExW(HKEY hKey, DWORD dwIndex, LPWSTR lpName, LPDWORD lpcchName, LPDWORD lpReserved,
                   LPWSTR lpClass, LPDWORD lpcchClass, PFILETIME lpftLastWriteTime)
{
    return Guarded([&]() -> LONG {
        if (lpReserved != nullptr || lpName == nullptr || lpcchName == nullptr) {
            return ERROR_INVALID_PARAMETER;
        }
        KeyRef ref;
        if (LONG result = ResolveWithRight(hKey, KEY_ENUMERATE_SUB_KEYS, ref);
            result != ERROR_SUCCESS) {
            return result;
        }
        return ReadRegistry(ref.file, [&](const RegTree &tree) -> LONG {
            const RegKey *key = FindKey(tree, ref);
            if (key == nullptr) {
                return ERROR_KEY_DELETED;
            }
            if (dwIndex >= key->subkeys.size()) {
                return ERROR_NO_MORE_ITEMS;
            }
            auto it = std::next(key->subkeys.begin(), dwIndex);
            if (LONG result = CopyName(it->second->name, lpName, lpcchName);
                result != ERROR_SUCCESS) {
                return result;
            }
            // Keys have no class and no recorded write time here.
            if (lpClass != nullptr && lpcchClass != nullptr && *lpcchClass > 0) {
                lpClass[0] = 0;
            }
            if (lpcchClass != nullptr) {
                *lpcchClass = 0;
            }
            if (lpftLastWriteTime != nullptr) {
                *lpftLastWriteTime = FILETIME{0, 0};
            }
            return ERROR_SUCCESS;
        });
    });
}

LONG RegEnumValueW(HKEY hKey, DWORD dwIndex, LPWSTR lpValueName, LPDWORD lpcchValueName,
                   LPDWORD lpReserved, LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData)
{
    return Guarded([&]() -> LONG {
        if (lpReserved != nullptr || lpValueName == nullptr || lpcchValueName == nullptr ||
            (lpData != nullptr && lpcbData == nullptr)) {
            return ERROR_INVALID_PARAMETER;
        }
        KeyRef ref;
        if (LONG result = ResolveWithRight(hKey, KEY_QUERY_VALUE, ref); result != ERROR_SUCCESS) {
            return result;
        }
        return ReadRegistry(ref.file, [&](const RegTree &tree) -> LONG {
            const RegKey *key = FindKey(tree, ref);
            if (key == nullptr) {
                return ERROR_KEY_DELETED;
            }
            if (dwIndex >= key->values.size()) {
                return ERROR_NO_MORE_ITEMS;
            }
            const RegValue &value = key->values[dwIndex];
            if (LONG result = CopyName(value.name, lpValueName, lpcchValueName);
                result != ERROR_SUCCESS) {
                return result;
            }
            if (lpType != nullptr) {
                *lpType = value.type;
            }
            return CopyData(value.data, lpData, lpcbData);
        });
    });
}

LONG RegCloseKey(HKEY hKey)
{
    if (hKey == HKEY_LOCAL_MACHINE || hKey == HKEY_CLASSES_ROOT) {
        return ERROR_SUCCESS;
    }
    return RemoveHandle(hKey) ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
}

} // extern "C"
