// The registry's contents in memory.
//
// A RegTree holds the two predefined roots; each key owns its subkeys and
// values. Subkeys are indexed by their case-folded name and enumerate in that
// order; values keep the order in which they were first set. Names keep the
// case they were created with. Not thread-safe: the store serialises access.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/reg_api.h"

namespace quenlor::registry {

struct RegValue {
    std::u16string name; // empty for the default value
    DWORD type = 0;
    std::vector<BYTE> data;
};

struct RegKey {
    std::u16string name;
    std::vector<RegValue> values;
    std::map<std::u16string, std::unique_ptr<RegKey>> subkeys; // by FoldedKey(name)

    RegKey *FindSubkey(std::u16string_view name) const;
    // The existing subkey of that name, or a new one created with it.
    RegKey &AddSubkey(std::u16string_view name, bool *created = nullptr);
    bool RemoveSubkey(std::u16string_view name);

    RegValue *FindValue(std::u16string_view name);
    const RegValue *FindValue(std::u16string_view name) const;
    bool RemoveValue(std::u16string_view name);
};

enum class Root { kClassesRoot, kLocalMachine };

struct RegTree {
    RegKey classesRoot{u"HKEY_CLASSES_ROOT", {}, {}};
    RegKey localMachine{u"HKEY_LOCAL_MACHINE", {}, {}};

    RegKey &RootKey(Root root) { return root == Root::kClassesRoot ? classesRoot : localMachine; }
    const RegKey &RootKey(Root root) const
    {
        return root == Root::kClassesRoot ? classesRoot : localMachine;
    }
};

// How deep keys nest below a root at the most, as on Windows. The tree's
// writing and destruction recurse by depth, so a file or a call that goes
// deeper is refused.
inline constexpr size_t kMaxKeyDepth = 512;

// Whether a key name can be stored: not empty, at most 255 units, no
// backslash, no control character and no unpaired surrogate (the file's
// section lines carry key names unescaped).
bool IsValidKeyName(std::u16string_view name);

} // namespace quenlor::registry
