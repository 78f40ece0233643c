/*
 * An OPC client written in C that ends as many programs do: it subscribes
 * and reads asynchronously, releases everything it holds, sees
 * DllCanUnloadNow answer S_OK, and returns from main without
 * CoUninitialize, leaving the module loaded for the process's exit to
 * unload. The process must then end with the status main returned.
 *
 * Arguments: the module's path. The configuration (set up by the launcher)
 * has the simulated device "Sim" with the sine "Sim.Wave".
 */
#include <errno.h>
#include <pthread.h>
#include <stdatomic.h>
#include <stdio.h>
#include <time.h>

#include "common/com_api.h"
#include "common/ole_interfaces.h"
#include "common/opc_da.h"

#include "tests/fixtures/c_checks.h"
/* After the checks, which it uses. */
#include "tests/e2e/c_module.h"

enum { kGroupHandle = 7, kTransaction = 42, kWaitMs = 5000 };

typedef struct {
    IOPCDataCallback iface;
    atomic_long refs;
    pthread_mutex_t mutex;
    pthread_cond_t changed;
    int dataChanges;   /* guarded by mutex */
    int readsComplete; /* guarded by mutex */
} Sink;

static HRESULT STDMETHODCALLTYPE SinkQueryInterface(IOPCDataCallback *This, REFIID riid, void **ppv)
{
    if (ppv == NULL) {
        return E_POINTER;
    }
    if (IsEqualGUID(riid, &IID_IUnknown) || IsEqualGUID(riid, &IID_IOPCDataCallback)) {
        *ppv = This;
        This->lpVtbl->AddRef(This);
        return S_OK;
    }
    *ppv = NULL;
    return E_NOINTERFACE;
}

static ULONG STDMETHODCALLTYPE SinkAddRef(IOPCDataCallback *This)
{
    return (ULONG)atomic_fetch_add(&((Sink *)This)->refs, 1) + 1;
}

static ULONG STDMETHODCALLTYPE SinkRelease(IOPCDataCallback *This)
{
    /* The sink lives in main's frame. */
    return (ULONG)atomic_fetch_sub(&((Sink *)This)->refs, 1) - 1;
}

static void Count(Sink *sink, int *counter)
{
    pthread_mutex_lock(&sink->mutex);
    ++*counter;
    pthread_cond_broadcast(&sink->changed);
    pthread_mutex_unlock(&sink->mutex);
}

static HRESULT STDMETHODCALLTYPE SinkOnDataChange(IOPCDataCallback *This, DWORD t, OPCHANDLE g,
                                                  HRESULT q, HRESULT e, DWORD n, OPCHANDLE *h,
                                                  VARIANT *v, WORD *w, FILETIME *f, HRESULT *x)
{
    (void)t, (void)g, (void)q, (void)e, (void)n, (void)h, (void)v, (void)w, (void)f, (void)x;
    Count((Sink *)This, &((Sink *)This)->dataChanges);
    return S_OK;
}

static HRESULT STDMETHODCALLTYPE SinkOnReadComplete(IOPCDataCallback *This, DWORD t, OPCHANDLE g,
                                                    HRESULT q, HRESULT e, DWORD n, OPCHANDLE *h,
                                                    VARIANT *v, WORD *w, FILETIME *f, HRESULT *x)
{
    (void)g, (void)q, (void)e, (void)h, (void)v, (void)w, (void)f, (void)x;
    CHECK(t == kTransaction && n == 1);
    Count((Sink *)This, &((Sink *)This)->readsComplete);
    return S_OK;
}

static HRESULT STDMETHODCALLTYPE SinkOnWriteComplete(IOPCDataCallback *This, DWORD t, OPCHANDLE g,
                                                     HRESULT e, DWORD n, OPCHANDLE *h, HRESULT *x)
{
    (void)This, (void)t, (void)g, (void)e, (void)n, (void)h, (void)x;
    return S_OK;
}

static HRESULT STDMETHODCALLTYPE SinkOnCancelComplete(IOPCDataCallback *This, DWORD t, OPCHANDLE g)
{
    (void)This, (void)t, (void)g;
    return S_OK;
}

static const IOPCDataCallbackVtbl kSinkVtbl = {
    SinkQueryInterface, SinkAddRef,          SinkRelease,         SinkOnDataChange,
    SinkOnReadComplete, SinkOnWriteComplete, SinkOnCancelComplete};

/* Waits up to kWaitMs for *counter to reach at least `count`. */
static int WaitFor(Sink *sink, const int *counter, int count)
{
    struct timespec deadline;
    clock_gettime(CLOCK_REALTIME, &deadline);
    deadline.tv_sec += kWaitMs / 1000;
    pthread_mutex_lock(&sink->mutex);
    int timedOut = 0;
    while (*counter < count && !timedOut) {
        timedOut = pthread_cond_timedwait(&sink->changed, &sink->mutex, &deadline) == ETIMEDOUT;
    }
    int reached = *counter >= count;
    pthread_mutex_unlock(&sink->mutex);
    return reached;
}

/* The request thread of the read may still be ending when the last object
 * goes; it holds the module until it has. A bounded wait for that. */
static HRESULT CanUnloadSoon(const char *modulePath)
{
    HRESULT hr = CanUnloadNow(modulePath);
    for (int i = 0; i < 500 && hr == S_FALSE; ++i) {
        struct timespec pause = {0, 10000000L};
        nanosleep(&pause, NULL);
        hr = CanUnloadNow(modulePath);
    }
    return hr;
}

int main(int argc, char **argv)
{
    int start = StartClient(argc, argv);
    if (start != 0) {
        return start;
    }
    IOPCServer *server = CreateServer();
    if (server == NULL) {
        return 1;
    }
    OPCHANDLE groupHandle = 0;
    DWORD revised = 0;
    IOPCItemMgt *items = NULL;
    CHECK_HR(IOPCServer_AddGroup(server, NULL, TRUE, 10, kGroupHandle, NULL, NULL, 0x409,
                                 &groupHandle, &revised, &IID_IOPCItemMgt, (IUnknown **)&items),
             S_OK);
    if (items == NULL) {
        return 1;
    }

    Sink sink = {{&kSinkVtbl}, 1, PTHREAD_MUTEX_INITIALIZER, PTHREAD_COND_INITIALIZER, 0, 0};
    IConnectionPointContainer *container = NULL;
    IConnectionPoint *point = NULL;
    DWORD cookie = 0;
    CHECK_HR(IOPCItemMgt_QueryInterface(items, &IID_IConnectionPointContainer, (void **)&container),
             S_OK);
    if (container != NULL) {
        CHECK_HR(
            IConnectionPointContainer_FindConnectionPoint(container, &IID_IOPCDataCallback, &point),
            S_OK);
        IConnectionPointContainer_Release(container);
    }
    if (point == NULL) {
        return 1;
    }
    CHECK_HR(IConnectionPoint_Advise(point, (IUnknown *)&sink.iface, &cookie), S_OK);

    OPCITEMDEF def;
    memset(&def, 0, sizeof def);
    def.szItemID = Wide("Sim.Wave");
    def.bActive = TRUE;
    def.hClient = 1;
    OPCITEMRESULT *results = NULL;
    HRESULT *errors = NULL;
    CHECK_HR(IOPCItemMgt_AddItems(items, 1, &def, &results, &errors), S_OK);
    free(def.szItemID);
    OPCHANDLE item = results != NULL ? results[0].hServer : 0;
    CoTaskMemFree(results);
    CoTaskMemFree(errors);

    /* A subscription delivers, and an asynchronous read completes on a
     * request thread of its own. */
    CHECK(WaitFor(&sink, &sink.dataChanges, 2));
    IOPCAsyncIO2 *async = NULL;
    CHECK_HR(IOPCItemMgt_QueryInterface(items, &IID_IOPCAsyncIO2, (void **)&async), S_OK);
    if (async != NULL) {
        DWORD cancelId = 0;
        errors = NULL;
        CHECK_HR(IOPCAsyncIO2_Read(async, 1, &item, kTransaction, &cancelId, &errors), S_OK);
        CoTaskMemFree(errors);
        CHECK(WaitFor(&sink, &sink.readsComplete, 1));
        IOPCAsyncIO2_Release(async);
    }

    /* Everything is given back. */
    CHECK_HR(IConnectionPoint_Unadvise(point, cookie), S_OK);
    IConnectionPoint_Release(point);
    IOPCItemMgt_Release(items);
    CHECK_HR(IOPCServer_RemoveGroup(server, groupHandle, FALSE), S_OK);
    IOPCServer_Release(server);
    CHECK_HR(CanUnloadSoon(argv[1]), S_OK);
    CHECK(atomic_load(&sink.refs) == 1);

    /* No CoUninitialize, no CoFreeUnusedLibraries: the exit unloads. */
    if (failures == 0) {
        printf("client: all checks passed, returning from main\n");
    }
    return failures == 0 ? 0 : 1;
}
