/*
 * What the end-to-end clients written in C do with the module itself: load
 * it to register it, ask whether it can be unloaded, and make the UTF-16
 * texts they pass to it; the start of their main and the server.
 */
#ifndef QUENLOR_TESTS_E2E_C_MODULE_H
#define QUENLOR_TESTS_E2E_C_MODULE_H

#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "common/com_api.h"
#include "common/opc_da.h"
#include "tests/fixtures/c_client_helpers.h"

typedef HRESULT (*EntryPoint)(void);

/* A UTF-16 copy of an ASCII text (the caller frees it). */
static inline OLECHAR *Wide(const char *text)
{
    size_t n = strlen(text);
    OLECHAR *wide = malloc((n + 1) * sizeof(OLECHAR));
    for (size_t i = 0; i <= n; ++i) {
        wide[i] = (OLECHAR)(unsigned char)text[i];
    }
    return wide;
}

/* Loads the module and registers it; 0 if it cannot be loaded. */
static inline int Register(const char *modulePath)
{
    void *module = dlopen(modulePath, RTLD_NOW | RTLD_LOCAL);
    if (module == NULL) {
        fprintf(stderr, "cannot load %s: %s\n", modulePath, dlerror());
        return 0;
    }
    EntryPoint registerServer = (EntryPoint)dlsym(module, "DllRegisterServer");
    CHECK(registerServer != NULL);
    if (registerServer != NULL) {
        CHECK_HR(registerServer(), S_OK);
    }
    dlclose(module);
    return 1;
}

/* DllCanUnloadNow of the module if it is loaded, else E_UNEXPECTED. */
static inline HRESULT CanUnloadNow(const char *modulePath)
{
    void *module = dlopen(modulePath, RTLD_NOW | RTLD_NOLOAD);
    if (module == NULL) {
        return E_UNEXPECTED;
    }
    EntryPoint canUnload = (EntryPoint)dlsym(module, "DllCanUnloadNow");
    HRESULT hr = canUnload != NULL ? canUnload() : E_UNEXPECTED;
    dlclose(module);
    return hr;
}

/* The server, created by its ProgID in process; NULL, after a failed check,
 * if it was not. */
static inline IOPCServer *CreateServer(void)
{
    OLECHAR *progId = Wide("Halmbrook.Modbus");
    CLSID clsid;
    CHECK_HR(CLSIDFromProgID(progId, &clsid), S_OK);
    free(progId);
    IOPCServer *server = NULL;
    CHECK_HR(
        CoCreateInstance(&clsid, NULL, CLSCTX_INPROC_SERVER, &IID_IOPCServer, (void **)&server),
        S_OK);
    return server;
}

/* The start of a client's main: its one argument, the module's path; the
 * multithreaded apartment; the module registered. 0, or the exit status the
 * client ends with. */
static inline int StartClient(int argc, char **argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: %s module-path\n", argv[0]);
        return 2;
    }
    CHECK_HR(CoInitializeEx(NULL, COINIT_MULTITHREADED), S_OK);
    return Register(argv[1]) ? 0 : 1;
}

#endif
