// The component categories of the server class. OPC server browsers find
// Data Access servers by category (ICatInformation::EnumClassesOfCategories
// over CATID_OPCDAServer10 and CATID_OPCDAServer20), so registration lists
// the class under both: HKEY_CLASSES_ROOT\CLSID\{clsid}\Implemented
// Categories\{catid}, and HKEY_CLASSES_ROOT\Component Categories\{catid}
// with its English description (value "409") where the category has none.
//
// Categories are shared by every server on the machine: unregistration
// takes away only this class's entries, and a category's own key only once
// no registered class lists the category any more. Direct registry calls,
// the same on Windows and on the POSIX runtime's registry; no state of its
// own, so the calls are as thread-safe as the registry.
#pragma once

#include <string>

#include "common/reg_api.h"

namespace quenlor::host {

// Lists the class `clsid` (in braces) under both categories. ERROR_SUCCESS
// or the status of the first registry call that failed.
LONG RegisterClassCategories(const std::u16string &clsid);

// Removes the class's category entries and every category key of the two
// that no class lists afterwards. Best effort, like the rest of
// unregistration.
void UnregisterClassCategories(const std::u16string &clsid);

} // namespace quenlor::host
