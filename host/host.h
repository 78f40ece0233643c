// The module host: the class factory and object map, the unload decision,
// self-registration, and the start-up and shutdown of the module.
//
// The module's exports (host/module/exports.cpp) and its load and unload
// hooks (host/posix/, host/win32/) are thin shells around these functions,
// which tests call directly. Start-up runs once per load: on POSIX on the
// loading thread before any client call can arrive; on Windows, where the
// loader lock is held while the module is attached, at the first class
// request (StartOnce). Shutdown runs once when the module goes, after
// DllCanUnloadNow has found no live object.
#pragma once

#include <string>
#include <string_view>

#include "common/com_types.h"

namespace quenlor::host {

// The server's class: {7FDC8B04-A376-4C5F-89A7-2B94B4D95EAA}.
extern const CLSID kServerClsid;
inline constexpr std::u16string_view kProgId = u"Halmbrook.Modbus.1";
inline constexpr std::u16string_view kVersionIndependentProgId = u"Halmbrook.Modbus";
inline constexpr std::u16string_view kVendorName = u"Halmbrook Co., Ltd.";
inline constexpr std::u16string_view kSettingsKey = u"Halmbrook.Modbus";
inline constexpr std::u16string_view kOleFailedMessage = u"Ole Initialization failed";

// DllGetClassObject: the one cached class factory for the server's CLSID.
HRESULT GetClassObject(REFCLSID rclsid, REFIID riid, void **ppv);
// DllCanUnloadNow: S_OK when no object of the module is alive and no
// LockServer count is outstanding.
HRESULT CanUnloadNow();

// DllRegisterServer for the module at `modulePath`; S_OK or the first
// failing registry call's error.
HRESULT RegisterServer(std::u16string_view modulePath);
// DllUnregisterServer: removes the class and ProgID keys and the class's
// component categories (host/categories.h); always S_OK.
HRESULT UnregisterServer();

struct StartupOptions {
    // Full path of the module file; gives the application name and the
    // default configuration path.
    std::u16string modulePath;
    // Initialises OLE for the module (tests replace it). S_OK and S_FALSE
    // are success; so is RPC_E_CHANGED_MODE, which says the calling thread
    // already lives in the multithreaded apartment, where the module's
    // objects live anyway. It has the calling convention of OleInitialize
    // (__stdcall on 32-bit Windows).
    HRESULT(STDAPICALLTYPE *oleInitialize)(void *reserved) = nullptr;
    // When set, undoes a successful oleInitialize at once: start-up then
    // runs on a client's thread and leaves its apartment as it found it.
    void (*oleUninitialize)() = nullptr;
};

// InitInstance: false when the module must not serve (OLE failed, no
// memory for the document); ExitInstance must run afterwards all the same.
bool InitInstance(const StartupOptions &options);
// Start-up for a host that runs it at the first class request: the first
// call runs InitInstance with the options that `makeOptions` gives (and
// ExitInstance after a failure); every later call, from any thread, waits
// for that one to finish and returns its result without trying again.
// ExitInstance from outside ends the round, so that a later start-up of the
// same process image begins afresh.
bool StartOnce(StartupOptions (*makeOptions)());
// ExitInstance: releases what start-up made; returns the exit code 0.
int ExitInstance();
// Whether start-up succeeded and shutdown has not run.
bool Started();

// The settings entry `entry` of `section` under
// HKEY_LOCAL_MACHINE\Software\Halmbrook.Modbus\<application>, or
// `fallback` when it cannot be read. The keys are created when missing.
std::u16string GetProfileString(std::u16string_view application, std::u16string_view section,
                                std::u16string_view entry, std::u16string_view fallback);

// The DWORD entry `entry` of `section` under the same key, or `fallback`
// when it is missing, cannot be read or is not a DWORD. Creates nothing.
DWORD GetProfileDword(std::u16string_view application, std::u16string_view section,
                      std::u16string_view entry, DWORD fallback);

// The module's file name without folder and extension ("Quenlor").
std::u16string ApplicationName(std::u16string_view modulePath);
// The configuration file beside the module: the path cut after its last
// separator, then "Quenlor.tdb".
std::u16string DefaultConfigurationPath(std::u16string_view modulePath);

} // namespace quenlor::host
