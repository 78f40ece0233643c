/*
 * The standard COM and OLE interfaces that the module implements or calls:
 * IUnknown and the class factory, the enumerators, the data-transfer
 * interfaces (IDataObject, IAdviseSink, IDataAdviseHolder) with FORMATETC,
 * STGMEDIUM and STATDATA, and the connection points.
 *
 * On Windows the system headers declare all of this and this header adds
 * nothing of its own. Elsewhere these are our declarations: the published
 * method order and identifiers, the Win64 structure layouts on 64-bit hosts.
 * Interfaces that only appear as parameter types (IMoniker, IStream,
 * IStorage) are opaque. The header is valid C and C++; C clients call
 * through the IFoo_Method(This, ...) macros.
 */
#ifndef QUENLOR_COMMON_OLE_INTERFACES_H
#define QUENLOR_COMMON_OLE_INTERFACES_H

#include <stddef.h>

#include "common/com_types.h"

#ifdef _WIN32

#include <objidl.h>
#include <ocidl.h>
#include <ole2.h>
#include <olectl.h> /* CONNECT_E_... */

#else /* POSIX */

QUENLOR_BEGIN_C

/* The identifiers; runtime/standard_iids.cpp defines them. */
EXTERN_C const GUID GUID_NULL;
#define IID_NULL GUID_NULL
#define CLSID_NULL GUID_NULL
EXTERN_C const IID IID_IUnknown;
EXTERN_C const IID IID_IClassFactory;
EXTERN_C const IID IID_IEnumUnknown;
EXTERN_C const IID IID_IEnumString;
EXTERN_C const IID IID_IEnumFORMATETC;
EXTERN_C const IID IID_IEnumSTATDATA;
EXTERN_C const IID IID_IAdviseSink;
EXTERN_C const IID IID_IDataObject;
EXTERN_C const IID IID_IDataAdviseHolder;
EXTERN_C const IID IID_IConnectionPointContainer;
EXTERN_C const IID IID_IConnectionPoint;
EXTERN_C const IID IID_IEnumConnectionPoints;
EXTERN_C const IID IID_IEnumConnections;

/* Opaque: named by the interfaces below, never called by the system. */
typedef interface IMoniker IMoniker;
typedef interface IStream IStream;
typedef interface IStorage IStorage;
typedef interface IClassFactory IClassFactory;
typedef interface IEnumUnknown IEnumUnknown;
typedef interface IEnumString IEnumString;
typedef interface IEnumFORMATETC IEnumFORMATETC;
typedef interface IEnumSTATDATA IEnumSTATDATA;
typedef interface IAdviseSink IAdviseSink;
typedef interface IDataObject IDataObject;
typedef interface IDataAdviseHolder IDataAdviseHolder;
typedef interface IConnectionPointContainer IConnectionPointContainer;
typedef interface IConnectionPoint IConnectionPoint;
typedef interface IEnumConnectionPoints IEnumConnectionPoints;
typedef interface IEnumConnections IEnumConnections;

typedef struct HBITMAP__ *HBITMAP;
typedef struct HENHMETAFILE__ *HENHMETAFILE;
typedef void *HMETAFILEPICT;

/* Data transfer structures and constants */
typedef struct tagDVTARGETDEVICE {
    DWORD tdSize;
    WORD tdDriverNameOffset;
    WORD tdDeviceNameOffset;
    WORD tdPortNameOffset;
    WORD tdExtDevmodeOffset;
    BYTE tdData[1];
} DVTARGETDEVICE;

typedef struct tagFORMATETC {
    CLIPFORMAT cfFormat;
    DVTARGETDEVICE *ptd;
    DWORD dwAspect;
    LONG lindex;
    DWORD tymed;
} FORMATETC, *LPFORMATETC;

typedef enum tagTYMED {
    TYMED_HGLOBAL = 1,
    TYMED_FILE = 2,
    TYMED_ISTREAM = 4,
    TYMED_ISTORAGE = 8,
    TYMED_GDI = 16,
    TYMED_MFPICT = 32,
    TYMED_ENHMF = 64,
    TYMED_NULL = 0
} TYMED;

typedef enum tagDVASPECT {
    DVASPECT_CONTENT = 1,
    DVASPECT_THUMBNAIL = 2,
    DVASPECT_ICON = 4,
    DVASPECT_DOCPRINT = 8
} DVASPECT;

typedef enum tagADVF {
    ADVF_NODATA = 1,
    ADVF_PRIMEFIRST = 2,
    ADVF_ONLYONCE = 4,
    ADVF_DATAONSTOP = 64,
    ADVFCACHE_NOHANDLER = 8,
    ADVFCACHE_FORCEBUILTIN = 16,
    ADVFCACHE_ONSAVE = 32
} ADVF;

typedef enum tagDATADIR { DATADIR_GET = 1, DATADIR_SET = 2 } DATADIR;

typedef struct tagSTGMEDIUM {
    DWORD tymed;
    union {
        HBITMAP hBitmap;
        HMETAFILEPICT hMetaFilePict;
        HENHMETAFILE hEnhMetaFile;
        HGLOBAL hGlobal;
        LPOLESTR lpszFileName;
        IStream *pstm;
        IStorage *pstg;
    };
    IUnknown *pUnkForRelease;
} STGMEDIUM, *LPSTGMEDIUM;
typedef STGMEDIUM uSTGMEDIUM;

typedef struct tagSTATDATA {
    FORMATETC formatetc;
    DWORD advf;
    IAdviseSink *pAdvSink;
    DWORD dwConnection;
} STATDATA, *LPSTATDATA;

typedef struct tagCONNECTDATA {
    IUnknown *pUnk;
    DWORD dwCookie;
} CONNECTDATA, *PCONNECTDATA, *LPCONNECTDATA;

/* Frees the data a STGMEDIUM holds: through pUnkForRelease when it is set,
 * otherwise by its medium (GlobalFree for TYMED_HGLOBAL, Release for
 * streams and storages, CoTaskMemFree for a file name). */
WINOLEAPI_(void) ReleaseStgMedium(LPSTGMEDIUM pmedium);

/* clang-format off */
/* IUnknown {00000000-0000-0000-C000-000000000046} */
#undef INTERFACE
#define INTERFACE IUnknown
DECLARE_INTERFACE(IUnknown)
{
    STDMETHOD(QueryInterface)(THIS_ REFIID riid, void **ppvObject) PURE;
    STDMETHOD_(ULONG, AddRef)(THIS) PURE;
    STDMETHOD_(ULONG, Release)(THIS) PURE;
};
#undef INTERFACE

/* IClassFactory {00000001-0000-0000-C000-000000000046} */
#define INTERFACE IClassFactory
DECLARE_INTERFACE_(IClassFactory, IUnknown)
{
    STDMETHOD(QueryInterface)(THIS_ REFIID riid, void **ppvObject) PURE;
    STDMETHOD_(ULONG, AddRef)(THIS) PURE;
    STDMETHOD_(ULONG, Release)(THIS) PURE;
    STDMETHOD(CreateInstance)(THIS_ IUnknown *pUnkOuter, REFIID riid, void **ppvObject) PURE;
    STDMETHOD(LockServer)(THIS_ BOOL fLock) PURE;
};
#undef INTERFACE

/* IEnumUnknown {00000100-0000-0000-C000-000000000046} */
#define INTERFACE IEnumUnknown
DECLARE_INTERFACE_(IEnumUnknown, IUnknown)
{
    STDMETHOD(QueryInterface)(THIS_ REFIID riid, void **ppvObject) PURE;
    STDMETHOD_(ULONG, AddRef)(THIS) PURE;
    STDMETHOD_(ULONG, Release)(THIS) PURE;
    STDMETHOD(Next)(THIS_ ULONG celt, IUnknown **rgelt, ULONG *pceltFetched) PURE;
    STDMETHOD(Skip)(THIS_ ULONG celt) PURE;
    STDMETHOD(Reset)(THIS) PURE;
    STDMETHOD(Clone)(THIS_ IEnumUnknown **ppenum) PURE;
};
#undef INTERFACE

/* IEnumString {00000101-0000-0000-C000-000000000046} */
#define INTERFACE IEnumString
DECLARE_INTERFACE_(IEnumString, IUnknown)
{
    STDMETHOD(QueryInterface)(THIS_ REFIID riid, void **ppvObject) PURE;
    STDMETHOD_(ULONG, AddRef)(THIS) PURE;
    STDMETHOD_(ULONG, Release)(THIS) PURE;
    STDMETHOD(Next)(THIS_ ULONG celt, LPOLESTR *rgelt, ULONG *pceltFetched) PURE;
    STDMETHOD(Skip)(THIS_ ULONG celt) PURE;
    STDMETHOD(Reset)(THIS) PURE;
    STDMETHOD(Clone)(THIS_ IEnumString **ppenum) PURE;
};
#undef INTERFACE

/* IEnumFORMATETC {00000103-0000-0000-C000-000000000046} */
#define INTERFACE IEnumFORMATETC
DECLARE_INTERFACE_(IEnumFORMATETC, IUnknown)
{
    STDMETHOD(QueryInterface)(THIS_ REFIID riid, void **ppvObject) PURE;
    STDMETHOD_(ULONG, AddRef)(THIS) PURE;
    STDMETHOD_(ULONG, Release)(THIS) PURE;
    STDMETHOD(Next)(THIS_ ULONG celt, FORMATETC *rgelt, ULONG *pceltFetched) PURE;
    STDMETHOD(Skip)(THIS_ ULONG celt) PURE;
    STDMETHOD(Reset)(THIS) PURE;
    STDMETHOD(Clone)(THIS_ IEnumFORMATETC **ppenum) PURE;
};
#undef INTERFACE

/* IEnumSTATDATA {00000105-0000-0000-C000-000000000046} */
#define INTERFACE IEnumSTATDATA
DECLARE_INTERFACE_(IEnumSTATDATA, IUnknown)
{
    STDMETHOD(QueryInterface)(THIS_ REFIID riid, void **ppvObject) PURE;
    STDMETHOD_(ULONG, AddRef)(THIS) PURE;
    STDMETHOD_(ULONG, Release)(THIS) PURE;
    STDMETHOD(Next)(THIS_ ULONG celt, STATDATA *rgelt, ULONG *pceltFetched) PURE;
    STDMETHOD(Skip)(THIS_ ULONG celt) PURE;
    STDMETHOD(Reset)(THIS) PURE;
    STDMETHOD(Clone)(THIS_ IEnumSTATDATA **ppenum) PURE;
};
#undef INTERFACE

/* IAdviseSink {0000010F-0000-0000-C000-000000000046}. The notifications are
 * one-way: they return nothing, so a sink's failure never reaches the source. */
#define INTERFACE IAdviseSink
DECLARE_INTERFACE_(IAdviseSink, IUnknown)
{
    STDMETHOD(QueryInterface)(THIS_ REFIID riid, void **ppvObject) PURE;
    STDMETHOD_(ULONG, AddRef)(THIS) PURE;
    STDMETHOD_(ULONG, Release)(THIS) PURE;
    STDMETHOD_(void, OnDataChange)(THIS_ FORMATETC *pFormatetc, STGMEDIUM *pStgmed) PURE;
    STDMETHOD_(void, OnViewChange)(THIS_ DWORD dwAspect, LONG lindex) PURE;
    STDMETHOD_(void, OnRename)(THIS_ IMoniker *pmk) PURE;
    STDMETHOD_(void, OnSave)(THIS) PURE;
    STDMETHOD_(void, OnClose)(THIS) PURE;
};
#undef INTERFACE

/* IDataObject {0000010E-0000-0000-C000-000000000046} */
#define INTERFACE IDataObject
DECLARE_INTERFACE_(IDataObject, IUnknown)
{
    STDMETHOD(QueryInterface)(THIS_ REFIID riid, void **ppvObject) PURE;
    STDMETHOD_(ULONG, AddRef)(THIS) PURE;
    STDMETHOD_(ULONG, Release)(THIS) PURE;
    STDMETHOD(GetData)(THIS_ FORMATETC *pformatetcIn, STGMEDIUM *pmedium) PURE;
    STDMETHOD(GetDataHere)(THIS_ FORMATETC *pformatetc, STGMEDIUM *pmedium) PURE;
    STDMETHOD(QueryGetData)(THIS_ FORMATETC *pformatetc) PURE;
    STDMETHOD(GetCanonicalFormatEtc)(THIS_ FORMATETC *pformatectIn, FORMATETC *pformatetcOut) PURE;
    STDMETHOD(SetData)(THIS_ FORMATETC *pformatetc, STGMEDIUM *pmedium, BOOL fRelease) PURE;
    STDMETHOD(EnumFormatEtc)(THIS_ DWORD dwDirection, IEnumFORMATETC **ppenumFormatEtc) PURE;
    STDMETHOD(DAdvise)(THIS_ FORMATETC *pformatetc, DWORD advf, IAdviseSink *pAdvSink,
                       DWORD *pdwConnection) PURE;
    STDMETHOD(DUnadvise)(THIS_ DWORD dwConnection) PURE;
    STDMETHOD(EnumDAdvise)(THIS_ IEnumSTATDATA **ppenumAdvise) PURE;
};
#undef INTERFACE

/* IDataAdviseHolder {00000110-0000-0000-C000-000000000046} */
#define INTERFACE IDataAdviseHolder
DECLARE_INTERFACE_(IDataAdviseHolder, IUnknown)
{
    STDMETHOD(QueryInterface)(THIS_ REFIID riid, void **ppvObject) PURE;
    STDMETHOD_(ULONG, AddRef)(THIS) PURE;
    STDMETHOD_(ULONG, Release)(THIS) PURE;
    STDMETHOD(Advise)(THIS_ IDataObject *pDataObject, FORMATETC *pFetc, DWORD advf,
                      IAdviseSink *pAdvise, DWORD *pdwConnection) PURE;
    STDMETHOD(Unadvise)(THIS_ DWORD dwConnection) PURE;
    STDMETHOD(EnumAdvise)(THIS_ IEnumSTATDATA **ppenumAdvise) PURE;
    STDMETHOD(SendOnDataChange)(THIS_ IDataObject *pDataObject, DWORD dwReserved, DWORD advf) PURE;
};
#undef INTERFACE

/* IConnectionPointContainer {B196B284-BAB4-101A-B69C-00AA00341D07} */
#define INTERFACE IConnectionPointContainer
DECLARE_INTERFACE_(IConnectionPointContainer, IUnknown)
{
    STDMETHOD(QueryInterface)(THIS_ REFIID riid, void **ppvObject) PURE;
    STDMETHOD_(ULONG, AddRef)(THIS) PURE;
    STDMETHOD_(ULONG, Release)(THIS) PURE;
    STDMETHOD(EnumConnectionPoints)(THIS_ IEnumConnectionPoints **ppEnum) PURE;
    STDMETHOD(FindConnectionPoint)(THIS_ REFIID riid, IConnectionPoint **ppCP) PURE;
};
#undef INTERFACE

/* IConnectionPoint {B196B286-BAB4-101A-B69C-00AA00341D07} */
#define INTERFACE IConnectionPoint
DECLARE_INTERFACE_(IConnectionPoint, IUnknown)
{
    STDMETHOD(QueryInterface)(THIS_ REFIID riid, void **ppvObject) PURE;
    STDMETHOD_(ULONG, AddRef)(THIS) PURE;
    STDMETHOD_(ULONG, Release)(THIS) PURE;
    STDMETHOD(GetConnectionInterface)(THIS_ IID *pIID) PURE;
    STDMETHOD(GetConnectionPointContainer)(THIS_ IConnectionPointContainer **ppCPC) PURE;
    STDMETHOD(Advise)(THIS_ IUnknown *pUnkSink, DWORD *pdwCookie) PURE;
    STDMETHOD(Unadvise)(THIS_ DWORD dwCookie) PURE;
    STDMETHOD(EnumConnections)(THIS_ IEnumConnections **ppEnum) PURE;
};
#undef INTERFACE

/* IEnumConnectionPoints {B196B285-BAB4-101A-B69C-00AA00341D07} */
#define INTERFACE IEnumConnectionPoints
DECLARE_INTERFACE_(IEnumConnectionPoints, IUnknown)
{
    STDMETHOD(QueryInterface)(THIS_ REFIID riid, void **ppvObject) PURE;
    STDMETHOD_(ULONG, AddRef)(THIS) PURE;
    STDMETHOD_(ULONG, Release)(THIS) PURE;
    STDMETHOD(Next)(THIS_ ULONG cConnections, IConnectionPoint **ppCP, ULONG *pcFetched) PURE;
    STDMETHOD(Skip)(THIS_ ULONG cConnections) PURE;
    STDMETHOD(Reset)(THIS) PURE;
    STDMETHOD(Clone)(THIS_ IEnumConnectionPoints **ppEnum) PURE;
};
#undef INTERFACE

/* IEnumConnections {B196B287-BAB4-101A-B69C-00AA00341D07} */
#define INTERFACE IEnumConnections
DECLARE_INTERFACE_(IEnumConnections, IUnknown)
{
    STDMETHOD(QueryInterface)(THIS_ REFIID riid, void **ppvObject) PURE;
    STDMETHOD_(ULONG, AddRef)(THIS) PURE;
    STDMETHOD_(ULONG, Release)(THIS) PURE;
    STDMETHOD(Next)(THIS_ ULONG cConnections, CONNECTDATA *rgcd, ULONG *pcFetched) PURE;
    STDMETHOD(Skip)(THIS_ ULONG cConnections) PURE;
    STDMETHOD(Reset)(THIS) PURE;
    STDMETHOD(Clone)(THIS_ IEnumConnections **ppEnum) PURE;
};
#undef INTERFACE
/* clang-format on */

typedef IClassFactory *LPCLASSFACTORY;
typedef IEnumUnknown *LPENUMUNKNOWN;
typedef IEnumString *LPENUMSTRING;
typedef IEnumFORMATETC *LPENUMFORMATETC;
typedef IEnumSTATDATA *LPENUMSTATDATA;
typedef IAdviseSink *LPADVISESINK;
typedef IDataObject *LPDATAOBJECT;
typedef IDataAdviseHolder *LPDATAADVISEHOLDER;
typedef IConnectionPointContainer *LPCONNECTIONPOINTCONTAINER;
typedef IConnectionPoint *LPCONNECTIONPOINT;
typedef IEnumConnectionPoints *LPENUMCONNECTIONPOINTS;
typedef IEnumConnections *LPENUMCONNECTIONS;
typedef IMoniker *LPMONIKER;
typedef IStream *LPSTREAM;
typedef IStorage *LPSTORAGE;

QUENLOR_END_C

/* C clients call through the table. */
#ifndef __cplusplus
#define IUnknown_QueryInterface(This, riid, ppvObject)                                             \
    (This)->lpVtbl->QueryInterface(This, riid, ppvObject)
#define IUnknown_AddRef(This) (This)->lpVtbl->AddRef(This)
#define IUnknown_Release(This) (This)->lpVtbl->Release(This)

#define IClassFactory_QueryInterface(This, riid, ppvObject)                                        \
    (This)->lpVtbl->QueryInterface(This, riid, ppvObject)
#define IClassFactory_AddRef(This) (This)->lpVtbl->AddRef(This)
#define IClassFactory_Release(This) (This)->lpVtbl->Release(This)
#define IClassFactory_CreateInstance(This, pUnkOuter, riid, ppvObject)                             \
    (This)->lpVtbl->CreateInstance(This, pUnkOuter, riid, ppvObject)
#define IClassFactory_LockServer(This, fLock) (This)->lpVtbl->LockServer(This, fLock)

#define IEnumUnknown_QueryInterface(This, riid, ppvObject)                                         \
    (This)->lpVtbl->QueryInterface(This, riid, ppvObject)
#define IEnumUnknown_AddRef(This) (This)->lpVtbl->AddRef(This)
#define IEnumUnknown_Release(This) (This)->lpVtbl->Release(This)
#define IEnumUnknown_Next(This, celt, rgelt, pceltFetched)                                         \
    (This)->lpVtbl->Next(This, celt, rgelt, pceltFetched)
#define IEnumUnknown_Skip(This, celt) (This)->lpVtbl->Skip(This, celt)
#define IEnumUnknown_Reset(This) (This)->lpVtbl->Reset(This)
#define IEnumUnknown_Clone(This, ppenum) (This)->lpVtbl->Clone(This, ppenum)

#define IEnumString_QueryInterface(This, riid, ppvObject)                                          \
    (This)->lpVtbl->QueryInterface(This, riid, ppvObject)
#define IEnumString_AddRef(This) (This)->lpVtbl->AddRef(This)
#define IEnumString_Release(This) (This)->lpVtbl->Release(This)
#define IEnumString_Next(This, celt, rgelt, pceltFetched)                                          \
    (This)->lpVtbl->Next(This, celt, rgelt, pceltFetched)
#define IEnumString_Skip(This, celt) (This)->lpVtbl->Skip(This, celt)
#define IEnumString_Reset(This) (This)->lpVtbl->Reset(This)
#define IEnumString_Clone(This, ppenum) (This)->lpVtbl->Clone(This, ppenum)

#define IEnumFORMATETC_QueryInterface(This, riid, ppvObject)                                       \
    (This)->lpVtbl->QueryInterface(This, riid, ppvObject)
#define IEnumFORMATETC_AddRef(This) (This)->lpVtbl->AddRef(This)
#define IEnumFORMATETC_Release(This) (This)->lpVtbl->Release(This)
#define IEnumFORMATETC_Next(This, celt, rgelt, pceltFetched)                                       \
    (This)->lpVtbl->Next(This, celt, rgelt, pceltFetched)
#define IEnumFORMATETC_Skip(This, celt) (This)->lpVtbl->Skip(This, celt)
#define IEnumFORMATETC_Reset(This) (This)->lpVtbl->Reset(This)
#define IEnumFORMATETC_Clone(This, ppenum) (This)->lpVtbl->Clone(This, ppenum)

#define IEnumSTATDATA_QueryInterface(This, riid, ppvObject)                                        \
    (This)->lpVtbl->QueryInterface(This, riid, ppvObject)
#define IEnumSTATDATA_AddRef(This) (This)->lpVtbl->AddRef(This)
#define IEnumSTATDATA_Release(This) (This)->lpVtbl->Release(This)
#define IEnumSTATDATA_Next(This, celt, rgelt, pceltFetched)                                        \
    (This)->lpVtbl->Next(This, celt, rgelt, pceltFetched)
#define IEnumSTATDATA_Skip(This, celt) (This)->lpVtbl->Skip(This, celt)
#define IEnumSTATDATA_Reset(This) (This)->lpVtbl->Reset(This)
#define IEnumSTATDATA_Clone(This, ppenum) (This)->lpVtbl->Clone(This, ppenum)

#define IAdviseSink_QueryInterface(This, riid, ppvObject)                                          \
    (This)->lpVtbl->QueryInterface(This, riid, ppvObject)
#define IAdviseSink_AddRef(This) (This)->lpVtbl->AddRef(This)
#define IAdviseSink_Release(This) (This)->lpVtbl->Release(This)
#define IAdviseSink_OnDataChange(This, pFormatetc, pStgmed)                                        \
    (This)->lpVtbl->OnDataChange(This, pFormatetc, pStgmed)
#define IAdviseSink_OnViewChange(This, dwAspect, lindex)                                           \
    (This)->lpVtbl->OnViewChange(This, dwAspect, lindex)
#define IAdviseSink_OnRename(This, pmk) (This)->lpVtbl->OnRename(This, pmk)
#define IAdviseSink_OnSave(This) (This)->lpVtbl->OnSave(This)
#define IAdviseSink_OnClose(This) (This)->lpVtbl->OnClose(This)

#define IDataObject_QueryInterface(This, riid, ppvObject)                                          \
    (This)->lpVtbl->QueryInterface(This, riid, ppvObject)
#define IDataObject_AddRef(This) (This)->lpVtbl->AddRef(This)
#define IDataObject_Release(This) (This)->lpVtbl->Release(This)
#define IDataObject_GetData(This, pformatetcIn, pmedium)                                           \
    (This)->lpVtbl->GetData(This, pformatetcIn, pmedium)
#define IDataObject_GetDataHere(This, pformatetc, pmedium)                                         \
    (This)->lpVtbl->GetDataHere(This, pformatetc, pmedium)
#define IDataObject_QueryGetData(This, pformatetc) (This)->lpVtbl->QueryGetData(This, pformatetc)
#define IDataObject_GetCanonicalFormatEtc(This, pformatectIn, pformatetcOut)                       \
    (This)->lpVtbl->GetCanonicalFormatEtc(This, pformatectIn, pformatetcOut)
#define IDataObject_SetData(This, pformatetc, pmedium, fRelease)                                   \
    (This)->lpVtbl->SetData(This, pformatetc, pmedium, fRelease)
#define IDataObject_EnumFormatEtc(This, dwDirection, ppenumFormatEtc)                              \
    (This)->lpVtbl->EnumFormatEtc(This, dwDirection, ppenumFormatEtc)
#define IDataObject_DAdvise(This, pformatetc, advf, pAdvSink, pdwConnection)                       \
    (This)->lpVtbl->DAdvise(This, pformatetc, advf, pAdvSink, pdwConnection)
#define IDataObject_DUnadvise(This, dwConnection) (This)->lpVtbl->DUnadvise(This, dwConnection)
#define IDataObject_EnumDAdvise(This, ppenumAdvise) (This)->lpVtbl->EnumDAdvise(This, ppenumAdvise)

#define IDataAdviseHolder_QueryInterface(This, riid, ppvObject)                                    \
    (This)->lpVtbl->QueryInterface(This, riid, ppvObject)
#define IDataAdviseHolder_AddRef(This) (This)->lpVtbl->AddRef(This)
#define IDataAdviseHolder_Release(This) (This)->lpVtbl->Release(This)
#define IDataAdviseHolder_Advise(This, pDataObject, pFetc, advf, pAdvise, pdwConnection)           \
    (This)->lpVtbl->Advise(This, pDataObject, pFetc, advf, pAdvise, pdwConnection)
#define IDataAdviseHolder_Unadvise(This, dwConnection) (This)->lpVtbl->Unadvise(This, dwConnection)
#define IDataAdviseHolder_EnumAdvise(This, ppenumAdvise)                                           \
    (This)->lpVtbl->EnumAdvise(This, ppenumAdvise)
#define IDataAdviseHolder_SendOnDataChange(This, pDataObject, dwReserved, advf)                    \
    (This)->lpVtbl->SendOnDataChange(This, pDataObject, dwReserved, advf)

#define IConnectionPointContainer_QueryInterface(This, riid, ppvObject)                            \
    (This)->lpVtbl->QueryInterface(This, riid, ppvObject)
#define IConnectionPointContainer_AddRef(This) (This)->lpVtbl->AddRef(This)
#define IConnectionPointContainer_Release(This) (This)->lpVtbl->Release(This)
#define IConnectionPointContainer_EnumConnectionPoints(This, ppEnum)                               \
    (This)->lpVtbl->EnumConnectionPoints(This, ppEnum)
#define IConnectionPointContainer_FindConnectionPoint(This, riid, ppCP)                            \
    (This)->lpVtbl->FindConnectionPoint(This, riid, ppCP)

#define IConnectionPoint_QueryInterface(This, riid, ppvObject)                                     \
    (This)->lpVtbl->QueryInterface(This, riid, ppvObject)
#define IConnectionPoint_AddRef(This) (This)->lpVtbl->AddRef(This)
#define IConnectionPoint_Release(This) (This)->lpVtbl->Release(This)
#define IConnectionPoint_GetConnectionInterface(This, pIID)                                        \
    (This)->lpVtbl->GetConnectionInterface(This, pIID)
#define IConnectionPoint_GetConnectionPointContainer(This, ppCPC)                                  \
    (This)->lpVtbl->GetConnectionPointContainer(This, ppCPC)
#define IConnectionPoint_Advise(This, pUnkSink, pdwCookie)                                         \
    (This)->lpVtbl->Advise(This, pUnkSink, pdwCookie)
#define IConnectionPoint_Unadvise(This, dwCookie) (This)->lpVtbl->Unadvise(This, dwCookie)
#define IConnectionPoint_EnumConnections(This, ppEnum) (This)->lpVtbl->EnumConnections(This, ppEnum)

#define IEnumConnectionPoints_QueryInterface(This, riid, ppvObject)                                \
    (This)->lpVtbl->QueryInterface(This, riid, ppvObject)
#define IEnumConnectionPoints_AddRef(This) (This)->lpVtbl->AddRef(This)
#define IEnumConnectionPoints_Release(This) (This)->lpVtbl->Release(This)
#define IEnumConnectionPoints_Next(This, cConnections, ppCP, pcFetched)                            \
    (This)->lpVtbl->Next(This, cConnections, ppCP, pcFetched)
#define IEnumConnectionPoints_Skip(This, cConnections) (This)->lpVtbl->Skip(This, cConnections)
#define IEnumConnectionPoints_Reset(This) (This)->lpVtbl->Reset(This)
#define IEnumConnectionPoints_Clone(This, ppEnum) (This)->lpVtbl->Clone(This, ppEnum)

#define IEnumConnections_QueryInterface(This, riid, ppvObject)                                     \
    (This)->lpVtbl->QueryInterface(This, riid, ppvObject)
#define IEnumConnections_AddRef(This) (This)->lpVtbl->AddRef(This)
#define IEnumConnections_Release(This) (This)->lpVtbl->Release(This)
#define IEnumConnections_Next(This, cConnections, rgcd, pcFetched)                                 \
    (This)->lpVtbl->Next(This, cConnections, rgcd, pcFetched)
#define IEnumConnections_Skip(This, cConnections) (This)->lpVtbl->Skip(This, cConnections)
#define IEnumConnections_Reset(This) (This)->lpVtbl->Reset(This)
#define IEnumConnections_Clone(This, ppEnum) (This)->lpVtbl->Clone(This, ppEnum)
#endif /* !__cplusplus */

#endif /* _WIN32 */

/* The layouts that cross interfaces, checked against the system's own
 * declarations in the Windows build as well. */
#if defined(_WIN64) || defined(__LP64__)
QUENLOR_STATIC_ASSERT(sizeof(FORMATETC) == 32, "FORMATETC has the Win64 size");
QUENLOR_STATIC_ASSERT(offsetof(FORMATETC, ptd) == 8 && offsetof(FORMATETC, dwAspect) == 16 &&
                          offsetof(FORMATETC, lindex) == 20 && offsetof(FORMATETC, tymed) == 24,
                      "FORMATETC member offsets");
QUENLOR_STATIC_ASSERT(sizeof(STGMEDIUM) == 24, "STGMEDIUM has the Win64 size");
QUENLOR_STATIC_ASSERT(offsetof(STGMEDIUM, hGlobal) == 8 &&
                          offsetof(STGMEDIUM, pUnkForRelease) == 16,
                      "STGMEDIUM member offsets");
QUENLOR_STATIC_ASSERT(sizeof(STATDATA) == 56, "STATDATA has the Win64 size");
QUENLOR_STATIC_ASSERT(offsetof(STATDATA, advf) == 32 && offsetof(STATDATA, pAdvSink) == 40 &&
                          offsetof(STATDATA, dwConnection) == 48,
                      "STATDATA member offsets");
QUENLOR_STATIC_ASSERT(sizeof(CONNECTDATA) == 16 && offsetof(CONNECTDATA, dwCookie) == 8,
                      "CONNECTDATA has the Win64 layout");
#else /* 32-bit: 4-byte pointers */
QUENLOR_STATIC_ASSERT(sizeof(FORMATETC) == 20, "FORMATETC has the Win32 size");
QUENLOR_STATIC_ASSERT(offsetof(FORMATETC, ptd) == 4 && offsetof(FORMATETC, dwAspect) == 8 &&
                          offsetof(FORMATETC, lindex) == 12 && offsetof(FORMATETC, tymed) == 16,
                      "FORMATETC member offsets");
QUENLOR_STATIC_ASSERT(sizeof(STGMEDIUM) == 12, "STGMEDIUM has the Win32 size");
QUENLOR_STATIC_ASSERT(offsetof(STGMEDIUM, hGlobal) == 4 && offsetof(STGMEDIUM, pUnkForRelease) == 8,
                      "STGMEDIUM member offsets");
QUENLOR_STATIC_ASSERT(sizeof(STATDATA) == 32, "STATDATA has the Win32 size");
QUENLOR_STATIC_ASSERT(offsetof(STATDATA, advf) == 20 && offsetof(STATDATA, pAdvSink) == 24 &&
                          offsetof(STATDATA, dwConnection) == 28,
                      "STATDATA member offsets");
QUENLOR_STATIC_ASSERT(sizeof(CONNECTDATA) == 8 && offsetof(CONNECTDATA, dwCookie) == 4,
                      "CONNECTDATA has the Win32 layout");
#endif
QUENLOR_STATIC_ASSERT(sizeof(CLIPFORMAT) == 2, "CLIPFORMAT is a WORD");
QUENLOR_STATIC_ASSERT(offsetof(DVTARGETDEVICE, tdData) == 12, "DVTARGETDEVICE header is 12 bytes");

#endif /* QUENLOR_COMMON_OLE_INTERFACES_H */
