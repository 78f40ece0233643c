/*
 * An OPC client written in C against the published interfaces only: it
 * registers the module, creates the server by its ProgID, reads and writes
 * items of a real device and of a simulated one, and lets everything go.
 *
 * Arguments: the module's path. The configuration (set up by the launcher)
 * has a device "Plc" with the holding register "Plc.Setpoint" (1234), the
 * coil "Plc.Valve" (on) and the holding register "Plc.Spare", and a
 * simulated device "Sim" with the input "Sim.Wave". The client writes 4321
 * to the setpoint, 77 to the spare and clears the valve; the launcher checks
 * them in the slave. Exit status 0 when every check passed.
 */
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "common/com_api.h"
#include "common/opc_da.h"

#include "tests/fixtures/c_client_helpers.h"
#include "tests/e2e/c_module.h"

int main(int argc, char **argv)
{
    int start = StartClient(argc, argv);
    if (start != 0) {
        return start;
    }
    const char *modulePath = argv[1];

    IOPCServer *server = CreateServer();
    if (server == NULL) {
        return 1;
    }
    CHECK(CanUnloadNow(modulePath) == S_FALSE);

    OPCSERVERSTATUS *status = NULL;
    CHECK_HR(IOPCServer_GetStatus(server, &status), S_OK);
    if (status != NULL) {
        CHECK(status->dwServerState == OPC_STATUS_RUNNING);
        CHECK(status->wMajorVersion == 2 && status->wMinorVersion == 1);
        CoTaskMemFree(status->szVendorInfo);
        CoTaskMemFree(status);
    }

    OPCHANDLE groupHandle = 0;
    DWORD revised = 0;
    IOPCItemMgt *items = NULL;
    CHECK_HR(IOPCServer_AddGroup(server, NULL, TRUE, 5, 1, NULL, NULL, 0x800, &groupHandle,
                                 &revised, &IID_IOPCItemMgt, (LPUNKNOWN *)&items),
             S_OK);
    CHECK(revised == 10);
    if (items == NULL) {
        return 1;
    }

    const char *ids[] = {"Plc.Setpoint", "Plc.Valve", "Plc.Spare", "Sim.Wave", "Plc.Missing"};
    OPCITEMDEF defs[5];
    memset(defs, 0, sizeof defs);
    for (int i = 0; i < 5; ++i) {
        defs[i].szItemID = Wide(ids[i]);
        defs[i].bActive = TRUE;
        defs[i].hClient = 100 + i;
        defs[i].vtRequestedDataType = VT_EMPTY;
    }
    OPCITEMRESULT *results = NULL;
    HRESULT *errors = NULL;
    CHECK_HR(IOPCItemMgt_AddItems(items, 5, defs, &results, &errors), S_FALSE);
    OPCHANDLE handles[4] = {0, 0, 0, 0};
    if (results != NULL && errors != NULL) {
        for (int i = 0; i < 4; ++i) {
            CHECK(errors[i] == S_OK);
            handles[i] = results[i].hServer;
        }
        CHECK(errors[4] == OPC_E_UNKNOWNITEMID);
        CHECK(results[0].vtCanonicalDataType == VT_I2);
        CHECK(results[0].dwAccessRights == (OPC_READABLE | OPC_WRITEABLE));
        CHECK(results[3].dwAccessRights == OPC_READABLE);
    }
    CoTaskMemFree(results);
    CoTaskMemFree(errors);
    for (int i = 0; i < 5; ++i) {
        free(defs[i].szItemID);
    }

    IOPCSyncIO *io = NULL;
    CHECK_HR(IOPCItemMgt_QueryInterface(items, &IID_IOPCSyncIO, (void **)&io), S_OK);
    if (io == NULL) {
        return 1;
    }

    /* From the devices: the slave's values and a simulated one. */
    OPCITEMSTATE *states = NULL;
    CHECK_HR(IOPCSyncIO_Read(io, OPC_DS_DEVICE, 4, handles, &states, &errors), S_OK);
    if (states != NULL) {
        CHECK(states[0].wQuality == OPC_QUALITY_GOOD);
        CHECK(states[0].vDataValue.vt == VT_I2 && states[0].vDataValue.iVal == 1234);
        CHECK(states[1].vDataValue.vt == VT_BOOL && states[1].vDataValue.boolVal == VARIANT_TRUE);
        CHECK(states[3].wQuality == OPC_QUALITY_GOOD);
        CHECK(states[3].hClient == 103);
        for (int i = 0; i < 4; ++i) {
            VariantClear(&states[i].vDataValue);
        }
        CoTaskMemFree(states);
        CoTaskMemFree(errors);
    }

    /* From the cache: what the device read left in the tags. */
    states = NULL;
    CHECK_HR(IOPCSyncIO_Read(io, OPC_DS_CACHE, 2, handles, &states, &errors), S_OK);
    if (states != NULL) {
        CHECK(states[0].wQuality == OPC_QUALITY_GOOD);
        CHECK(states[0].vDataValue.iVal == 1234);
        CHECK(states[1].vDataValue.boolVal == VARIANT_TRUE);
        VariantClear(&states[0].vDataValue);
        VariantClear(&states[1].vDataValue);
        CoTaskMemFree(states);
        CoTaskMemFree(errors);
    }

    /* Writes: two holding registers and a coil; the input is refused. */
    VARIANT values[4];
    for (int i = 0; i < 4; ++i) {
        VariantInit(&values[i]);
    }
    values[0].vt = VT_I2;
    values[0].iVal = 4321;
    values[1].vt = VT_BOOL;
    values[1].boolVal = VARIANT_FALSE;
    values[2].vt = VT_R8;
    values[2].dblVal = 77.0;
    values[3].vt = VT_I2;
    values[3].iVal = 1;
    errors = NULL;
    CHECK_HR(IOPCSyncIO_Write(io, 4, handles, values, &errors), E_FAIL);
    if (errors != NULL) {
        CHECK(errors[0] == S_OK && errors[1] == S_OK && errors[2] == S_OK);
        CHECK(errors[3] == OPC_E_BADRIGHTS);
        CoTaskMemFree(errors);
    }

    IOPCSyncIO_Release(io);
    IOPCItemMgt_Release(items);
    CHECK_HR(IOPCServer_RemoveGroup(server, groupHandle, FALSE), S_OK);
    CHECK_HR(IOPCServer_RemoveGroup(server, groupHandle, FALSE), E_INVALIDARG);
    IOPCServer_Release(server);

    CHECK_HR(CanUnloadNow(modulePath), S_OK);
    CoFreeUnusedLibraries();
    void *stillLoaded = dlopen(modulePath, RTLD_NOW | RTLD_NOLOAD);
    CHECK(stillLoaded == NULL);
    if (stillLoaded != NULL) {
        dlclose(stillLoaded);
    }
    CoUninitialize();
    if (failures == 0) {
        printf("client: all checks passed\n");
    }
    return failures == 0 ? 0 : 1;
}
