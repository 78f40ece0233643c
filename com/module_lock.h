// moduleLockCount: the count that keeps the module loaded.
//
// Every live COM object of the system (server, group, enumerator) holds one
// count from its construction to its destruction, and the class factory's
// LockServer adds and removes counts. DllCanUnloadNow says yes only at zero.
// Kept here, below the server and the host, so that every object can count
// itself; changed only by atomic increment and decrement.
#pragma once

#include <cstdint>

namespace quenlor {

void ModuleLockAdd();
void ModuleLockRelease();
int32_t ModuleLockCount();
// Start-up sets the count to zero before any object exists.
void ModuleLockReset();

} // namespace quenlor
