/*
 * An OPC client for Windows written in C against the system's own ole32 and
 * the published interfaces: it creates the server by its ProgID, reads and
 * writes the items of a real device (behind a COM port) and of a simulated
 * one, walks the group's items through their enumerator, and lets
 * everything go, the last Release of the server answering 0. It also
 * advises an IOPCShutdown sink of its own and takes it back, which in the
 * single-threaded apartment sends the sink through the stubs the other way.
 * It subscribes a second group of its own at 50 ms to an IOPCDataCallback
 * sink and waits for its data changes (pumping messages, through which the
 * single-threaded apartment receives them), and browses the address space.
 *
 * Argument: the apartment to run in, "mta" (CoInitializeEx with
 * COINIT_MULTITHREADED) or "sta" (CoInitialize). In the single-threaded
 * apartment every call goes through the proxies of QuenlorPS.dll to the
 * module's objects in the multithreaded one.
 *
 * The configuration (set up by tests/win32/launcher.cpp) has a device "Plc"
 * with the holding registers "Plc.Setpoint" (1234) and "Plc.Spare" and the
 * coil "Plc.Valve" (on), and a simulated device "Sim" with the input
 * "Sim.Wave", the text "Sim.Text" and the holding register "Sim.Level". The
 * client writes 4321 to the setpoint, 77 to the spare and clears the valve;
 * the launcher checks them in the slave. Exit status 0 when every check
 * passed.
 */
#define COBJMACROS /* the IFoo_Method(This, ...) macros of the system headers */
#include <windows.h>

#include <stdio.h>
#include <string.h>
#include <wchar.h>

#include "common/opc_common.h"
#include "common/opc_da.h"

#include "tests/fixtures/c_client_helpers.h"

enum { kItems = 7, kMissing = 6 };
static const wchar_t *const kItemIds[kItems] = {
    L"Plc.Setpoint", L"Plc.Valve", L"Plc.Spare",   L"Sim.Wave",
    L"Sim.Text",     L"Sim.Level", L"Plc.Missing",
};

typedef HRESULT(STDAPICALLTYPE *CanUnloadNowFunction)(void);

static const wchar_t kDescription[] = L"Halmbrook in-process Modbus OPC Server";
static const wchar_t kSimulatedText[] = L"Testing String Data Type!!!";

static void CheckStatus(IOPCServer *server)
{
    OPCSERVERSTATUS *status = NULL;
    CHECK_HR(IOPCServer_GetStatus(server, &status), S_OK);
    if (status == NULL) {
        return;
    }
    CHECK(status->dwServerState == OPC_STATUS_RUNNING);
    CHECK(status->wMajorVersion == 2 && status->wMinorVersion == 1);
    /* The text comes from the module's string table. */
    CHECK(status->szVendorInfo != NULL && wcscmp(status->szVendorInfo, kDescription) == 0);
    CoTaskMemFree(status->szVendorInfo);
    CoTaskMemFree(status);
}

static void CheckErrorString(IOPCServer *server)
{
    IOPCCommon *common = NULL;
    CHECK_HR(IOPCServer_QueryInterface(server, &IID_IOPCCommon, (void **)&common), S_OK);
    if (common == NULL) {
        return;
    }
    LPWSTR text = NULL;
    CHECK_HR(IOPCCommon_GetErrorString(common, E_OUTOFMEMORY, &text), S_OK);
    CHECK(text != NULL && text[0] != L'\0');
    CoTaskMemFree(text);
    IOPCCommon_Release(common);
}

/* An IOPCShutdown sink that counts its references. */
typedef struct ShutdownSink {
    IOPCShutdown iface;
    atomic_long refs;
} ShutdownSink;

DEFINE_SINK_UNKNOWN(Sink, ShutdownSink, IOPCShutdown)

static HRESULT STDMETHODCALLTYPE SinkShutdownRequest(IOPCShutdown *This, LPCWSTR szReason)
{
    (void)This;
    (void)szReason;
    return S_OK;
}

static IOPCShutdownVtbl sinkVtbl = {SinkQueryInterface, SinkAddRef, SinkRelease,
                                    SinkShutdownRequest};

static void AdviseShutdownSink(IOPCServer *server)
{
    ShutdownSink sink = {{&sinkVtbl}, 1};
    IConnectionPointContainer *container = NULL;
    CHECK_HR(IOPCServer_QueryInterface(server, &IID_IConnectionPointContainer, (void **)&container),
             S_OK);
    if (container == NULL) {
        return;
    }
    IConnectionPoint *point = NULL;
    CHECK_HR(IConnectionPointContainer_FindConnectionPoint(container, &IID_IOPCShutdown, &point),
             S_OK);
    IConnectionPointContainer_Release(container);
    if (point == NULL) {
        return;
    }
    DWORD cookie = 0;
    CHECK_HR(IConnectionPoint_Advise(point, (IUnknown *)&sink.iface, &cookie), S_OK);
    CHECK(cookie != 0);
    CHECK(sink.refs > 1); /* the server holds the sink (or its stub does) */
    CHECK_HR(IConnectionPoint_Unadvise(point, cookie), S_OK);
    CHECK_HR(IConnectionPoint_Unadvise(point, cookie), CONNECT_E_NOCONNECTION);
    IConnectionPoint_Release(point);
    /* Every reference the server or the stubs took is given back. */
    CoDisconnectObject((IUnknown *)&sink.iface, 0);
    CHECK(sink.refs == 1);
}

/* Adds the items; their server handles go to `handles`. */
static void AddItems(IOPCItemMgt *items, OPCHANDLE *handles)
{
    OPCITEMDEF defs[kItems];
    memset(defs, 0, sizeof defs);
    for (int i = 0; i < kItems; ++i) {
        defs[i].szItemID = (LPWSTR)kItemIds[i];
        defs[i].szAccessPath = (LPWSTR)L"";
        defs[i].bActive = TRUE;
        defs[i].hClient = 100 + i;
        defs[i].vtRequestedDataType = VT_EMPTY;
    }
    OPCITEMRESULT *results = NULL;
    HRESULT *errors = NULL;
    CHECK_HR(IOPCItemMgt_AddItems(items, kItems, defs, &results, &errors), S_FALSE);
    if (results == NULL || errors == NULL) {
        return;
    }
    for (int i = 0; i < kMissing; ++i) {
        CHECK(errors[i] == S_OK);
        handles[i] = results[i].hServer;
        CoTaskMemFree(results[i].pBlob);
    }
    CHECK(errors[kMissing] == OPC_E_UNKNOWNITEMID);
    CHECK(results[0].vtCanonicalDataType == VT_I2);
    CHECK(results[0].dwAccessRights == (OPC_READABLE | OPC_WRITEABLE));
    CHECK(results[3].dwAccessRights == OPC_READABLE);
    CHECK(results[4].vtCanonicalDataType == VT_BSTR);
    CoTaskMemFree(results);
    CoTaskMemFree(errors);
}

/* The group's state as AddGroup made it; its name comes back as a string
 * the proxy must copy out. */
static void CheckGroupState(IOPCItemMgt *items, OPCHANDLE groupHandle)
{
    IOPCGroupStateMgt *state = NULL;
    CHECK_HR(IOPCItemMgt_QueryInterface(items, &IID_IOPCGroupStateMgt, (void **)&state), S_OK);
    if (state == NULL) {
        return;
    }
    DWORD rate = 0, lcid = 0;
    BOOL active = FALSE;
    LPWSTR name = NULL;
    LONG bias = 0;
    FLOAT deadband = -1;
    OPCHANDLE client = 0, server = 0;
    CHECK_HR(IOPCGroupStateMgt_GetState(state, &rate, &active, &name, &bias, &deadband, &lcid,
                                        &client, &server),
             S_OK);
    CHECK(name != NULL && wcscmp(name, L"Wine") == 0);
    CHECK(rate == 500 && active == TRUE && deadband == 0 && lcid == 0x409);
    CHECK(client == 1 && server == groupHandle);
    CoTaskMemFree(name);
    IOPCGroupStateMgt_Release(state);
}

static void FreeStates(OPCITEMSTATE *states, HRESULT *errors, DWORD count)
{
    if (states != NULL) {
        for (DWORD i = 0; i < count; ++i) {
            VariantClear(&states[i].vDataValue);
        }
    }
    CoTaskMemFree(states);
    CoTaskMemFree(errors);
}

static void ReadFromDevices(IOPCSyncIO *io, OPCHANDLE *handles)
{
    OPCITEMSTATE *states = NULL;
    HRESULT *errors = NULL;
    CHECK_HR(IOPCSyncIO_Read(io, OPC_DS_DEVICE, kMissing, handles, &states, &errors), S_OK);
    if (states == NULL) {
        return;
    }
    CHECK(states[0].wQuality == OPC_QUALITY_GOOD);
    CHECK(states[0].vDataValue.vt == VT_I2 && states[0].vDataValue.iVal == 1234);
    CHECK(states[1].vDataValue.vt == VT_BOOL && states[1].vDataValue.boolVal == VARIANT_TRUE);
    CHECK(states[3].wQuality == OPC_QUALITY_GOOD && states[3].hClient == 103);
    CHECK(states[3].vDataValue.vt == VT_R8);
    CHECK(states[4].vDataValue.vt == VT_BSTR && states[4].vDataValue.bstrVal != NULL &&
          wcscmp(states[4].vDataValue.bstrVal, kSimulatedText) == 0);
    FreeStates(states, errors, kMissing);
}

static void Write(IOPCSyncIO *io, OPCHANDLE *handles)
{
    /* Two holding registers, a coil and a simulated register; the input is
     * refused. */
    OPCHANDLE targets[5] = {handles[0], handles[1], handles[2], handles[5], handles[3]};
    VARIANT values[5];
    for (int i = 0; i < 5; ++i) {
        VariantInit(&values[i]);
    }
    values[0].vt = VT_I2;
    values[0].iVal = 4321;
    values[1].vt = VT_BOOL;
    values[1].boolVal = VARIANT_FALSE;
    values[2].vt = VT_R8;
    values[2].dblVal = 77.0;
    values[3].vt = VT_BSTR;
    values[3].bstrVal = SysAllocString(L"55");
    values[4].vt = VT_R8;
    values[4].dblVal = 1.0;
    HRESULT *errors = NULL;
    CHECK_HR(IOPCSyncIO_Write(io, 5, targets, values, &errors), E_FAIL);
    if (errors != NULL) {
        CHECK(errors[0] == S_OK && errors[1] == S_OK && errors[2] == S_OK && errors[3] == S_OK);
        CHECK(errors[4] == OPC_E_BADRIGHTS);
        CoTaskMemFree(errors);
    }
    VariantClear(&values[3]);
}

static void ReadFromCache(IOPCSyncIO *io, OPCHANDLE *handles)
{
    OPCHANDLE targets[3] = {handles[0], handles[1], handles[5]};
    OPCITEMSTATE *states = NULL;
    HRESULT *errors = NULL;
    CHECK_HR(IOPCSyncIO_Read(io, OPC_DS_CACHE, 3, targets, &states, &errors), S_OK);
    if (states == NULL) {
        return;
    }
    CHECK(states[0].vDataValue.vt == VT_I2 && states[0].vDataValue.iVal == 4321);
    CHECK(states[1].vDataValue.vt == VT_BOOL && states[1].vDataValue.boolVal == VARIANT_FALSE);
    CHECK(states[2].vDataValue.vt == VT_I2 && states[2].vDataValue.iVal == 55);
    CHECK(states[2].hClient == 105);
    FreeStates(states, errors, 3);
}

static void Enumerate(IOPCItemMgt *items)
{
    IEnumOPCItemAttributes *attributes = NULL;
    CHECK_HR(
        IOPCItemMgt_CreateEnumerator(items, &IID_IEnumOPCItemAttributes, (LPUNKNOWN *)&attributes),
        S_OK);
    if (attributes == NULL) {
        return;
    }
    OPCITEMATTRIBUTES *list = NULL;
    ULONG fetched = 0;
    CHECK_HR(IEnumOPCItemAttributes_Next(attributes, 10, &list, &fetched), S_FALSE);
    CHECK(fetched == kMissing);
    /* Each item appears with the item ID it was added with. */
    int seen = 0;
    for (ULONG i = 0; list != NULL && i < fetched; ++i) {
        for (int k = 0; k < kMissing; ++k) {
            if (list[i].szItemID != NULL && wcscmp(list[i].szItemID, kItemIds[k]) == 0 &&
                list[i].hClient == (OPCHANDLE)(100 + k)) {
                ++seen;
            }
        }
        CoTaskMemFree(list[i].szItemID);
        CoTaskMemFree(list[i].szAccessPath);
        CoTaskMemFree(list[i].pBlob);
        VariantClear(&list[i].vEUInfo);
    }
    CHECK(seen == kMissing);
    CoTaskMemFree(list);
    CHECK_HR(IEnumOPCItemAttributes_Release(attributes), 0);
}

/* An IOPCDataCallback sink that counts its references and records what the
 * group's data changes bring: how many came, and per subscribed item the
 * last value, whether it ever came and whether its quality was always good.
 * Each change signals `arrived`. In the multithreaded apartment the changes
 * come on the module's threads, hence the lock. */
enum { kSubscribed = 3 };
static const int kSubscribedItems[kSubscribed] = {0, 3, 5}; /* Setpoint, Wave, Level */

typedef struct DataSink {
    IOPCDataCallback iface;
    atomic_long refs;
    CRITICAL_SECTION lock;
    HANDLE arrived;
    OPCHANDLE group;
    int changes;
    int strays; /* changes for another group, or of an unknown item */
    int seen[kSubscribed];
    int allGood[kSubscribed];
    VARIANT last[kSubscribed];
} DataSink;

DEFINE_SINK_UNKNOWN(DataSink, DataSink, IOPCDataCallback)

static HRESULT STDMETHODCALLTYPE DataSinkOnDataChange(IOPCDataCallback *This, DWORD dwTransid,
                                                      OPCHANDLE hGroup, HRESULT hrMasterquality,
                                                      HRESULT hrMastererror, DWORD dwCount,
                                                      OPCHANDLE *phClientItems, VARIANT *pvValues,
                                                      WORD *pwQualities, FILETIME *pftTimeStamps,
                                                      HRESULT *pErrors)
{
    DataSink *sink = (DataSink *)This;
    (void)pftTimeStamps;
    EnterCriticalSection(&sink->lock);
    ++sink->changes;
    if (dwTransid != 0 || hGroup != sink->group || FAILED(hrMastererror) || dwCount == 0 ||
        phClientItems == NULL || pvValues == NULL || pwQualities == NULL || pErrors == NULL) {
        ++sink->strays;
    }
    (void)hrMasterquality;
    for (DWORD i = 0; phClientItems != NULL && pvValues != NULL && i < dwCount; ++i) {
        int k = 0;
        while (k < kSubscribed && phClientItems[i] != (OPCHANDLE)(200 + kSubscribedItems[k])) {
            ++k;
        }
        if (k == kSubscribed) {
            ++sink->strays;
            continue;
        }
        sink->seen[k] = 1;
        if (pwQualities == NULL || pwQualities[i] != OPC_QUALITY_GOOD ||
            (pErrors != NULL && pErrors[i] != S_OK)) {
            sink->allGood[k] = 0;
        }
        VariantClear(&sink->last[k]);
        if (FAILED(VariantCopy(&sink->last[k], &pvValues[i]))) {
            sink->allGood[k] = 0;
        }
    }
    LeaveCriticalSection(&sink->lock);
    SetEvent(sink->arrived);
    return S_OK;
}

static HRESULT STDMETHODCALLTYPE DataSinkOnReadComplete(IOPCDataCallback *This, DWORD dwTransid,
                                                        OPCHANDLE hGroup, HRESULT hrMasterquality,
                                                        HRESULT hrMastererror, DWORD dwCount,
                                                        OPCHANDLE *phClientItems, VARIANT *pvValues,
                                                        WORD *pwQualities, FILETIME *pftTimeStamps,
                                                        HRESULT *pErrors)
{
    (void)This, (void)dwTransid, (void)hGroup, (void)hrMasterquality, (void)hrMastererror;
    (void)dwCount, (void)phClientItems, (void)pvValues, (void)pwQualities, (void)pftTimeStamps;
    (void)pErrors;
    return S_OK;
}

static HRESULT STDMETHODCALLTYPE DataSinkOnWriteComplete(IOPCDataCallback *This, DWORD dwTransid,
                                                         OPCHANDLE hGroup, HRESULT hrMastererr,
                                                         DWORD dwCount, OPCHANDLE *pClienthandles,
                                                         HRESULT *pErrors)
{
    (void)This, (void)dwTransid, (void)hGroup, (void)hrMastererr, (void)dwCount;
    (void)pClienthandles, (void)pErrors;
    return S_OK;
}

static HRESULT STDMETHODCALLTYPE DataSinkOnCancelComplete(IOPCDataCallback *This, DWORD dwTransid,
                                                          OPCHANDLE hGroup)
{
    (void)This, (void)dwTransid, (void)hGroup;
    return S_OK;
}

static IOPCDataCallbackVtbl dataSinkVtbl = {
    DataSinkQueryInterface, DataSinkAddRef,          DataSinkRelease,         DataSinkOnDataChange,
    DataSinkOnReadComplete, DataSinkOnWriteComplete, DataSinkOnCancelComplete};

/* Whether the sink has what the wait is for: two changes or more, and every
 * subscribed item in them. */
static int SinkHasEnough(DataSink *sink)
{
    EnterCriticalSection(&sink->lock);
    int enough = sink->changes >= 2;
    for (int k = 0; k < kSubscribed; ++k) {
        enough = enough && sink->seen[k];
    }
    LeaveCriticalSection(&sink->lock);
    return enough;
}

/* Waits at most `timeoutMs` for the sink to have enough, dispatching the
 * messages that bring a single-threaded apartment its incoming calls. */
static int WaitForChanges(DataSink *sink, DWORD timeoutMs)
{
    DWORD start = GetTickCount();
    while (!SinkHasEnough(sink)) {
        DWORD elapsed = GetTickCount() - start;
        if (elapsed >= timeoutMs) {
            return 0;
        }
        DWORD woke =
            MsgWaitForMultipleObjects(1, &sink->arrived, FALSE, timeoutMs - elapsed, QS_ALLINPUT);
        if (woke == WAIT_OBJECT_0 + 1) {
            MSG msg;
            while (PeekMessageW(&msg, NULL, 0, 0, PM_REMOVE)) {
                TranslateMessage(&msg);
                DispatchMessageW(&msg);
            }
        } else if (woke != WAIT_OBJECT_0 && woke != WAIT_TIMEOUT) {
            return 0;
        }
    }
    return 1;
}

/* A second, active group at 50 ms with the setpoint (written 4321 before),
 * the simulated wave and the simulated level (written 55 before); a sink of
 * its own advised on the group's IOPCDataCallback point must hear of them
 * at least twice within the timeout, with good quality and those values. */
static void Subscribe(IOPCServer *server)
{
    DataSink sink;
    memset(&sink, 0, sizeof sink);
    sink.iface.lpVtbl = &dataSinkVtbl;
    sink.refs = 1;
    InitializeCriticalSection(&sink.lock);
    sink.arrived = CreateEventW(NULL, FALSE, FALSE, NULL);
    CHECK(sink.arrived != NULL);
    for (int k = 0; k < kSubscribed; ++k) {
        sink.allGood[k] = 1;
        VariantInit(&sink.last[k]);
    }
    sink.group = 2;

    OPCHANDLE groupHandle = 0;
    DWORD revised = 0;
    IOPCItemMgt *items = NULL;
    CHECK_HR(IOPCServer_AddGroup(server, L"Changes", TRUE, 50, sink.group, NULL, NULL, 0x409,
                                 &groupHandle, &revised, &IID_IOPCItemMgt, (LPUNKNOWN *)&items),
             S_OK);
    CHECK(revised == 50);
    IConnectionPointContainer *container = NULL;
    IConnectionPoint *point = NULL;
    if (items != NULL) {
        CHECK_HR(
            IOPCItemMgt_QueryInterface(items, &IID_IConnectionPointContainer, (void **)&container),
            S_OK);
    }
    if (container != NULL) {
        CHECK_HR(
            IConnectionPointContainer_FindConnectionPoint(container, &IID_IOPCDataCallback, &point),
            S_OK);
        IConnectionPointContainer_Release(container);
    }
    DWORD cookie = 0;
    if (point != NULL) {
        CHECK_HR(IConnectionPoint_Advise(point, (IUnknown *)&sink.iface, &cookie), S_OK);
        CHECK(cookie != 0);
        CHECK(sink.refs > 1);
    }
    if (items != NULL) {
        OPCITEMDEF defs[kSubscribed];
        memset(defs, 0, sizeof defs);
        for (int k = 0; k < kSubscribed; ++k) {
            defs[k].szItemID = (LPWSTR)kItemIds[kSubscribedItems[k]];
            defs[k].szAccessPath = (LPWSTR)L"";
            defs[k].bActive = TRUE;
            defs[k].hClient = 200 + kSubscribedItems[k];
            defs[k].vtRequestedDataType = VT_EMPTY;
        }
        OPCITEMRESULT *results = NULL;
        HRESULT *errors = NULL;
        CHECK_HR(IOPCItemMgt_AddItems(items, kSubscribed, defs, &results, &errors), S_OK);
        for (int k = 0; results != NULL && errors != NULL && k < kSubscribed; ++k) {
            CHECK(errors[k] == S_OK);
            CoTaskMemFree(results[k].pBlob);
        }
        CoTaskMemFree(results);
        CoTaskMemFree(errors);
    }
    if (cookie != 0) {
        CHECK(WaitForChanges(&sink, 10000));
        EnterCriticalSection(&sink.lock);
        CHECK(sink.changes >= 2 && sink.strays == 0);
        for (int k = 0; k < kSubscribed; ++k) {
            CHECK(sink.seen[k] && sink.allGood[k]);
        }
        CHECK(sink.last[0].vt == VT_I2 && sink.last[0].iVal == 4321);
        CHECK(sink.last[1].vt == VT_R8 && sink.last[1].dblVal >= -1.0 &&
              sink.last[1].dblVal <= 1.0);
        CHECK(sink.last[2].vt == VT_I2 && sink.last[2].iVal == 55);
        LeaveCriticalSection(&sink.lock);
        CHECK_HR(IConnectionPoint_Unadvise(point, cookie), S_OK);
        CHECK_HR(IConnectionPoint_Unadvise(point, cookie), CONNECT_E_NOCONNECTION);
    }
    if (point != NULL) {
        IConnectionPoint_Release(point);
    }
    if (items != NULL) {
        IOPCItemMgt_Release(items);
        CHECK_HR(IOPCServer_RemoveGroup(server, groupHandle, FALSE), S_OK);
    }
    /* Every reference the group or the stubs took is given back. */
    CoDisconnectObject((IUnknown *)&sink.iface, 0);
    CHECK(sink.refs == 1);
    for (int k = 0; k < kSubscribed; ++k) {
        VariantClear(&sink.last[k]);
    }
    if (sink.arrived != NULL) {
        CloseHandle(sink.arrived);
    }
    DeleteCriticalSection(&sink.lock);
}

/* Takes every string the enumerator gives, one at a time, and checks they
 * are exactly `expected` (in that order); frees each. */
static void CheckStrings(IEnumString *strings, const wchar_t *const *expected, ULONG count)
{
    ULONG got = 0;
    for (;;) {
        LPOLESTR text = NULL;
        ULONG fetched = 0;
        HRESULT hr = IEnumString_Next(strings, 1, &text, &fetched);
        if (hr != S_OK) {
            CHECK(hr == S_FALSE && fetched == 0);
            break;
        }
        CHECK(fetched == 1 && text != NULL);
        CHECK(got < count && text != NULL && wcscmp(text, expected[got]) == 0);
        CoTaskMemFree(text);
        if (++got > count) {
            break;
        }
    }
    CHECK(got == count);
}

/* The address space is the configuration's tree: the devices at the root,
 * their tags below, and the diagnostics branch after them. */
static void Browse(IOPCServer *server)
{
    IOPCBrowseServerAddressSpace *browse = NULL;
    CHECK_HR(IOPCServer_QueryInterface(server, &IID_IOPCBrowseServerAddressSpace, (void **)&browse),
             S_OK);
    if (browse == NULL) {
        return;
    }
    OPCNAMESPACETYPE organization = OPC_NS_FLAT;
    CHECK_HR(IOPCBrowseServerAddressSpace_QueryOrganization(browse, &organization), S_OK);
    CHECK(organization == OPC_NS_HIERARCHIAL);

    static const wchar_t *const devices[] = {L"Plc", L"Sim", L"_Diagnostics"};
    IEnumString *strings = NULL;
    CHECK_HR(IOPCBrowseServerAddressSpace_BrowseOPCItemIDs(browse, OPC_BRANCH, L"", VT_EMPTY, 0,
                                                           &strings),
             S_OK);
    if (strings != NULL) {
        CheckStrings(strings, devices, 3);
        CHECK_HR(IEnumString_Release(strings), 0);
        strings = NULL;
    }
    CHECK_HR(IOPCBrowseServerAddressSpace_ChangeBrowsePosition(browse, OPC_BROWSE_DOWN, L"Plc"),
             S_OK);
    static const wchar_t *const tags[] = {L"Setpoint", L"Valve", L"Spare"};
    CHECK_HR(
        IOPCBrowseServerAddressSpace_BrowseOPCItemIDs(browse, OPC_LEAF, L"", VT_EMPTY, 0, &strings),
        S_OK);
    if (strings != NULL) {
        CheckStrings(strings, tags, 3);
        CHECK_HR(IEnumString_Release(strings), 0);
    }
    LPWSTR itemId = NULL;
    CHECK_HR(IOPCBrowseServerAddressSpace_GetItemID(browse, (LPWSTR)L"Valve", &itemId), S_OK);
    CHECK(itemId != NULL && wcscmp(itemId, L"Plc.Valve") == 0);
    CoTaskMemFree(itemId);
    CHECK_HR(IOPCBrowseServerAddressSpace_ChangeBrowsePosition(browse, OPC_BROWSE_UP, L""), S_OK);
    CHECK_HR(IOPCBrowseServerAddressSpace_ChangeBrowsePosition(browse, OPC_BROWSE_UP, L""), E_FAIL);
    IOPCBrowseServerAddressSpace_Release(browse);
}

int main(int argc, char **argv)
{
    int sta = argc == 2 && strcmp(argv[1], "sta") == 0;
    if (argc != 2 || (!sta && strcmp(argv[1], "mta") != 0)) {
        fprintf(stderr, "usage: %s mta|sta\n", argv[0]);
        return 2;
    }
    CHECK_HR(sta ? CoInitialize(NULL) : CoInitializeEx(NULL, COINIT_MULTITHREADED), S_OK);

    CLSID clsid;
    CHECK_HR(CLSIDFromProgID(L"Halmbrook.Modbus", &clsid), S_OK);
    IOPCServer *server = NULL;
    CHECK_HR(
        CoCreateInstance(&clsid, NULL, CLSCTX_INPROC_SERVER, &IID_IOPCServer, (void **)&server),
        S_OK);
    if (server == NULL) {
        return 1;
    }
    CheckStatus(server);
    CheckErrorString(server);
    AdviseShutdownSink(server);

    OPCHANDLE groupHandle = 0;
    DWORD revised = 0;
    IOPCItemMgt *items = NULL;
    CHECK_HR(IOPCServer_AddGroup(server, L"Wine", TRUE, 500, 1, NULL, NULL, 0x409, &groupHandle,
                                 &revised, &IID_IOPCItemMgt, (LPUNKNOWN *)&items),
             S_OK);
    CHECK(revised == 500);
    if (items == NULL) {
        return 1;
    }
    CheckGroupState(items, groupHandle);
    OPCHANDLE handles[kItems] = {0};
    AddItems(items, handles);

    IOPCSyncIO *io = NULL;
    CHECK_HR(IOPCItemMgt_QueryInterface(items, &IID_IOPCSyncIO, (void **)&io), S_OK);
    if (io == NULL) {
        return 1;
    }
    ReadFromDevices(io, handles);
    Write(io, handles);
    ReadFromCache(io, handles);
    Enumerate(items);
    Subscribe(server);
    Browse(server);

    IOPCSyncIO_Release(io);
    IOPCItemMgt_Release(items);
    CHECK_HR(IOPCServer_RemoveGroup(server, groupHandle, FALSE), S_OK);
    CHECK_HR(IOPCServer_RemoveGroup(server, groupHandle, FALSE), E_INVALIDARG);
    CHECK_HR(IOPCServer_Release(server), 0);

    /* Nothing of the module is alive any more. */
    HMODULE module = GetModuleHandleW(L"Quenlor.dll");
    CHECK(module != NULL);
    if (module != NULL) {
        CanUnloadNowFunction canUnloadNow =
            (CanUnloadNowFunction)(void (*)(void))GetProcAddress(module, "DllCanUnloadNow");
        CHECK(canUnloadNow != NULL && canUnloadNow() == S_OK);
    }
    /* COM may now let the module go, which runs its shutdown while the
     * loader lock is held. The multithreaded apartment loaded it, so only
     * there does the call free it. */
    CoFreeUnusedLibrariesEx(0, 0);
    CHECK(sta || GetModuleHandleW(L"Quenlor.dll") == NULL);
    CoUninitialize();
    if (failures == 0) {
        printf("client (%s): all checks passed\n", argv[1]);
    }
    return failures == 0 ? 0 : 1;
}
