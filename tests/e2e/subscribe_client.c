/*
 * An OPC client written in C that subscribes, against the published
 * interfaces only: an IOPCDataCallback sink on the group's connection point,
 * then IDataObject advise connections for "OPCSTMFORMATDATA" and
 * "OPCSTMFORMATDATATIME" whose streams it takes apart byte by byte, and a
 * version 1 asynchronous write without a callback sink, completed through
 * the "OPCSTMFORMATWRITECOMPLETE" stream.
 *
 * Arguments: the module's path. The configuration (set up by the launcher)
 * has a device "Plc" on a libmodbus slave with the holding register
 * "Plc.Setpoint" (1234), the coil "Plc.Valve" (on), the text "Plc.Name" in
 * two holding registers ("ABCD") and the input register "Plc.Level" (555),
 * and a simulated device "Sim" with the sine "Sim.Wave" and the text
 * "Sim.Text". The client writes 4321 to the setpoint, which the launcher
 * checks in the slave. Exit status 0 when every check passed.
 *
 * The sinks are called on the module's threads; what they learn goes into
 * their state under a mutex, and the main thread waits for it with a
 * bounded condition wait.
 */
#include <dlfcn.h>
#include <errno.h>
#include <pthread.h>
#include <stdatomic.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "common/com_api.h"
#include "common/ole_interfaces.h"
#include "common/opc_da.h"

#include "tests/e2e/c_module.h"
#include "tests/fixtures/c_client_helpers.h"

enum { kGroupHandle = 0x5150, kItems = 6, kWaitMs = 5000 };

/* Client handles of the items, 1 to 6, in this order. */
static const char *const kItemIds[kItems] = {"Plc.Setpoint", "Plc.Valve", "Plc.Name",
                                             "Sim.Wave",     "Sim.Text",  "Plc.Level"};
enum { hSetpoint = 1, hValve, hName, hWave, hText, hLevel };

static const char kSimText[] = "Testing String Data Type!!!";

/* ---- Values as the client sees them --------------------------------------------------------- */

/* One delivered item: its value reduced to a number or an ASCII text. */
typedef struct {
    int seen;
    VARTYPE vt;
    double number;
    char text[64];
    WORD quality;
    uint64_t timestamp;
} ItemValue;

typedef struct {
    ItemValue items[kItems + 1]; /* by client handle */
    DWORD count;
    DWORD transactionId;
} Delivery;

/* The number or text of a VARIANT's contents (a VARIANT the module handed over). */
static void TakeVariant(ItemValue *item, const VARIANT *v)
{
    item->vt = v->vt;
    item->number = 0.0;
    item->text[0] = '\0';
    switch (v->vt) {
    case VT_I2:
        item->number = v->iVal;
        break;
    case VT_I4:
        item->number = v->lVal;
        break;
    case VT_R4:
        item->number = v->fltVal;
        break;
    case VT_R8:
        item->number = v->dblVal;
        break;
    case VT_BOOL:
        item->number = v->boolVal;
        break;
    case VT_UI1:
        item->number = v->bVal;
        break;
    case VT_UI2:
        item->number = v->uiVal;
        break;
    case VT_BSTR:
        if (v->bstrVal != NULL) {
            TakeText(item->text, sizeof item->text, v->bstrVal, SysStringLen(v->bstrVal));
        }
        break;
    default:
        break;
    }
}

/* The checks on the values that the configuration and the slave give. */
static void CheckValues(const Delivery *d, double setpoint, const char *where)
{
    const ItemValue *it = d->items;
    for (int h = 1; h <= kItems; ++h) {
        if (!it[h].seen || it[h].quality != OPC_QUALITY_GOOD) {
            fprintf(stderr, "%s: item %d seen %d, quality 0x%02X\n", where, h, it[h].seen,
                    it[h].quality);
            atomic_fetch_add(&failures, 1);
        }
    }
    /* Asked for as VT_R8: the holding register converted. */
    CHECK(it[hSetpoint].vt == VT_R8 && it[hSetpoint].number == setpoint);
    CHECK(it[hValve].vt == VT_BOOL && it[hValve].number == VARIANT_TRUE);
    CHECK(it[hName].vt == VT_BSTR && strcmp(it[hName].text, "ABCD") == 0);
    CHECK(it[hWave].vt == VT_R8 && it[hWave].number >= -1.0 && it[hWave].number <= 1.0);
    CHECK(it[hText].vt == VT_BSTR && strcmp(it[hText].text, kSimText) == 0);
    CHECK(it[hLevel].vt == VT_I2 && it[hLevel].number == 555);
    if (atomic_load(&failures) != 0) {
        fprintf(stderr, "%s: setpoint %g (vt %d), name '%s', text '%s', level %g\n", where,
                it[hSetpoint].number, it[hSetpoint].vt, it[hName].text, it[hText].text,
                it[hLevel].number);
    }
}

/* ---- Waiting for the sinks --------------------------------------------------------------------
 */

typedef struct {
    pthread_mutex_t mutex;
    pthread_cond_t changed;
} Signal;

static void SignalInit(Signal *s)
{
    pthread_mutex_init(&s->mutex, NULL);
    pthread_cond_init(&s->changed, NULL);
}

static void SignalDestroy(Signal *s)
{
    pthread_cond_destroy(&s->changed);
    pthread_mutex_destroy(&s->mutex);
}

static struct timespec Deadline(int ms)
{
    struct timespec t;
    clock_gettime(CLOCK_REALTIME, &t);
    t.tv_sec += ms / 1000;
    t.tv_nsec += (long)(ms % 1000) * 1000000L;
    if (t.tv_nsec >= 1000000000L) {
        t.tv_sec += 1;
        t.tv_nsec -= 1000000000L;
    }
    return t;
}

/* Waits, with the mutex held, until `ready` says yes or the time is up. */
static int WaitFor(Signal *s, int (*ready)(void *), void *context, int ms)
{
    struct timespec until = Deadline(ms);
    int ok = ready(context);
    while (!ok) {
        if (pthread_cond_timedwait(&s->changed, &s->mutex, &until) == ETIMEDOUT) {
            ok = ready(context);
            break;
        }
        ok = ready(context);
    }
    return ok;
}

/* ---- The IOPCDataCallback sink ----------------------------------------------------------------
 */

typedef struct {
    IOPCDataCallback iface; /* first: the interface pointer is the object */
    atomic_long refs;
    Signal signal;
    /* guarded by signal.mutex */
    int dataChanges;
    int complete; /* deliveries that carried every item with good quality */
    int wrongGroup;
    int badErrors;
    int badMasterQuality;
    int otherCalls;
    Delivery last; /* the last delivery that carried every item */
} CallbackSink;

DEFINE_SINK_UNKNOWN(Cb, CallbackSink, IOPCDataCallback)

static HRESULT STDMETHODCALLTYPE CbOnDataChange(IOPCDataCallback *This, DWORD dwTransid,
                                                OPCHANDLE hGroup, HRESULT hrMasterquality,
                                                HRESULT hrMastererror, DWORD dwCount,
                                                OPCHANDLE *phClientItems, VARIANT *pvValues,
                                                WORD *pwQualities, FILETIME *pftTimeStamps,
                                                HRESULT *pErrors)
{
    CallbackSink *sink = (CallbackSink *)This;
    Delivery d;
    memset(&d, 0, sizeof d);
    d.count = dwCount;
    d.transactionId = dwTransid;
    int allGood = 1, errorsOk = 1;
    for (DWORD i = 0; i < dwCount; ++i) {
        OPCHANDLE h = phClientItems[i];
        if (h < 1 || h > kItems) {
            errorsOk = 0;
            continue;
        }
        ItemValue *item = &d.items[h];
        item->seen = 1;
        TakeVariant(item, &pvValues[i]);
        item->quality = pwQualities[i];
        item->timestamp =
            ((uint64_t)pftTimeStamps[i].dwHighDateTime << 32) | pftTimeStamps[i].dwLowDateTime;
        if (pErrors[i] != S_OK) {
            errorsOk = 0;
        }
        if ((pwQualities[i] & 0xC0) != 0xC0) {
            allGood = 0;
        }
    }
    pthread_mutex_lock(&sink->signal.mutex);
    ++sink->dataChanges;
    if (hGroup != kGroupHandle || dwTransid != 0) {
        ++sink->wrongGroup;
    }
    if (!errorsOk || hrMastererror != S_OK) {
        ++sink->badErrors;
    }
    if (hrMasterquality != (allGood ? S_OK : S_FALSE)) {
        ++sink->badMasterQuality;
    }
    int every = dwCount == kItems;
    for (int h = 1; every && h <= kItems; ++h) {
        every = d.items[h].seen;
    }
    if (every) {
        sink->last = d;
        if (allGood) {
            ++sink->complete;
        }
    }
    pthread_cond_broadcast(&sink->signal.changed);
    pthread_mutex_unlock(&sink->signal.mutex);
    return S_OK;
}

static HRESULT STDMETHODCALLTYPE CbOnReadComplete(IOPCDataCallback *This, DWORD t, OPCHANDLE g,
                                                  HRESULT q, HRESULT e, DWORD n, OPCHANDLE *h,
                                                  VARIANT *v, WORD *w, FILETIME *f, HRESULT *x)
{
    (void)t, (void)g, (void)q, (void)e, (void)n, (void)h, (void)v, (void)w, (void)f, (void)x;
    CallbackSink *sink = (CallbackSink *)This;
    pthread_mutex_lock(&sink->signal.mutex);
    ++sink->otherCalls;
    pthread_mutex_unlock(&sink->signal.mutex);
    return S_OK;
}

static HRESULT STDMETHODCALLTYPE CbOnWriteComplete(IOPCDataCallback *This, DWORD t, OPCHANDLE g,
                                                   HRESULT e, DWORD n, OPCHANDLE *h, HRESULT *x)
{
    (void)t, (void)g, (void)e, (void)n, (void)h, (void)x;
    CallbackSink *sink = (CallbackSink *)This;
    pthread_mutex_lock(&sink->signal.mutex);
    ++sink->otherCalls;
    pthread_mutex_unlock(&sink->signal.mutex);
    return S_OK;
}

static HRESULT STDMETHODCALLTYPE CbOnCancelComplete(IOPCDataCallback *This, DWORD t, OPCHANDLE g)
{
    (void)t, (void)g;
    CallbackSink *sink = (CallbackSink *)This;
    pthread_mutex_lock(&sink->signal.mutex);
    ++sink->otherCalls;
    pthread_mutex_unlock(&sink->signal.mutex);
    return S_OK;
}

static const IOPCDataCallbackVtbl kCallbackVtbl = {
    CbQueryInterface, CbAddRef,          CbRelease,         CbOnDataChange,
    CbOnReadComplete, CbOnWriteComplete, CbOnCancelComplete};

static int CallbackHasThreeCompleteDeliveries(void *context)
{
    return ((CallbackSink *)context)->complete >= 3;
}

/* ---- The streams, byte by byte ----------------------------------------------------------------
 */

enum {
    kGroupHeaderSize = 20,
    kItemHeaderSize = 12,           /* "OPCSTMFORMATDATA" */
    kItemTimeHeaderSize = 20,       /* "OPCSTMFORMATDATATIME" */
    kVariantSize = sizeof(VARIANT), /* the platform's VARIANT */
    kVariantUnion = 8,              /* where its value starts */
    kWriteHeaderSize = 16,
    kWriteItemSize = 8,
};

/* Takes a data stream apart; 0 with a reason in `why` when it breaks a rule
 * of the layout. Every read is checked against the stream's length first. */
static int ParseDataStream(const uint8_t *p, size_t blockSize, int withTime, Delivery *d,
                           DWORD *hClientGroup, DWORD *hrStatus, const char **why)
{
    memset(d, 0, sizeof *d);
    if (blockSize < kGroupHeaderSize) {
        *why = "shorter than its group header";
        return 0;
    }
    uint32_t size = Get32(p, 0);
    uint32_t n = Get32(p, 4);
    *hClientGroup = Get32(p, 8);
    d->transactionId = Get32(p, 12);
    *hrStatus = Get32(p, 16);
    d->count = n;
    size_t headerSize = withTime ? kItemTimeHeaderSize : kItemHeaderSize;
    if (size > blockSize || n > 1000) {
        *why = "dwSize beyond the block, or an absurd count";
        return 0;
    }
    size_t expectedOffset = kGroupHeaderSize + n * headerSize;
    if (expectedOffset > size) {
        *why = "item headers beyond dwSize";
        return 0;
    }
    for (uint32_t i = 0; i < n; ++i) {
        size_t at = kGroupHeaderSize + i * headerSize;
        uint32_t h = Get32(p, at);
        uint32_t valueOffset = Get32(p, at + 4);
        WORD quality = Get16(p, at + 8);
        if (Get16(p, at + 10) != 0) {
            *why = "wReserved not zero";
            return 0;
        }
        /* Values follow one another in header order without gaps. */
        if (valueOffset != expectedOffset || valueOffset + kVariantSize > size) {
            *why = "a value offset out of place";
            return 0;
        }
        VARTYPE vt = Get16(p, valueOffset);
        size_t next = valueOffset + kVariantSize;
        ItemValue item;
        memset(&item, 0, sizeof item);
        item.seen = 1;
        item.vt = vt;
        item.quality = quality;
        item.timestamp = withTime ? Get64(p, at + 12) : 0;
        const size_t v = valueOffset + kVariantUnion;
        switch (vt) {
        case VT_I2:
            item.number = (int16_t)Get16(p, v);
            break;
        case VT_BOOL:
            item.number = (int16_t)Get16(p, v);
            break;
        case VT_UI2:
            item.number = Get16(p, v);
            break;
        case VT_UI1:
            item.number = p[v];
            break;
        case VT_I4:
            item.number = (int32_t)Get32(p, v);
            break;
        case VT_R4: {
            uint32_t bits = Get32(p, v);
            float f;
            memcpy(&f, &bits, sizeof f);
            item.number = f;
            break;
        }
        case VT_R8: {
            uint64_t bits = Get64(p, v);
            double x;
            memcpy(&x, &bits, sizeof x);
            item.number = x;
            break;
        }
        case VT_BSTR: {
            /* 4-byte byte length, the characters, a 2-byte zero. */
            if (next + 4 > size) {
                *why = "a text without its length";
                return 0;
            }
            uint32_t bytes = Get32(p, next);
            if (bytes % 2 != 0 || next + 4 + (size_t)bytes + 2 > size) {
                *why = "a text longer than the stream";
                return 0;
            }
            OLECHAR chars[64];
            size_t length = bytes / 2 < 64 ? bytes / 2 : 64;
            for (size_t c = 0; c < length; ++c) {
                chars[c] = Get16(p, next + 4 + 2 * c);
            }
            TakeText(item.text, sizeof item.text, chars, length);
            if (Get16(p, next + 4 + bytes) != 0) {
                *why = "a text without its terminating zero";
                return 0;
            }
            next += 4 + bytes + 2;
            break;
        }
        default:
            if (vt & VT_ARRAY) {
                *why = "an array where none was asked for";
                return 0;
            }
            break;
        }
        expectedOffset = next;
        if (h >= 1 && h <= kItems) {
            d->items[h] = item;
        } else {
            *why = "an unknown client handle";
            return 0;
        }
    }
    if (expectedOffset != size) {
        *why = "dwSize is not the end of the last value";
        return 0;
    }
    return 1;
}

/* ---- The IAdviseSink ------------------------------------------------------------------------ */

typedef struct {
    IAdviseSink iface;
    atomic_long refs;
    Signal signal;
    CLIPFORMAT expectedFormat;
    /* guarded by signal.mutex */
    int streams;
    int broken; /* streams that broke the layout, or came in another format */
    int wrongGroup;
    int complete;       /* data streams with every item at good quality */
    int empty;          /* data streams with no item */
    Delivery last;      /* the last data stream with every item */
    Delivery lastAsync; /* the last stream with a transaction ID */
    uint8_t write[64];  /* the last write-complete stream */
    size_t writeSize;
} AdviseSink;

static CLIPFORMAT cfData, cfDataTime, cfWriteComplete;

DEFINE_SINK_UNKNOWN(As, AdviseSink, IAdviseSink)

static void STDMETHODCALLTYPE AsOnDataChange(IAdviseSink *This, FORMATETC *pFormatetc,
                                             STGMEDIUM *pStgmed)
{
    AdviseSink *sink = (AdviseSink *)This;
    int ok = pFormatetc != NULL && pStgmed != NULL && pStgmed->tymed == TYMED_HGLOBAL &&
             pFormatetc->cfFormat == sink->expectedFormat && pStgmed->hGlobal != NULL &&
             pStgmed->pUnkForRelease == NULL;
    const uint8_t *bytes = NULL;
    size_t blockSize = 0;
    if (ok) {
        /* The block is the module's: read it during the call, never keep it. */
        blockSize = GlobalSize(pStgmed->hGlobal);
        bytes = GlobalLock(pStgmed->hGlobal);
        ok = bytes != NULL;
    }
    Delivery d;
    memset(&d, 0, sizeof d);
    DWORD group = 0, status = 0;
    const char *why = "the medium is not the one asked for";
    int isWrite = ok && sink->expectedFormat == cfWriteComplete;
    uint8_t write[64];
    size_t writeSize = 0;
    if (isWrite) {
        /* 16-byte header, 8 bytes per item. */
        if (blockSize < kWriteHeaderSize) {
            ok = 0;
            why = "a write completion shorter than its header";
        } else {
            uint32_t n = Get32(bytes, 0);
            writeSize = kWriteHeaderSize + (size_t)n * kWriteItemSize;
            if (writeSize > blockSize || writeSize > sizeof write) {
                ok = 0;
                why = "a write completion longer than its block";
            } else {
                memcpy(write, bytes, writeSize);
            }
        }
    } else if (ok) {
        ok = ParseDataStream(bytes, blockSize, sink->expectedFormat == cfDataTime, &d, &group,
                             &status, &why);
    }
    if (bytes != NULL) {
        GlobalUnlock(pStgmed->hGlobal);
    }
    if (!ok) {
        fprintf(stderr, "advise sink: %s\n", why);
    }

    pthread_mutex_lock(&sink->signal.mutex);
    ++sink->streams;
    if (!ok) {
        ++sink->broken;
    } else if (isWrite) {
        memcpy(sink->write, write, writeSize);
        sink->writeSize = writeSize;
    } else {
        if (group != kGroupHandle || status != 0) {
            ++sink->wrongGroup;
        }
        if (d.count == 0) {
            ++sink->empty;
        }
        if (d.transactionId != 0) {
            sink->lastAsync = d;
        }
        int every = d.count == kItems;
        for (int h = 1; every && h <= kItems; ++h) {
            every = d.items[h].seen && d.items[h].quality == OPC_QUALITY_GOOD;
        }
        if (every) {
            sink->last = d;
            ++sink->complete;
        }
    }
    pthread_cond_broadcast(&sink->signal.changed);
    pthread_mutex_unlock(&sink->signal.mutex);
}

static void STDMETHODCALLTYPE AsOnViewChange(IAdviseSink *This, DWORD dwAspect, LONG lindex)
{
    (void)This, (void)dwAspect, (void)lindex;
}

static void STDMETHODCALLTYPE AsOnRename(IAdviseSink *This, IMoniker *pmk)
{
    (void)This, (void)pmk;
}

static void STDMETHODCALLTYPE AsOnSave(IAdviseSink *This)
{
    (void)This;
}

static void STDMETHODCALLTYPE AsOnClose(IAdviseSink *This)
{
    (void)This;
}

static const IAdviseSinkVtbl kAdviseVtbl = {AsQueryInterface, AsAddRef,   AsRelease, AsOnDataChange,
                                            AsOnViewChange,   AsOnRename, AsOnSave,  AsOnClose};

static void AdviseSinkInit(AdviseSink *sink, CLIPFORMAT format)
{
    memset(sink, 0, sizeof *sink);
    sink->iface.lpVtbl = &kAdviseVtbl;
    atomic_init(&sink->refs, 1);
    SignalInit(&sink->signal);
    sink->expectedFormat = format;
}

static FORMATETC Format(CLIPFORMAT cf)
{
    FORMATETC f;
    memset(&f, 0, sizeof f);
    f.cfFormat = cf;
    f.ptd = NULL;
    f.dwAspect = DVASPECT_CONTENT;
    f.lindex = -1;
    f.tymed = TYMED_HGLOBAL;
    return f;
}

static int AdviseHasThreeCompleteStreams(void *context)
{
    return ((AdviseSink *)context)->complete >= 3;
}

static int AdviseHasOneStream(void *context)
{
    return ((AdviseSink *)context)->streams >= 1;
}

static int AdviseHasWriteCompletion(void *context)
{
    return ((AdviseSink *)context)->writeSize > 0;
}

/* The transaction the async read waits for; set before the read is sent. */
static DWORD awaitedTransaction;

static int AdviseHasAwaitedCompletion(void *context)
{
    AdviseSink *sink = context;
    return awaitedTransaction != 0 && sink->lastAsync.transactionId == awaitedTransaction;
}

static int AdviseSawSetpoint4321(void *context)
{
    AdviseSink *sink = context;
    return sink->complete > 0 && sink->last.items[hSetpoint].number == 4321.0;
}

/* Takes a data-with-time subscription through its first full streams and
 * checks what they carry. */
static void CheckTimestamps(const Delivery *d)
{
    /* FILETIME now: 100 ns since 1601. */
    uint64_t now = (uint64_t)time(NULL) * 10000000ULL + 116444736000000000ULL;
    for (int h = 1; h <= kItems; ++h) {
        uint64_t t = d->items[h].timestamp;
        uint64_t day = 864000000000ULL;
        if (t + day < now || t > now + day) {
            fprintf(stderr, "item %d has timestamp %llu, now is %llu\n", h, (unsigned long long)t,
                    (unsigned long long)now);
            atomic_fetch_add(&failures, 1);
        }
    }
}

/* ---- The module ----------------------------------------------------------------------------- */

/* Request threads may still be ending when the last object goes; they hold
 * the module until they have. A bounded wait for that. */
static HRESULT CanUnloadSoon(const char *modulePath)
{
    HRESULT hr = CanUnloadNow(modulePath);
    for (int i = 0; i < 300 && hr == S_FALSE; ++i) {
        struct timespec pause = {0, 10000000L};
        nanosleep(&pause, NULL);
        hr = CanUnloadNow(modulePath);
    }
    return hr;
}

/* ---- The steps ------------------------------------------------------------------------------ */

/* The sinks live as long as the process: a delivery that was under way
 * while its sink was unadvised may still reach it, and the module's last
 * references go only when its threads have ended. */
static CallbackSink callbackSink;
static AdviseSink dataSink, timeSink, firstSink, secondSink, writeSink;

static void CallbackSinkInit(CallbackSink *sink)
{
    memset(sink, 0, sizeof *sink);
    sink->iface.lpVtbl = &kCallbackVtbl;
    atomic_init(&sink->refs, 1);
    SignalInit(&sink->signal);
}

static void SubscribeByCallback(IOPCItemMgt *items)
{
    CallbackSink *sink = &callbackSink;
    IConnectionPointContainer *container = NULL;
    CHECK_HR(IOPCItemMgt_QueryInterface(items, &IID_IConnectionPointContainer, (void **)&container),
             S_OK);
    if (container == NULL) {
        return;
    }
    IConnectionPoint *point = NULL;
    CHECK_HR(
        IConnectionPointContainer_FindConnectionPoint(container, &IID_IOPCDataCallback, &point),
        S_OK);
    if (point != NULL) {
        DWORD cookie = 0;
        CHECK_HR(IConnectionPoint_Advise(point, (IUnknown *)&sink->iface, &cookie), S_OK);
        CHECK(cookie != 0);

        pthread_mutex_lock(&sink->signal.mutex);
        int ok = WaitFor(&sink->signal, CallbackHasThreeCompleteDeliveries, sink, kWaitMs);
        Delivery last = sink->last;
        int wrongGroup = sink->wrongGroup, badErrors = sink->badErrors;
        int badMasterQuality = sink->badMasterQuality, otherCalls = sink->otherCalls;
        pthread_mutex_unlock(&sink->signal.mutex);
        CHECK(ok);
        CHECK(wrongGroup == 0 && badErrors == 0 && badMasterQuality == 0 && otherCalls == 0);
        if (ok) {
            CheckValues(&last, 1234.0, "OnDataChange");
        }

        CHECK_HR(IConnectionPoint_Unadvise(point, cookie), S_OK);
        CHECK_HR(IConnectionPoint_Unadvise(point, cookie), CONNECT_E_NOCONNECTION);
        IConnectionPoint_Release(point);
    }
    IConnectionPointContainer_Release(container);
}

/* A data subscription of one format on its own: three full streams. */
static void SubscribeByAdvise(IDataObject *data, AdviseSink *sink, const char *name)
{
    FORMATETC f = Format(sink->expectedFormat);
    DWORD connection = 0;
    CHECK_HR(IDataObject_DAdvise(data, &f, 0, &sink->iface, &connection), S_OK);
    CHECK(connection != 0);

    pthread_mutex_lock(&sink->signal.mutex);
    int ok = WaitFor(&sink->signal, AdviseHasThreeCompleteStreams, sink, kWaitMs);
    Delivery last = sink->last;
    int broken = sink->broken, wrongGroup = sink->wrongGroup;
    pthread_mutex_unlock(&sink->signal.mutex);
    CHECK(ok);
    CHECK(broken == 0 && wrongGroup == 0);
    if (ok) {
        CheckValues(&last, 1234.0, name);
        if (sink->expectedFormat == cfDataTime) {
            CheckTimestamps(&last);
        }
    }
    CHECK_HR(IDataObject_DUnadvise(data, connection), S_OK);
    CHECK_HR(IDataObject_DUnadvise(data, connection), OLE_E_NOCONNECTION);
}

/* Both formats at once, and the asynchronous write and read completed
 * through the streams. */
static void CompleteByStreams(IOPCItemMgt *items, IDataObject *data, const OPCHANDLE *handles)
{
    AdviseSink *first = &firstSink, *second = &secondSink, *writes = &writeSink;
    FORMATETC f1 = Format(cfData), f2 = Format(cfDataTime), fw = Format(cfWriteComplete);
    DWORD c1 = 0, c2 = 0, cw = 0;
    CHECK_HR(IDataObject_DAdvise(data, &f1, 0, &first->iface, &c1), S_OK);
    CHECK_HR(IDataObject_DAdvise(data, &f2, 0, &second->iface, &c2), S_OK);
    CHECK_HR(IDataObject_DAdvise(data, &fw, 0, &writes->iface, &cw), S_OK);
    CHECK(c1 != 0 && c2 != 0 && cw != 0 && c1 != c2 && c2 != cw && c1 != cw);

    /* The first connection's stream takes the marked items; the second one
     * of the same delivery finds none left. */
    pthread_mutex_lock(&first->signal.mutex);
    CHECK(WaitFor(&first->signal, AdviseHasThreeCompleteStreams, first, kWaitMs));
    pthread_mutex_unlock(&first->signal.mutex);
    pthread_mutex_lock(&second->signal.mutex);
    CHECK(WaitFor(&second->signal, AdviseHasOneStream, second, kWaitMs));
    CHECK(second->broken == 0 && second->complete == 0 && second->empty == second->streams);
    pthread_mutex_unlock(&second->signal.mutex);

    IOPCAsyncIO *async = NULL;
    CHECK_HR(IOPCItemMgt_QueryInterface(items, &IID_IOPCAsyncIO, (void **)&async), S_OK);
    if (async != NULL) {
        /* The setpoint and, refused, the input register. */
        OPCHANDLE targets[2] = {handles[hSetpoint - 1], handles[hLevel - 1]};
        VARIANT values[2];
        VariantInit(&values[0]);
        VariantInit(&values[1]);
        values[0].vt = VT_I2;
        values[0].iVal = 4321;
        values[1].vt = VT_I2;
        values[1].iVal = 1;
        DWORD writeId = 0;
        HRESULT *errors = NULL;
        CHECK_HR(IOPCAsyncIO_Write(async, cw, 2, targets, values, &writeId, &errors), S_OK);
        if (errors != NULL) {
            CHECK(errors[0] == S_OK && errors[1] == S_OK);
            CoTaskMemFree(errors);
        }
        /* The group's first version 1 call. */
        CHECK(writeId == 2);

        pthread_mutex_lock(&writes->signal.mutex);
        int ok = WaitFor(&writes->signal, AdviseHasWriteCompletion, writes, kWaitMs);
        uint8_t w[64];
        size_t wsize = writes->writeSize;
        memcpy(w, writes->write, sizeof w);
        pthread_mutex_unlock(&writes->signal.mutex);
        CHECK(ok);
        if (ok) {
            CHECK(wsize == kWriteHeaderSize + 2 * kWriteItemSize);
            CHECK(Get32(w, 0) == 2);
            CHECK(Get32(w, 4) == kGroupHandle);
            CHECK(Get32(w, 8) == writeId);
            CHECK(Get32(w, 12) == 0);
            CHECK(Get32(w, 16) == hSetpoint && (HRESULT)Get32(w, 20) == S_OK);
            CHECK(Get32(w, 24) == hLevel && (HRESULT)Get32(w, 28) == OPC_E_BADRIGHTS);
        }

        /* The written value comes back from the slave in the data stream. */
        pthread_mutex_lock(&first->signal.mutex);
        ok = WaitFor(&first->signal, AdviseSawSetpoint4321, first, kWaitMs);
        Delivery last = first->last;
        pthread_mutex_unlock(&first->signal.mutex);
        CHECK(ok);
        if (ok) {
            CheckValues(&last, 4321.0, "after the write");
        }

        /* An asynchronous read completes on the connection it names, with
         * its own transaction ID in the group header. */
        DWORD readId = 0;
        errors = NULL;
        CHECK_HR(IOPCAsyncIO_Read(async, c2, OPC_DS_DEVICE, 1, targets, &readId, &errors), S_OK);
        CoTaskMemFree(errors);
        CHECK(readId == 3);
        pthread_mutex_lock(&second->signal.mutex);
        awaitedTransaction = readId;
        ok = WaitFor(&second->signal, AdviseHasAwaitedCompletion, second, kWaitMs);
        Delivery completion = second->lastAsync;
        pthread_mutex_unlock(&second->signal.mutex);
        CHECK(ok);
        if (ok) {
            CHECK(completion.items[hSetpoint].seen);
            CHECK(completion.items[hSetpoint].vt == VT_R8);
            CHECK(completion.items[hSetpoint].number == 4321.0);
        }
        IOPCAsyncIO_Release(async);
    }

    CHECK_HR(IDataObject_DUnadvise(data, c1), S_OK);
    CHECK_HR(IDataObject_DUnadvise(data, c2), S_OK);
    CHECK_HR(IDataObject_DUnadvise(data, cw), S_OK);
}

/* Once the module has let go of everything: no stream broke its layout and
 * every sink is back to the one reference of its own. */
static void CheckSinksReleased(void)
{
    CHECK(atomic_load(&callbackSink.refs) == 1);
    AdviseSink *sinks[] = {&dataSink, &timeSink, &firstSink, &secondSink, &writeSink};
    for (size_t i = 0; i < sizeof sinks / sizeof sinks[0]; ++i) {
        pthread_mutex_lock(&sinks[i]->signal.mutex);
        int broken = sinks[i]->broken;
        pthread_mutex_unlock(&sinks[i]->signal.mutex);
        if (broken != 0 || atomic_load(&sinks[i]->refs) != 1) {
            fprintf(stderr, "advise sink %zu: %d broken streams, %ld references\n", i, broken,
                    (long)atomic_load(&sinks[i]->refs));
            atomic_fetch_add(&failures, 1);
        }
        SignalDestroy(&sinks[i]->signal);
    }
    SignalDestroy(&callbackSink.signal);
}

int main(int argc, char **argv)
{
    int start = StartClient(argc, argv);
    if (start != 0) {
        return start;
    }
    const char *modulePath = argv[1];
    OLECHAR *name = Wide("OPCSTMFORMATDATA");
    cfData = (CLIPFORMAT)RegisterClipboardFormatW(name);
    free(name);
    name = Wide("OPCSTMFORMATDATATIME");
    cfDataTime = (CLIPFORMAT)RegisterClipboardFormatW(name);
    free(name);
    name = Wide("OPCSTMFORMATWRITECOMPLETE");
    cfWriteComplete = (CLIPFORMAT)RegisterClipboardFormatW(name);
    free(name);
    CHECK(cfData != 0 && cfDataTime != 0 && cfWriteComplete != 0);
    CallbackSinkInit(&callbackSink);
    AdviseSinkInit(&dataSink, cfData);
    AdviseSinkInit(&timeSink, cfDataTime);
    AdviseSinkInit(&firstSink, cfData);
    AdviseSinkInit(&secondSink, cfDataTime);
    AdviseSinkInit(&writeSink, cfWriteComplete);

    IOPCServer *server = CreateServer();
    if (server == NULL) {
        return 1;
    }

    OPCHANDLE groupHandle = 0;
    DWORD revised = 0;
    IOPCItemMgt *items = NULL;
    CHECK_HR(IOPCServer_AddGroup(server, NULL, TRUE, 50, kGroupHandle, NULL, NULL, 0x409,
                                 &groupHandle, &revised, &IID_IOPCItemMgt, (LPUNKNOWN *)&items),
             S_OK);
    CHECK(revised == 50);
    if (items == NULL) {
        return 1;
    }

    OPCITEMDEF defs[kItems];
    memset(defs, 0, sizeof defs);
    for (int i = 0; i < kItems; ++i) {
        defs[i].szItemID = Wide(kItemIds[i]);
        defs[i].bActive = TRUE;
        defs[i].hClient = (OPCHANDLE)(i + 1);
        defs[i].vtRequestedDataType = VT_EMPTY;
    }
    defs[hSetpoint - 1].vtRequestedDataType = VT_R8;
    OPCITEMRESULT *results = NULL;
    HRESULT *errors = NULL;
    CHECK_HR(IOPCItemMgt_AddItems(items, kItems, defs, &results, &errors), S_OK);
    OPCHANDLE handles[kItems];
    memset(handles, 0, sizeof handles);
    if (results != NULL) {
        for (int i = 0; i < kItems; ++i) {
            handles[i] = results[i].hServer;
        }
    }
    CoTaskMemFree(results);
    CoTaskMemFree(errors);
    for (int i = 0; i < kItems; ++i) {
        free(defs[i].szItemID);
    }

    SubscribeByCallback(items);

    IDataObject *data = NULL;
    CHECK_HR(IOPCItemMgt_QueryInterface(items, &IID_IDataObject, (void **)&data), S_OK);
    if (data != NULL) {
        FORMATETC f = Format(cfData);
        CHECK_HR(IDataObject_QueryGetData(data, &f), S_OK);
        f.cfFormat = cfDataTime;
        CHECK_HR(IDataObject_QueryGetData(data, &f), S_OK);
        f.cfFormat = cfWriteComplete;
        CHECK_HR(IDataObject_QueryGetData(data, &f), DV_E_FORMATETC);

        SubscribeByAdvise(data, &dataSink, "OPCSTMFORMATDATA");
        SubscribeByAdvise(data, &timeSink, "OPCSTMFORMATDATATIME");
        CompleteByStreams(items, data, handles);
        IDataObject_Release(data);
    }

    IOPCItemMgt_Release(items);
    CHECK_HR(IOPCServer_RemoveGroup(server, groupHandle, FALSE), S_OK);
    IOPCServer_Release(server);

    CHECK_HR(CanUnloadSoon(modulePath), S_OK);
    CheckSinksReleased();
    CoFreeUnusedLibraries();
    void *stillLoaded = dlopen(modulePath, RTLD_NOW | RTLD_NOLOAD);
    CHECK(stillLoaded == NULL);
    if (stillLoaded != NULL) {
        dlclose(stillLoaded);
    }
    CoUninitialize();
    if (atomic_load(&failures) == 0) {
        printf("subscriber: all checks passed\n");
    }
    return atomic_load(&failures) == 0 ? 0 : 1;
}
