/*
 * One of two clients of different bitness that run at the same time in one
 * Wine prefix, each with the module of its own bitness loaded in process:
 * it creates the server by its ProgID, checks which module file serves it,
 * reads the simulated "Sim.Level" from the device, and then holds the
 * server until the other client has got as far (two named events, the wait
 * bounded), so that both modules serve at once.
 *
 * Arguments: the module's expected full path, the name of this client's
 * event and that of the other's. Exit status 0 when every check passed.
 */
#define COBJMACROS
#include <windows.h>

#include <stdio.h>
#include <string.h>
#include <wchar.h>

#include "common/opc_da.h"

#include "tests/fixtures/c_checks.h"

enum { kWaitMs = 60000 };

static void ReadLevel(IOPCServer *server)
{
    OPCHANDLE group = 0;
    DWORD revised = 0;
    IOPCItemMgt *items = NULL;
    CHECK_HR(IOPCServer_AddGroup(server, L"Together", TRUE, 500, 1, NULL, NULL, 0x409, &group,
                                 &revised, &IID_IOPCItemMgt, (LPUNKNOWN *)&items),
             S_OK);
    if (items == NULL) {
        return;
    }
    OPCITEMDEF def;
    memset(&def, 0, sizeof def);
    def.szItemID = (LPWSTR)L"Sim.Level";
    def.szAccessPath = (LPWSTR)L"";
    def.bActive = TRUE;
    def.hClient = 7;
    OPCITEMRESULT *results = NULL;
    HRESULT *errors = NULL;
    CHECK_HR(IOPCItemMgt_AddItems(items, 1, &def, &results, &errors), S_OK);
    IOPCSyncIO *io = NULL;
    CHECK_HR(IOPCItemMgt_QueryInterface(items, &IID_IOPCSyncIO, (void **)&io), S_OK);
    if (results != NULL && io != NULL) {
        OPCITEMSTATE *states = NULL;
        HRESULT *readErrors = NULL;
        CHECK_HR(IOPCSyncIO_Read(io, OPC_DS_DEVICE, 1, &results[0].hServer, &states, &readErrors),
                 S_OK);
        if (states != NULL) {
            CHECK(states[0].hClient == 7);
            CHECK((states[0].wQuality & OPC_QUALITY_MASK) == OPC_QUALITY_GOOD);
            VariantClear(&states[0].vDataValue);
        }
        CoTaskMemFree(states);
        CoTaskMemFree(readErrors);
    }
    if (io != NULL) {
        IOPCSyncIO_Release(io);
    }
    if (results != NULL) {
        CoTaskMemFree(results[0].pBlob);
    }
    CoTaskMemFree(results);
    CoTaskMemFree(errors);
    IOPCItemMgt_Release(items);
    CHECK_HR(IOPCServer_RemoveGroup(server, group, FALSE), S_OK);
}

int main(void)
{
    int argc = 0;
    wchar_t **argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    if (argv == NULL || argc != 4) {
        fprintf(stderr, "usage: together MODULE MY-EVENT OTHER-EVENT\n");
        return 2;
    }
    CHECK_HR(CoInitializeEx(NULL, COINIT_MULTITHREADED), S_OK);
    CLSID clsid;
    CHECK_HR(CLSIDFromProgID(L"Halmbrook.Modbus", &clsid), S_OK);
    IOPCServer *server = NULL;
    CHECK_HR(
        CoCreateInstance(&clsid, NULL, CLSCTX_INPROC_SERVER, &IID_IOPCServer, (void **)&server),
        S_OK);
    if (server == NULL) {
        return 1;
    }
    wchar_t module[MAX_PATH] = L"";
    HMODULE loaded = GetModuleHandleW(L"Quenlor.dll");
    CHECK(loaded != NULL && GetModuleFileNameW(loaded, module, MAX_PATH) > 0);
    if (_wcsicmp(module, argv[1]) != 0) {
        fprintf(stderr, "served by %ls, expected %ls\n", module, argv[1]);
        atomic_fetch_add(&failures, 1);
    }
    ReadLevel(server);

    HANDLE mine = CreateEventW(NULL, TRUE, FALSE, argv[2]);
    HANDLE other = CreateEventW(NULL, TRUE, FALSE, argv[3]);
    CHECK(mine != NULL && other != NULL);
    if (mine != NULL && other != NULL) {
        SetEvent(mine);
        CHECK(WaitForSingleObject(other, kWaitMs) == WAIT_OBJECT_0);
    }
    CHECK(IOPCServer_Release(server) == 0);
    CoUninitialize();
    LocalFree(argv);
    return atomic_load(&failures) == 0 ? 0 : 1;
}
