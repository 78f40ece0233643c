/*
 * Included before each generated file of QuenlorPS.dll: the proxy/stub's
 * own class identifier, the request for the registration entry points, and
 * the three IUnknown proxies of rpcrt4 that the generated tables name
 * (mingw-w64 declares them for C++ only).
 */
#ifndef QUENLOR_PS_PROXY_PRELUDE_H
#define QUENLOR_PS_PROXY_PRELUDE_H

#include <unknwn.h>

/* {9524FAEE-9467-4606-BD71-907CCFEED158}: not the identifier of any
 * interface, so that it never meets another proxy/stub of the same
 * interfaces. */
#define PROXY_CLSID_IS                                                                             \
    {                                                                                              \
        0x9524FAEE, 0x9467, 0x4606,                                                                \
        {                                                                                          \
            0xBD, 0x71, 0x90, 0x7C, 0xCF, 0xEE, 0xD1, 0x58                                         \
        }                                                                                          \
    }
#define REGISTER_PROXY_DLL

HRESULT STDMETHODCALLTYPE IUnknown_QueryInterface_Proxy(IUnknown *This, REFIID riid,
                                                        void **ppvObject);
ULONG STDMETHODCALLTYPE IUnknown_AddRef_Proxy(IUnknown *This);
ULONG STDMETHODCALLTYPE IUnknown_Release_Proxy(IUnknown *This);

#endif /* QUENLOR_PS_PROXY_PRELUDE_H */
