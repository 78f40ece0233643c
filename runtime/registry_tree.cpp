#include "runtime/registry_tree.h"

#include <algorithm>

#include "common/text.h"

namespace quenlor::registry {

namespace {

constexpr size_t kMaxKeyNameLength = 255;

} // namespace

RegKey *RegKey::FindSubkey(std::u16string_view name) const
{
    auto it = subkeys.find(FoldedKey(name));
    return it == subkeys.end() ? nullptr : it->second.get();
}

RegKey &RegKey::AddSubkey(std::u16string_view name, bool *created)
{
    auto [it, inserted] = subkeys.try_emplace(FoldedKey(name));
    if (inserted) {
        it->second = std::make_unique<RegKey>();
        it->second->name = std::u16string(name);
    }
    if (created != nullptr) {
        *created = inserted;
    }
    return *it->second;
}

bool RegKey::RemoveSubkey(std::u16string_view name)
{
    return subkeys.erase(FoldedKey(name)) > 0;
}

RegValue *RegKey::FindValue(std::u16string_view name)
{
    for (RegValue &value : values) {
        if (EqualsIgnoreCase(value.name, name)) {
            return &value;
        }
    }
    return nullptr;
}

const RegValue *RegKey::FindValue(std::u16string_view name) const
{
    return const_cast<RegKey *>(this)->FindValue(name);
}

bool RegKey::RemoveValue(std::u16string_view name)
{
    auto it = std::find_if(values.begin(), values.end(),
                           [&](const RegValue &v) { return EqualsIgnoreCase(v.name, name); });
    if (it == values.end()) {
        return false;
    }
    values.erase(it);
    return true;
}

bool IsValidKeyName(std::u16string_view name)
{
    if (name.empty() || name.size() > kMaxKeyNameLength) {
        return false;
    }
    for (size_t i = 0; i < name.size(); ++i) {
        char16_t c = name[i];
        if (c == u'\\' || c < 0x20 || c == 0x7F) {
            return false;
        }
        if (IsHighSurrogate(c)) {
            if (i + 1 >= name.size() || !IsLowSurrogate(name[i + 1])) {
                return false;
            }
            ++i;
        } else if (IsLowSurrogate(c)) {
            return false;
        }
    }
    return true;
}

} // namespace quenlor::registry
