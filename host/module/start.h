// The start-up step of the module's exports. Each OS's load hook
// (host/posix/attach.cpp, host/win32/dll_main.cpp) provides it: where the
// load itself starts the module it does nothing; where it cannot, it runs
// the start-up once, on the first class request.
#pragma once

namespace quenlor::host::module {

// Called by DllGetClassObject before it looks for the class; safe from any
// thread, at any time.
void EnsureStarted();

} // namespace quenlor::host::module
