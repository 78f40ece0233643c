/* A client written in C: every C header of common/ compiles as C11, an
 * IOPCShutdown sink implemented in C with a static vtable answers through
 * the call macros, and the identifiers and runtime functions link from C.
 * Exits non-zero on any mismatch. */
#include <stdio.h>
#include <string.h>

#include "common/com_api.h"
#include "common/com_types.h"
#include "common/ole_interfaces.h"
#include "common/opc_common.h"
#include "common/opc_da.h"
#include "common/reg_api.h"

#include "tests/fixtures/c_checks.h"

typedef struct ShutdownSink {
    IOPCShutdown iface; /* first, so that the interface pointer is the object */
    ULONG refs;
    int requests;
    OLECHAR reason[32];
} ShutdownSink;

static HRESULT STDMETHODCALLTYPE SinkQueryInterface(IOPCShutdown *This, REFIID riid, void **ppv)
{
    if (ppv == NULL) {
        return E_POINTER;
    }
    *ppv = NULL;
    if (!IsEqualIID(riid, &IID_IUnknown) && !IsEqualIID(riid, &IID_IOPCShutdown)) {
        return E_NOINTERFACE;
    }
    *ppv = This;
    IOPCShutdown_AddRef(This);
    return S_OK;
}

static ULONG STDMETHODCALLTYPE SinkAddRef(IOPCShutdown *This)
{
    return ++((ShutdownSink *)This)->refs;
}

static ULONG STDMETHODCALLTYPE SinkRelease(IOPCShutdown *This)
{
    return --((ShutdownSink *)This)->refs;
}

static HRESULT STDMETHODCALLTYPE SinkShutdownRequest(IOPCShutdown *This, LPCWSTR szReason)
{
    ShutdownSink *sink = (ShutdownSink *)This;
    size_t n = 0;
    if (szReason == NULL) {
        return E_INVALIDARG;
    }
    while (szReason[n] != 0 && n + 1 < sizeof sink->reason / sizeof sink->reason[0]) {
        sink->reason[n] = szReason[n];
        ++n;
    }
    sink->reason[n] = 0;
    ++sink->requests;
    return S_OK;
}

static const IOPCShutdownVtbl kSinkVtbl = {SinkQueryInterface, SinkAddRef, SinkRelease,
                                           SinkShutdownRequest};

static int SameText(const OLECHAR *a, const OLECHAR *b)
{
    while (*a != 0 && *a == *b) {
        ++a;
        ++b;
    }
    return *a == *b;
}

static void CheckShutdownSink(void)
{
    ShutdownSink sink;
    IOPCShutdown *shutdown = &sink.iface;
    IUnknown *unknown = NULL;
    IOPCServer *server = (IOPCServer *)&sink; /* refusal must clear it */

    memset(&sink, 0, sizeof sink);
    sink.iface.lpVtbl = &kSinkVtbl;
    sink.refs = 1;

    CHECK(IOPCShutdown_QueryInterface(shutdown, &IID_IUnknown, (void **)&unknown) == S_OK);
    CHECK(unknown == (IUnknown *)shutdown);
    CHECK(sink.refs == 2);
    CHECK(IUnknown_Release(unknown) == 1);

    CHECK(IOPCShutdown_QueryInterface(shutdown, &IID_IOPCServer, (void **)&server) ==
          E_NOINTERFACE);
    CHECK(server == NULL);
    CHECK(IOPCShutdown_QueryInterface(shutdown, &IID_IOPCShutdown, NULL) == E_POINTER);

    CHECK(IOPCShutdown_ShutdownRequest(shutdown, OLESTR("Halting")) == S_OK);
    CHECK(IOPCShutdown_ShutdownRequest(shutdown, NULL) == E_INVALIDARG);
    CHECK(sink.requests == 1);
    CHECK(SameText(sink.reason, OLESTR("Halting")));

    CHECK(IOPCShutdown_AddRef(shutdown) == 2);
    CHECK(IOPCShutdown_Release(shutdown) == 1);
}

/* The identifiers link from C, and the runtime's formatting agrees with the
 * text that the standard publishes. */
static void CheckIdentifiers(void)
{
    OLECHAR text[39];
    CHECK(StringFromGUID2(&IID_IOPCShutdown, text, 39) == 39);
    CHECK(SameText(text, OLESTR("{F31DFDE1-07B6-11D2-B2D8-0060083BA1FB}")));
    CHECK(StringFromGUID2(&IID_IConnectionPointContainer, text, 39) == 39);
    CHECK(SameText(text, OLESTR("{B196B284-BAB4-101A-B69C-00AA00341D07}")));
    CHECK(!IsEqualIID(&IID_IOPCServer, &IID_IOPCItemMgt));
    CHECK(IsEqualIID(&IID_NULL, &GUID_NULL));
}

static void CheckTaskMemory(void)
{
    OPCITEMSTATE *state = (OPCITEMSTATE *)CoTaskMemAlloc(sizeof(OPCITEMSTATE));
    BSTR vendor = SysAllocString(OLESTR("Quenlor"));
    CHECK(state != NULL);
    CHECK(vendor != NULL && SysStringLen(vendor) == 7);
    if (state != NULL) {
        memset(state, 0, sizeof *state);
        state->wQuality = OPC_QUALITY_GOOD;
        V_VT(&state->vDataValue) = VT_BSTR;
        V_BSTR(&state->vDataValue) = vendor;
        CHECK((state->wQuality & OPC_QUALITY_MASK) == OPC_QUALITY_GOOD);
        CHECK(VariantClear(&state->vDataValue) == S_OK);
        CHECK(V_VT(&state->vDataValue) == VT_EMPTY);
        CoTaskMemFree(state);
    } else {
        SysFreeString(vendor);
    }
}

int main(void)
{
    CheckShutdownSink();
    CheckIdentifiers();
    CheckTaskMemory();
    if (failures != 0) {
        fprintf(stderr, "%d check(s) failed\n", failures);
        return 1;
    }
    return 0;
}
