/*
 * The custom interfaces of OPC Data Access 1.0A and 2.0: the server and
 * group interfaces that the module implements, the IOPCDataCallback sink it
 * calls, the records they exchange, the OPC 1.0 stream headers, and the
 * enumerations, qualities, result codes and property identifiers of the
 * standard.
 *
 * Method order, identifiers and values are the published ones; the records
 * have natural alignment, the Win64 layout on 64-bit hosts and the Win32
 * layout on 32-bit ones, checked below
 * on both platforms. Memory that a method hands out (arrays, strings, the
 * VARIANTs inside records) comes from the task allocator and belongs to the
 * caller. The header is valid C and C++; C clients call through the
 * IFoo_Method(This, ...) macros. common/opc_iids.c defines the identifiers.
 */
#ifndef QUENLOR_COMMON_OPC_DA_H
#define QUENLOR_COMMON_OPC_DA_H

#include <stddef.h>

#include "common/ole_interfaces.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef DWORD OPCHANDLE;

/* Interface and category identifiers */
EXTERN_C const IID IID_IOPCServer;
EXTERN_C const IID IID_IOPCServerPublicGroups;
EXTERN_C const IID IID_IOPCBrowseServerAddressSpace;
EXTERN_C const IID IID_IOPCGroupStateMgt;
EXTERN_C const IID IID_IOPCPublicGroupStateMgt;
EXTERN_C const IID IID_IOPCSyncIO;
EXTERN_C const IID IID_IOPCAsyncIO;
EXTERN_C const IID IID_IOPCItemMgt;
EXTERN_C const IID IID_IEnumOPCItemAttributes;
EXTERN_C const IID IID_IOPCDataCallback;
EXTERN_C const IID IID_IOPCAsyncIO2;
EXTERN_C const IID IID_IOPCItemProperties;
EXTERN_C const GUID CATID_OPCDAServer10;
EXTERN_C const GUID CATID_OPCDAServer20;

/* Enumerations */
typedef enum tagOPCDATASOURCE { OPC_DS_CACHE = 1, OPC_DS_DEVICE = 2 } OPCDATASOURCE;

typedef enum tagOPCBROWSETYPE { OPC_BRANCH = 1, OPC_LEAF = 2, OPC_FLAT = 3 } OPCBROWSETYPE;

/* The misspelling is the standard's own. */
typedef enum tagOPCNAMESPACETYPE { OPC_NS_HIERARCHIAL = 1, OPC_NS_FLAT = 2 } OPCNAMESPACETYPE;

typedef enum tagOPCBROWSEDIRECTION {
    OPC_BROWSE_UP = 1,
    OPC_BROWSE_DOWN = 2,
    OPC_BROWSE_TO = 3
} OPCBROWSEDIRECTION;

typedef enum tagOPCEUTYPE { OPC_NOENUM = 0, OPC_ANALOG = 1, OPC_ENUMERATED = 2 } OPCEUTYPE;

typedef enum tagOPCSERVERSTATE {
    OPC_STATUS_RUNNING = 1,
    OPC_STATUS_FAILED = 2,
    OPC_STATUS_NOCONFIG = 3,
    OPC_STATUS_SUSPENDED = 4,
    OPC_STATUS_TEST = 5
} OPCSERVERSTATE;

typedef enum tagOPCENUMSCOPE {
    OPC_ENUM_PRIVATE_CONNECTIONS = 1,
    OPC_ENUM_PUBLIC_CONNECTIONS = 2,
    OPC_ENUM_ALL_CONNECTIONS = 3,
    OPC_ENUM_PRIVATE = 4,
    OPC_ENUM_PUBLIC = 5,
    OPC_ENUM_ALL = 6
} OPCENUMSCOPE;

/* Access rights of an item */
#define OPC_READABLE 1
#define OPC_WRITEABLE 2

/* Quality word: quality (bits 7-6), substatus (5-2), limit (1-0). */
#define OPC_QUALITY_MASK 0xC0
#define OPC_STATUS_MASK 0xFC
#define OPC_LIMIT_MASK 0x03

#define OPC_QUALITY_BAD 0x00
#define OPC_QUALITY_UNCERTAIN 0x40
#define OPC_QUALITY_GOOD 0xC0

#define OPC_QUALITY_CONFIG_ERROR 0x04
#define OPC_QUALITY_NOT_CONNECTED 0x08
#define OPC_QUALITY_DEVICE_FAILURE 0x0C
#define OPC_QUALITY_SENSOR_FAILURE 0x10
#define OPC_QUALITY_LAST_KNOWN 0x14
#define OPC_QUALITY_COMM_FAILURE 0x18
#define OPC_QUALITY_OUT_OF_SERVICE 0x1C

#define OPC_QUALITY_LAST_USABLE 0x44
#define OPC_QUALITY_SENSOR_CAL 0x50
#define OPC_QUALITY_EGU_EXCEEDED 0x54
#define OPC_QUALITY_SUB_NORMAL 0x58

#define OPC_QUALITY_LOCAL_OVERRIDE 0xD8

#define OPC_LIMIT_OK 0x00
#define OPC_LIMIT_LOW 0x01
#define OPC_LIMIT_HIGH 0x02
#define OPC_LIMIT_CONST 0x03

/* Result codes (FACILITY_ITF) */
#define OPC_E_INVALIDHANDLE ((HRESULT)0xC0040001L)
#define OPC_E_BADTYPE ((HRESULT)0xC0040004L)
#define OPC_E_PUBLIC ((HRESULT)0xC0040005L)
#define OPC_E_BADRIGHTS ((HRESULT)0xC0040006L)
#define OPC_E_UNKNOWNITEMID ((HRESULT)0xC0040007L)
#define OPC_E_INVALIDITEMID ((HRESULT)0xC0040008L)
#define OPC_E_INVALIDFILTER ((HRESULT)0xC0040009L)
#define OPC_E_UNKNOWNPATH ((HRESULT)0xC004000AL)
#define OPC_E_RANGE ((HRESULT)0xC004000BL)
#define OPC_E_DUPLICATENAME ((HRESULT)0xC004000CL)
#define OPC_S_UNSUPPORTEDRATE ((HRESULT)0x0004000DL)
#define OPC_S_CLAMP ((HRESULT)0x0004000EL)
#define OPC_S_INUSE ((HRESULT)0x0004000FL)
#define OPC_E_INVALIDCONFIGFILE ((HRESULT)0xC0040010L)
#define OPC_E_NOTFOUND ((HRESULT)0xC0040011L)
#define OPC_E_INVALID_PID ((HRESULT)0xC0040203L)

/* Item property identifiers: the fixed set, then the recommended ones. */
#define OPC_PROP_CDT 1
#define OPC_PROP_VALUE 2
#define OPC_PROP_QUALITY 3
#define OPC_PROP_TIME 4
#define OPC_PROP_RIGHTS 5
#define OPC_PROP_SCANRATE 6
#define OPC_PROP_EUTYPE 7
#define OPC_PROP_EUINFO 8

#define OPC_PROP_UNIT 100
#define OPC_PROP_DESC 101
#define OPC_PROP_HIEU 102
#define OPC_PROP_LOEU 103
#define OPC_PROP_HIRANGE 104
#define OPC_PROP_LORANGE 105
#define OPC_PROP_CLOSE 106
#define OPC_PROP_OPEN 107
#define OPC_PROP_TIMEZONE 108

#define OPC_PROP_ALMSTAT 300
#define OPC_PROP_ALMHELP 301
#define OPC_PROP_ALMAREAS 302
#define OPC_PROP_ALMPRIMARYAREA 303
#define OPC_PROP_ALMCONDITION 304
#define OPC_PROP_ALMLIMIT 305
#define OPC_PROP_ALMDB 306
#define OPC_PROP_ALMHH 307
#define OPC_PROP_ALMH 308
#define OPC_PROP_ALML 309
#define OPC_PROP_ALMLL 310
#define OPC_PROP_ALMROC 311
#define OPC_PROP_ALMDEV 312

/* Records exchanged through the interfaces */
typedef struct tagOPCITEMDEF {
    LPWSTR szAccessPath;
    LPWSTR szItemID;
    BOOL bActive;
    OPCHANDLE hClient;
    DWORD dwBlobSize;
    BYTE *pBlob;
    VARTYPE vtRequestedDataType;
    WORD wReserved;
} OPCITEMDEF;

typedef struct tagOPCITEMRESULT {
    OPCHANDLE hServer;
    VARTYPE vtCanonicalDataType;
    WORD wReserved;
    DWORD dwAccessRights;
    DWORD dwBlobSize;
    BYTE *pBlob;
} OPCITEMRESULT;

typedef struct tagOPCITEMSTATE {
    OPCHANDLE hClient;
    FILETIME ftTimeStamp;
    WORD wQuality;
    WORD wReserved;
    VARIANT vDataValue;
} OPCITEMSTATE;

typedef struct tagOPCITEMATTRIBUTES {
    LPWSTR szAccessPath;
    LPWSTR szItemID;
    BOOL bActive;
    OPCHANDLE hClient;
    OPCHANDLE hServer;
    DWORD dwAccessRights;
    DWORD dwBlobSize;
    BYTE *pBlob;
    VARTYPE vtRequestedDataType;
    VARTYPE vtCanonicalDataType;
    OPCEUTYPE dwEUType;
    VARIANT vEUInfo;
} OPCITEMATTRIBUTES;

typedef struct tagOPCSERVERSTATUS {
    FILETIME ftStartTime;
    FILETIME ftCurrentTime;
    FILETIME ftLastUpdateTime;
    OPCSERVERSTATE dwServerState;
    DWORD dwGroupCount;
    DWORD dwBandWidth;
    WORD wMajorVersion;
    WORD wMinorVersion;
    WORD wBuildNumber;
    WORD wReserved;
    LPWSTR szVendorInfo;
} OPCSERVERSTATUS;

/* OPC 1.0 stream headers: the records at the front of the data and
 * write-complete streams carried in a TYMED_HGLOBAL medium. Item headers with
 * a timestamp (OPCITEMHEADER1) go with "OPCSTMFORMATDATATIME", those without
 * (OPCITEMHEADER2) with "OPCSTMFORMATDATA". */
typedef struct tagOPCGROUPHEADER {
    DWORD dwSize;
    DWORD dwItemCount;
    OPCHANDLE hClientGroup;
    DWORD dwTransactionID;
    HRESULT hrStatus;
} OPCGROUPHEADER;

typedef struct tagOPCITEMHEADER1 {
    OPCHANDLE hClient;
    DWORD dwValueOffset;
    WORD wQuality;
    WORD wReserved;
    FILETIME ftTimeStampItem;
} OPCITEMHEADER1;

typedef struct tagOPCITEMHEADER2 {
    OPCHANDLE hClient;
    DWORD dwValueOffset;
    WORD wQuality;
    WORD wReserved;
} OPCITEMHEADER2;

typedef struct tagOPCGROUPHEADERWRITE {
    DWORD dwItemCount;
    OPCHANDLE hClientGroup;
    DWORD dwTransactionID;
    HRESULT hrStatus;
} OPCGROUPHEADERWRITE;

typedef struct tagOPCITEMHEADERWRITE {
    OPCHANDLE hClient;
    HRESULT dwError;
} OPCITEMHEADERWRITE;

typedef interface IOPCServer IOPCServer;
typedef interface IOPCServerPublicGroups IOPCServerPublicGroups;
typedef interface IOPCBrowseServerAddressSpace IOPCBrowseServerAddressSpace;
typedef interface IOPCGroupStateMgt IOPCGroupStateMgt;
typedef interface IOPCPublicGroupStateMgt IOPCPublicGroupStateMgt;
typedef interface IOPCSyncIO IOPCSyncIO;
typedef interface IOPCAsyncIO IOPCAsyncIO;
typedef interface IOPCItemMgt IOPCItemMgt;
typedef interface IEnumOPCItemAttributes IEnumOPCItemAttributes;
typedef interface IOPCDataCallback IOPCDataCallback;
typedef interface IOPCAsyncIO2 IOPCAsyncIO2;
typedef interface IOPCItemProperties IOPCItemProperties;

/* clang-format off */
/* IOPCServer {39C13A4D-011E-11D0-9675-0020AFD8ADB3} */
#undef INTERFACE
#define INTERFACE IOPCServer
DECLARE_INTERFACE_(IOPCServer, IUnknown)
{
    STDMETHOD(QueryInterface)(THIS_ REFIID riid, void **ppvObject) PURE;
    STDMETHOD_(ULONG, AddRef)(THIS) PURE;
    STDMETHOD_(ULONG, Release)(THIS) PURE;
    STDMETHOD(AddGroup)(THIS_ LPCWSTR szName, BOOL bActive, DWORD dwRequestedUpdateRate,
                        OPCHANDLE hClientGroup, LONG *pTimeBias, FLOAT *pPercentDeadband,
                        DWORD dwLCID, OPCHANDLE *phServerGroup, DWORD *pRevisedUpdateRate,
                        REFIID riid, LPUNKNOWN *ppUnk) PURE;
    STDMETHOD(GetErrorString)(THIS_ HRESULT dwError, LCID dwLocale, LPWSTR *ppString) PURE;
    STDMETHOD(GetGroupByName)(THIS_ LPCWSTR szName, REFIID riid, LPUNKNOWN *ppUnk) PURE;
    STDMETHOD(GetStatus)(THIS_ OPCSERVERSTATUS **ppServerStatus) PURE;
    STDMETHOD(RemoveGroup)(THIS_ OPCHANDLE hServerGroup, BOOL bForce) PURE;
    STDMETHOD(CreateGroupEnumerator)(THIS_ OPCENUMSCOPE dwScope, REFIID riid,
                                     LPUNKNOWN *ppUnk) PURE;
};
#undef INTERFACE

/* IOPCServerPublicGroups {39C13A4E-011E-11D0-9675-0020AFD8ADB3} */
#define INTERFACE IOPCServerPublicGroups
DECLARE_INTERFACE_(IOPCServerPublicGroups, IUnknown)
{
    STDMETHOD(QueryInterface)(THIS_ REFIID riid, void **ppvObject) PURE;
    STDMETHOD_(ULONG, AddRef)(THIS) PURE;
    STDMETHOD_(ULONG, Release)(THIS) PURE;
    STDMETHOD(GetPublicGroupByName)(THIS_ LPCWSTR szName, REFIID riid, LPUNKNOWN *ppUnk) PURE;
    STDMETHOD(RemovePublicGroup)(THIS_ OPCHANDLE hServerGroup, BOOL bForce) PURE;
};
#undef INTERFACE

/* IOPCBrowseServerAddressSpace {39C13A4F-011E-11D0-9675-0020AFD8ADB3} */
#define INTERFACE IOPCBrowseServerAddressSpace
DECLARE_INTERFACE_(IOPCBrowseServerAddressSpace, IUnknown)
{
    STDMETHOD(QueryInterface)(THIS_ REFIID riid, void **ppvObject) PURE;
    STDMETHOD_(ULONG, AddRef)(THIS) PURE;
    STDMETHOD_(ULONG, Release)(THIS) PURE;
    STDMETHOD(QueryOrganization)(THIS_ OPCNAMESPACETYPE *pNameSpaceType) PURE;
    STDMETHOD(ChangeBrowsePosition)(THIS_ OPCBROWSEDIRECTION dwBrowseDirection,
                                    LPCWSTR szString) PURE;
    STDMETHOD(BrowseOPCItemIDs)(THIS_ OPCBROWSETYPE dwBrowseFilterType, LPCWSTR szFilterCriteria,
                                VARTYPE vtDataTypeFilter, DWORD dwAccessRightsFilter,
                                LPENUMSTRING *ppIEnumString) PURE;
    STDMETHOD(GetItemID)(THIS_ LPWSTR szItemDataID, LPWSTR *szItemID) PURE;
    STDMETHOD(BrowseAccessPaths)(THIS_ LPCWSTR szItemID, LPENUMSTRING *ppIEnumString) PURE;
};
#undef INTERFACE

/* IOPCGroupStateMgt {39C13A50-011E-11D0-9675-0020AFD8ADB3} */
#define INTERFACE IOPCGroupStateMgt
DECLARE_INTERFACE_(IOPCGroupStateMgt, IUnknown)
{
    STDMETHOD(QueryInterface)(THIS_ REFIID riid, void **ppvObject) PURE;
    STDMETHOD_(ULONG, AddRef)(THIS) PURE;
    STDMETHOD_(ULONG, Release)(THIS) PURE;
    STDMETHOD(GetState)(THIS_ DWORD *pUpdateRate, BOOL *pActive, LPWSTR *ppName, LONG *pTimeBias,
                        FLOAT *pPercentDeadband, DWORD *pLCID, OPCHANDLE *phClientGroup,
                        OPCHANDLE *phServerGroup) PURE;
    STDMETHOD(SetState)(THIS_ DWORD *pRequestedUpdateRate, DWORD *pRevisedUpdateRate, BOOL *pActive,
                        LONG *pTimeBias, FLOAT *pPercentDeadband, DWORD *pLCID,
                        OPCHANDLE *phClientGroup) PURE;
    STDMETHOD(SetName)(THIS_ LPCWSTR szName) PURE;
    STDMETHOD(CloneGroup)(THIS_ LPCWSTR szName, REFIID riid, LPUNKNOWN *ppUnk) PURE;
};
#undef INTERFACE

/* IOPCPublicGroupStateMgt {39C13A51-011E-11D0-9675-0020AFD8ADB3} */
#define INTERFACE IOPCPublicGroupStateMgt
DECLARE_INTERFACE_(IOPCPublicGroupStateMgt, IUnknown)
{
    STDMETHOD(QueryInterface)(THIS_ REFIID riid, void **ppvObject) PURE;
    STDMETHOD_(ULONG, AddRef)(THIS) PURE;
    STDMETHOD_(ULONG, Release)(THIS) PURE;
    STDMETHOD(GetState)(THIS_ BOOL *pPublic) PURE;
    STDMETHOD(MoveToPublic)(THIS) PURE;
};
#undef INTERFACE

/* IOPCSyncIO {39C13A52-011E-11D0-9675-0020AFD8ADB3} */
#define INTERFACE IOPCSyncIO
DECLARE_INTERFACE_(IOPCSyncIO, IUnknown)
{
    STDMETHOD(QueryInterface)(THIS_ REFIID riid, void **ppvObject) PURE;
    STDMETHOD_(ULONG, AddRef)(THIS) PURE;
    STDMETHOD_(ULONG, Release)(THIS) PURE;
    STDMETHOD(Read)(THIS_ OPCDATASOURCE dwSource, DWORD dwCount, OPCHANDLE *phServer,
                    OPCITEMSTATE **ppItemValues, HRESULT **ppErrors) PURE;
    STDMETHOD(Write)(THIS_ DWORD dwCount, OPCHANDLE *phServer, VARIANT *pItemValues,
                     HRESULT **ppErrors) PURE;
};
#undef INTERFACE

/* IOPCAsyncIO {39C13A53-011E-11D0-9675-0020AFD8ADB3}: the 1.0 way, completing
 * through the IDataObject advise connection that dwConnection names. */
#define INTERFACE IOPCAsyncIO
DECLARE_INTERFACE_(IOPCAsyncIO, IUnknown)
{
    STDMETHOD(QueryInterface)(THIS_ REFIID riid, void **ppvObject) PURE;
    STDMETHOD_(ULONG, AddRef)(THIS) PURE;
    STDMETHOD_(ULONG, Release)(THIS) PURE;
    STDMETHOD(Read)(THIS_ DWORD dwConnection, OPCDATASOURCE dwSource, DWORD dwCount,
                    OPCHANDLE *phServer, DWORD *pTransactionID, HRESULT **ppErrors) PURE;
    STDMETHOD(Write)(THIS_ DWORD dwConnection, DWORD dwCount, OPCHANDLE *phServer,
                     VARIANT *pItemValues, DWORD *pTransactionID, HRESULT **ppErrors) PURE;
    STDMETHOD(Refresh)(THIS_ DWORD dwConnection, OPCDATASOURCE dwSource,
                       DWORD *pTransactionID) PURE;
    STDMETHOD(Cancel)(THIS_ DWORD dwTransactionID) PURE;
};
#undef INTERFACE

/* IOPCItemMgt {39C13A54-011E-11D0-9675-0020AFD8ADB3} */
#define INTERFACE IOPCItemMgt
DECLARE_INTERFACE_(IOPCItemMgt, IUnknown)
{
    STDMETHOD(QueryInterface)(THIS_ REFIID riid, void **ppvObject) PURE;
    STDMETHOD_(ULONG, AddRef)(THIS) PURE;
    STDMETHOD_(ULONG, Release)(THIS) PURE;
    STDMETHOD(AddItems)(THIS_ DWORD dwCount, OPCITEMDEF *pItemArray, OPCITEMRESULT **ppAddResults,
                        HRESULT **ppErrors) PURE;
    STDMETHOD(ValidateItems)(THIS_ DWORD dwCount, OPCITEMDEF *pItemArray, BOOL bBlobUpdate,
                             OPCITEMRESULT **ppValidationResults, HRESULT **ppErrors) PURE;
    STDMETHOD(RemoveItems)(THIS_ DWORD dwCount, OPCHANDLE *phServer, HRESULT **ppErrors) PURE;
    STDMETHOD(SetActiveState)(THIS_ DWORD dwCount, OPCHANDLE *phServer, BOOL bActive,
                              HRESULT **ppErrors) PURE;
    STDMETHOD(SetClientHandles)(THIS_ DWORD dwCount, OPCHANDLE *phServer, OPCHANDLE *phClient,
                                HRESULT **ppErrors) PURE;
    STDMETHOD(SetDatatypes)(THIS_ DWORD dwCount, OPCHANDLE *phServer, VARTYPE *pRequestedDatatypes,
                            HRESULT **ppErrors) PURE;
    STDMETHOD(CreateEnumerator)(THIS_ REFIID riid, LPUNKNOWN *ppUnk) PURE;
};
#undef INTERFACE

/* IEnumOPCItemAttributes {39C13A55-011E-11D0-9675-0020AFD8ADB3}: Next hands
 * out one task-memory array of records. */
#define INTERFACE IEnumOPCItemAttributes
DECLARE_INTERFACE_(IEnumOPCItemAttributes, IUnknown)
{
    STDMETHOD(QueryInterface)(THIS_ REFIID riid, void **ppvObject) PURE;
    STDMETHOD_(ULONG, AddRef)(THIS) PURE;
    STDMETHOD_(ULONG, Release)(THIS) PURE;
    STDMETHOD(Next)(THIS_ ULONG celt, OPCITEMATTRIBUTES **ppItemArray, ULONG *pceltFetched) PURE;
    STDMETHOD(Skip)(THIS_ ULONG celt) PURE;
    STDMETHOD(Reset)(THIS) PURE;
    STDMETHOD(Clone)(THIS_ IEnumOPCItemAttributes **ppEnumItemAttributes) PURE;
};
#undef INTERFACE

/* IOPCDataCallback {39C13A70-011E-11D0-9675-0020AFD8ADB3}: the client's sink,
 * advised on the group's connection point. */
#define INTERFACE IOPCDataCallback
DECLARE_INTERFACE_(IOPCDataCallback, IUnknown)
{
    STDMETHOD(QueryInterface)(THIS_ REFIID riid, void **ppvObject) PURE;
    STDMETHOD_(ULONG, AddRef)(THIS) PURE;
    STDMETHOD_(ULONG, Release)(THIS) PURE;
    STDMETHOD(OnDataChange)(THIS_ DWORD dwTransid, OPCHANDLE hGroup, HRESULT hrMasterquality,
                            HRESULT hrMastererror, DWORD dwCount, OPCHANDLE *phClientItems,
                            VARIANT *pvValues, WORD *pwQualities, FILETIME *pftTimeStamps,
                            HRESULT *pErrors) PURE;
    STDMETHOD(OnReadComplete)(THIS_ DWORD dwTransid, OPCHANDLE hGroup, HRESULT hrMasterquality,
                              HRESULT hrMastererror, DWORD dwCount, OPCHANDLE *phClientItems,
                              VARIANT *pvValues, WORD *pwQualities, FILETIME *pftTimeStamps,
                              HRESULT *pErrors) PURE;
    STDMETHOD(OnWriteComplete)(THIS_ DWORD dwTransid, OPCHANDLE hGroup, HRESULT hrMastererr,
                               DWORD dwCount, OPCHANDLE *pClienthandles, HRESULT *pErrors) PURE;
    STDMETHOD(OnCancelComplete)(THIS_ DWORD dwTransid, OPCHANDLE hGroup) PURE;
};
#undef INTERFACE

/* IOPCAsyncIO2 {39C13A71-011E-11D0-9675-0020AFD8ADB3} */
#define INTERFACE IOPCAsyncIO2
DECLARE_INTERFACE_(IOPCAsyncIO2, IUnknown)
{
    STDMETHOD(QueryInterface)(THIS_ REFIID riid, void **ppvObject) PURE;
    STDMETHOD_(ULONG, AddRef)(THIS) PURE;
    STDMETHOD_(ULONG, Release)(THIS) PURE;
    STDMETHOD(Read)(THIS_ DWORD dwCount, OPCHANDLE *phServer, DWORD dwTransactionID,
                    DWORD *pdwCancelID, HRESULT **ppErrors) PURE;
    STDMETHOD(Write)(THIS_ DWORD dwCount, OPCHANDLE *phServer, VARIANT *pItemValues,
                     DWORD dwTransactionID, DWORD *pdwCancelID, HRESULT **ppErrors) PURE;
    STDMETHOD(Refresh2)(THIS_ OPCDATASOURCE dwSource, DWORD dwTransactionID,
                        DWORD *pdwCancelID) PURE;
    STDMETHOD(Cancel2)(THIS_ DWORD dwCancelID) PURE;
    STDMETHOD(SetEnable)(THIS_ BOOL bEnable) PURE;
    STDMETHOD(GetEnable)(THIS_ BOOL *pbEnable) PURE;
};
#undef INTERFACE

/* IOPCItemProperties {39C13A72-011E-11D0-9675-0020AFD8ADB3} */
#define INTERFACE IOPCItemProperties
DECLARE_INTERFACE_(IOPCItemProperties, IUnknown)
{
    STDMETHOD(QueryInterface)(THIS_ REFIID riid, void **ppvObject) PURE;
    STDMETHOD_(ULONG, AddRef)(THIS) PURE;
    STDMETHOD_(ULONG, Release)(THIS) PURE;
    STDMETHOD(QueryAvailableProperties)(THIS_ LPWSTR szItemID, DWORD *pdwCount,
                                        DWORD **ppPropertyIDs, LPWSTR **ppDescriptions,
                                        VARTYPE **ppvtDataTypes) PURE;
    STDMETHOD(GetItemProperties)(THIS_ LPWSTR szItemID, DWORD dwCount, DWORD *pdwPropertyIDs,
                                 VARIANT **ppvData, HRESULT **ppErrors) PURE;
    STDMETHOD(LookupItemIDs)(THIS_ LPWSTR szItemID, DWORD dwCount, DWORD *pdwPropertyIDs,
                             LPWSTR **ppszNewItemIDs, HRESULT **ppErrors) PURE;
};
#undef INTERFACE

#ifdef __cplusplus
}
#endif
/* clang-format on */

/* C clients call through the table. */
#ifndef __cplusplus
#define IOPCServer_QueryInterface(This, riid, ppvObject)                                           \
    (This)->lpVtbl->QueryInterface(This, riid, ppvObject)
#define IOPCServer_AddRef(This) (This)->lpVtbl->AddRef(This)
#define IOPCServer_Release(This) (This)->lpVtbl->Release(This)
#define IOPCServer_AddGroup(This, szName, bActive, dwRequestedUpdateRate, hClientGroup, pTimeBias, \
                            pPercentDeadband, dwLCID, phServerGroup, pRevisedUpdateRate, riid,     \
                            ppUnk)                                                                 \
    (This)->lpVtbl->AddGroup(This, szName, bActive, dwRequestedUpdateRate, hClientGroup,           \
                             pTimeBias, pPercentDeadband, dwLCID, phServerGroup,                   \
                             pRevisedUpdateRate, riid, ppUnk)
#define IOPCServer_GetErrorString(This, dwError, dwLocale, ppString)                               \
    (This)->lpVtbl->GetErrorString(This, dwError, dwLocale, ppString)
#define IOPCServer_GetGroupByName(This, szName, riid, ppUnk)                                       \
    (This)->lpVtbl->GetGroupByName(This, szName, riid, ppUnk)
#define IOPCServer_GetStatus(This, ppServerStatus) (This)->lpVtbl->GetStatus(This, ppServerStatus)
#define IOPCServer_RemoveGroup(This, hServerGroup, bForce)                                         \
    (This)->lpVtbl->RemoveGroup(This, hServerGroup, bForce)
#define IOPCServer_CreateGroupEnumerator(This, dwScope, riid, ppUnk)                               \
    (This)->lpVtbl->CreateGroupEnumerator(This, dwScope, riid, ppUnk)

#define IOPCServerPublicGroups_QueryInterface(This, riid, ppvObject)                               \
    (This)->lpVtbl->QueryInterface(This, riid, ppvObject)
#define IOPCServerPublicGroups_AddRef(This) (This)->lpVtbl->AddRef(This)
#define IOPCServerPublicGroups_Release(This) (This)->lpVtbl->Release(This)
#define IOPCServerPublicGroups_GetPublicGroupByName(This, szName, riid, ppUnk)                     \
    (This)->lpVtbl->GetPublicGroupByName(This, szName, riid, ppUnk)
#define IOPCServerPublicGroups_RemovePublicGroup(This, hServerGroup, bForce)                       \
    (This)->lpVtbl->RemovePublicGroup(This, hServerGroup, bForce)

#define IOPCBrowseServerAddressSpace_QueryInterface(This, riid, ppvObject)                         \
    (This)->lpVtbl->QueryInterface(This, riid, ppvObject)
#define IOPCBrowseServerAddressSpace_AddRef(This) (This)->lpVtbl->AddRef(This)
#define IOPCBrowseServerAddressSpace_Release(This) (This)->lpVtbl->Release(This)
#define IOPCBrowseServerAddressSpace_QueryOrganization(This, pNameSpaceType)                       \
    (This)->lpVtbl->QueryOrganization(This, pNameSpaceType)
#define IOPCBrowseServerAddressSpace_ChangeBrowsePosition(This, dwBrowseDirection, szString)       \
    (This)->lpVtbl->ChangeBrowsePosition(This, dwBrowseDirection, szString)
#define IOPCBrowseServerAddressSpace_BrowseOPCItemIDs(This, dwBrowseFilterType, szFilterCriteria,  \
                                                      vtDataTypeFilter, dwAccessRightsFilter,      \
                                                      ppIEnumString)                               \
    (This)->lpVtbl->BrowseOPCItemIDs(This, dwBrowseFilterType, szFilterCriteria, vtDataTypeFilter, \
                                     dwAccessRightsFilter, ppIEnumString)
#define IOPCBrowseServerAddressSpace_GetItemID(This, szItemDataID, szItemID)                       \
    (This)->lpVtbl->GetItemID(This, szItemDataID, szItemID)
#define IOPCBrowseServerAddressSpace_BrowseAccessPaths(This, szItemID, ppIEnumString)              \
    (This)->lpVtbl->BrowseAccessPaths(This, szItemID, ppIEnumString)

#define IOPCGroupStateMgt_QueryInterface(This, riid, ppvObject)                                    \
    (This)->lpVtbl->QueryInterface(This, riid, ppvObject)
#define IOPCGroupStateMgt_AddRef(This) (This)->lpVtbl->AddRef(This)
#define IOPCGroupStateMgt_Release(This) (This)->lpVtbl->Release(This)
#define IOPCGroupStateMgt_GetState(This, pUpdateRate, pActive, ppName, pTimeBias,                  \
                                   pPercentDeadband, pLCID, phClientGroup, phServerGroup)          \
    (This)->lpVtbl->GetState(This, pUpdateRate, pActive, ppName, pTimeBias, pPercentDeadband,      \
                             pLCID, phClientGroup, phServerGroup)
#define IOPCGroupStateMgt_SetState(This, pRequestedUpdateRate, pRevisedUpdateRate, pActive,        \
                                   pTimeBias, pPercentDeadband, pLCID, phClientGroup)              \
    (This)->lpVtbl->SetState(This, pRequestedUpdateRate, pRevisedUpdateRate, pActive, pTimeBias,   \
                             pPercentDeadband, pLCID, phClientGroup)
#define IOPCGroupStateMgt_SetName(This, szName) (This)->lpVtbl->SetName(This, szName)
#define IOPCGroupStateMgt_CloneGroup(This, szName, riid, ppUnk)                                    \
    (This)->lpVtbl->CloneGroup(This, szName, riid, ppUnk)

#define IOPCPublicGroupStateMgt_QueryInterface(This, riid, ppvObject)                              \
    (This)->lpVtbl->QueryInterface(This, riid, ppvObject)
#define IOPCPublicGroupStateMgt_AddRef(This) (This)->lpVtbl->AddRef(This)
#define IOPCPublicGroupStateMgt_Release(This) (This)->lpVtbl->Release(This)
#define IOPCPublicGroupStateMgt_GetState(This, pPublic) (This)->lpVtbl->GetState(This, pPublic)
#define IOPCPublicGroupStateMgt_MoveToPublic(This) (This)->lpVtbl->MoveToPublic(This)

#define IOPCSyncIO_QueryInterface(This, riid, ppvObject)                                           \
    (This)->lpVtbl->QueryInterface(This, riid, ppvObject)
#define IOPCSyncIO_AddRef(This) (This)->lpVtbl->AddRef(This)
#define IOPCSyncIO_Release(This) (This)->lpVtbl->Release(This)
#define IOPCSyncIO_Read(This, dwSource, dwCount, phServer, ppItemValues, ppErrors)                 \
    (This)->lpVtbl->Read(This, dwSource, dwCount, phServer, ppItemValues, ppErrors)
#define IOPCSyncIO_Write(This, dwCount, phServer, pItemValues, ppErrors)                           \
    (This)->lpVtbl->Write(This, dwCount, phServer, pItemValues, ppErrors)

#define IOPCAsyncIO_QueryInterface(This, riid, ppvObject)                                          \
    (This)->lpVtbl->QueryInterface(This, riid, ppvObject)
#define IOPCAsyncIO_AddRef(This) (This)->lpVtbl->AddRef(This)
#define IOPCAsyncIO_Release(This) (This)->lpVtbl->Release(This)
#define IOPCAsyncIO_Read(This, dwConnection, dwSource, dwCount, phServer, pTransactionID,          \
                         ppErrors)                                                                 \
    (This)->lpVtbl->Read(This, dwConnection, dwSource, dwCount, phServer, pTransactionID, ppErrors)
#define IOPCAsyncIO_Write(This, dwConnection, dwCount, phServer, pItemValues, pTransactionID,      \
                          ppErrors)                                                                \
    (This)->lpVtbl->Write(This, dwConnection, dwCount, phServer, pItemValues, pTransactionID,      \
                          ppErrors)
#define IOPCAsyncIO_Refresh(This, dwConnection, dwSource, pTransactionID)                          \
    (This)->lpVtbl->Refresh(This, dwConnection, dwSource, pTransactionID)
#define IOPCAsyncIO_Cancel(This, dwTransactionID) (This)->lpVtbl->Cancel(This, dwTransactionID)

#define IOPCItemMgt_QueryInterface(This, riid, ppvObject)                                          \
    (This)->lpVtbl->QueryInterface(This, riid, ppvObject)
#define IOPCItemMgt_AddRef(This) (This)->lpVtbl->AddRef(This)
#define IOPCItemMgt_Release(This) (This)->lpVtbl->Release(This)
#define IOPCItemMgt_AddItems(This, dwCount, pItemArray, ppAddResults, ppErrors)                    \
    (This)->lpVtbl->AddItems(This, dwCount, pItemArray, ppAddResults, ppErrors)
#define IOPCItemMgt_ValidateItems(This, dwCount, pItemArray, bBlobUpdate, ppValidationResults,     \
                                  ppErrors)                                                        \
    (This)->lpVtbl->ValidateItems(This, dwCount, pItemArray, bBlobUpdate, ppValidationResults,     \
                                  ppErrors)
#define IOPCItemMgt_RemoveItems(This, dwCount, phServer, ppErrors)                                 \
    (This)->lpVtbl->RemoveItems(This, dwCount, phServer, ppErrors)
#define IOPCItemMgt_SetActiveState(This, dwCount, phServer, bActive, ppErrors)                     \
    (This)->lpVtbl->SetActiveState(This, dwCount, phServer, bActive, ppErrors)
#define IOPCItemMgt_SetClientHandles(This, dwCount, phServer, phClient, ppErrors)                  \
    (This)->lpVtbl->SetClientHandles(This, dwCount, phServer, phClient, ppErrors)
#define IOPCItemMgt_SetDatatypes(This, dwCount, phServer, pRequestedDatatypes, ppErrors)           \
    (This)->lpVtbl->SetDatatypes(This, dwCount, phServer, pRequestedDatatypes, ppErrors)
#define IOPCItemMgt_CreateEnumerator(This, riid, ppUnk)                                            \
    (This)->lpVtbl->CreateEnumerator(This, riid, ppUnk)

#define IEnumOPCItemAttributes_QueryInterface(This, riid, ppvObject)                               \
    (This)->lpVtbl->QueryInterface(This, riid, ppvObject)
#define IEnumOPCItemAttributes_AddRef(This) (This)->lpVtbl->AddRef(This)
#define IEnumOPCItemAttributes_Release(This) (This)->lpVtbl->Release(This)
#define IEnumOPCItemAttributes_Next(This, celt, ppItemArray, pceltFetched)                         \
    (This)->lpVtbl->Next(This, celt, ppItemArray, pceltFetched)
#define IEnumOPCItemAttributes_Skip(This, celt) (This)->lpVtbl->Skip(This, celt)
#define IEnumOPCItemAttributes_Reset(This) (This)->lpVtbl->Reset(This)
#define IEnumOPCItemAttributes_Clone(This, ppEnumItemAttributes)                                   \
    (This)->lpVtbl->Clone(This, ppEnumItemAttributes)

#define IOPCDataCallback_QueryInterface(This, riid, ppvObject)                                     \
    (This)->lpVtbl->QueryInterface(This, riid, ppvObject)
#define IOPCDataCallback_AddRef(This) (This)->lpVtbl->AddRef(This)
#define IOPCDataCallback_Release(This) (This)->lpVtbl->Release(This)
#define IOPCDataCallback_OnDataChange(This, dwTransid, hGroup, hrMasterquality, hrMastererror,     \
                                      dwCount, phClientItems, pvValues, pwQualities,               \
                                      pftTimeStamps, pErrors)                                      \
    (This)->lpVtbl->OnDataChange(This, dwTransid, hGroup, hrMasterquality, hrMastererror, dwCount, \
                                 phClientItems, pvValues, pwQualities, pftTimeStamps, pErrors)
#define IOPCDataCallback_OnReadComplete(This, dwTransid, hGroup, hrMasterquality, hrMastererror,   \
                                        dwCount, phClientItems, pvValues, pwQualities,             \
                                        pftTimeStamps, pErrors)                                    \
    (This)->lpVtbl->OnReadComplete(This, dwTransid, hGroup, hrMasterquality, hrMastererror,        \
                                   dwCount, phClientItems, pvValues, pwQualities, pftTimeStamps,   \
                                   pErrors)
#define IOPCDataCallback_OnWriteComplete(This, dwTransid, hGroup, hrMastererr, dwCount,            \
                                         pClienthandles, pErrors)                                  \
    (This)->lpVtbl->OnWriteComplete(This, dwTransid, hGroup, hrMastererr, dwCount, pClienthandles, \
                                    pErrors)
#define IOPCDataCallback_OnCancelComplete(This, dwTransid, hGroup)                                 \
    (This)->lpVtbl->OnCancelComplete(This, dwTransid, hGroup)

#define IOPCAsyncIO2_QueryInterface(This, riid, ppvObject)                                         \
    (This)->lpVtbl->QueryInterface(This, riid, ppvObject)
#define IOPCAsyncIO2_AddRef(This) (This)->lpVtbl->AddRef(This)
#define IOPCAsyncIO2_Release(This) (This)->lpVtbl->Release(This)
#define IOPCAsyncIO2_Read(This, dwCount, phServer, dwTransactionID, pdwCancelID, ppErrors)         \
    (This)->lpVtbl->Read(This, dwCount, phServer, dwTransactionID, pdwCancelID, ppErrors)
#define IOPCAsyncIO2_Write(This, dwCount, phServer, pItemValues, dwTransactionID, pdwCancelID,     \
                           ppErrors)                                                               \
    (This)->lpVtbl->Write(This, dwCount, phServer, pItemValues, dwTransactionID, pdwCancelID,      \
                          ppErrors)
#define IOPCAsyncIO2_Refresh2(This, dwSource, dwTransactionID, pdwCancelID)                        \
    (This)->lpVtbl->Refresh2(This, dwSource, dwTransactionID, pdwCancelID)
#define IOPCAsyncIO2_Cancel2(This, dwCancelID) (This)->lpVtbl->Cancel2(This, dwCancelID)
#define IOPCAsyncIO2_SetEnable(This, bEnable) (This)->lpVtbl->SetEnable(This, bEnable)
#define IOPCAsyncIO2_GetEnable(This, pbEnable) (This)->lpVtbl->GetEnable(This, pbEnable)

#define IOPCItemProperties_QueryInterface(This, riid, ppvObject)                                   \
    (This)->lpVtbl->QueryInterface(This, riid, ppvObject)
#define IOPCItemProperties_AddRef(This) (This)->lpVtbl->AddRef(This)
#define IOPCItemProperties_Release(This) (This)->lpVtbl->Release(This)
#define IOPCItemProperties_QueryAvailableProperties(This, szItemID, pdwCount, ppPropertyIDs,       \
                                                    ppDescriptions, ppvtDataTypes)                 \
    (This)->lpVtbl->QueryAvailableProperties(This, szItemID, pdwCount, ppPropertyIDs,              \
                                             ppDescriptions, ppvtDataTypes)
#define IOPCItemProperties_GetItemProperties(This, szItemID, dwCount, pdwPropertyIDs, ppvData,     \
                                             ppErrors)                                             \
    (This)->lpVtbl->GetItemProperties(This, szItemID, dwCount, pdwPropertyIDs, ppvData, ppErrors)
#define IOPCItemProperties_LookupItemIDs(This, szItemID, dwCount, pdwPropertyIDs, ppszNewItemIDs,  \
                                         ppErrors)                                                 \
    (This)->lpVtbl->LookupItemIDs(This, szItemID, dwCount, pdwPropertyIDs, ppszNewItemIDs, ppErrors)
#endif /* !__cplusplus */

/* Layouts: natural alignment everywhere, Win64 sizes on 64-bit hosts and
 * Win32 sizes on 32-bit ones. */
QUENLOR_STATIC_ASSERT(sizeof(OPCHANDLE) == 4, "OPCHANDLE is a 32-bit value");
QUENLOR_STATIC_ASSERT(sizeof(OPCEUTYPE) == 4 && sizeof(OPCSERVERSTATE) == 4,
                      "enumerations in records are 32-bit");
QUENLOR_STATIC_ASSERT(sizeof(OPCGROUPHEADER) == 20, "OPCGROUPHEADER is 20 bytes");
QUENLOR_STATIC_ASSERT(sizeof(OPCITEMHEADER1) == 20 && offsetof(OPCITEMHEADER1, wQuality) == 8 &&
                          offsetof(OPCITEMHEADER1, ftTimeStampItem) == 12,
                      "OPCITEMHEADER1 is 20 bytes with the timestamp at 12");
QUENLOR_STATIC_ASSERT(sizeof(OPCITEMHEADER2) == 12, "OPCITEMHEADER2 is 12 bytes");
QUENLOR_STATIC_ASSERT(sizeof(OPCGROUPHEADERWRITE) == 16, "OPCGROUPHEADERWRITE is 16 bytes");
QUENLOR_STATIC_ASSERT(sizeof(OPCITEMHEADERWRITE) == 8, "OPCITEMHEADERWRITE is 8 bytes");
#if defined(_WIN64) || defined(__LP64__)
QUENLOR_STATIC_ASSERT(sizeof(OPCITEMDEF) == 48 && offsetof(OPCITEMDEF, bActive) == 16 &&
                          offsetof(OPCITEMDEF, pBlob) == 32 &&
                          offsetof(OPCITEMDEF, vtRequestedDataType) == 40,
                      "OPCITEMDEF has the Win64 layout");
QUENLOR_STATIC_ASSERT(sizeof(OPCITEMRESULT) == 24 && offsetof(OPCITEMRESULT, dwAccessRights) == 8 &&
                          offsetof(OPCITEMRESULT, pBlob) == 16,
                      "OPCITEMRESULT has the Win64 layout");
QUENLOR_STATIC_ASSERT(sizeof(OPCITEMSTATE) == 40 && offsetof(OPCITEMSTATE, ftTimeStamp) == 4 &&
                          offsetof(OPCITEMSTATE, wQuality) == 12 &&
                          offsetof(OPCITEMSTATE, vDataValue) == 16,
                      "OPCITEMSTATE has the Win64 layout");
QUENLOR_STATIC_ASSERT(sizeof(OPCITEMATTRIBUTES) == 80 &&
                          offsetof(OPCITEMATTRIBUTES, hServer) == 24 &&
                          offsetof(OPCITEMATTRIBUTES, pBlob) == 40 &&
                          offsetof(OPCITEMATTRIBUTES, vtCanonicalDataType) == 50 &&
                          offsetof(OPCITEMATTRIBUTES, dwEUType) == 52 &&
                          offsetof(OPCITEMATTRIBUTES, vEUInfo) == 56,
                      "OPCITEMATTRIBUTES has the Win64 layout");
QUENLOR_STATIC_ASSERT(sizeof(OPCSERVERSTATUS) == 56 &&
                          offsetof(OPCSERVERSTATUS, dwServerState) == 24 &&
                          offsetof(OPCSERVERSTATUS, wMajorVersion) == 36 &&
                          offsetof(OPCSERVERSTATUS, szVendorInfo) == 48,
                      "OPCSERVERSTATUS has the Win64 layout");
#else /* 32-bit: 4-byte pointers */
QUENLOR_STATIC_ASSERT(sizeof(OPCITEMDEF) == 28 && offsetof(OPCITEMDEF, bActive) == 8 &&
                          offsetof(OPCITEMDEF, pBlob) == 20 &&
                          offsetof(OPCITEMDEF, vtRequestedDataType) == 24,
                      "OPCITEMDEF has the Win32 layout");
QUENLOR_STATIC_ASSERT(sizeof(OPCITEMRESULT) == 20 && offsetof(OPCITEMRESULT, dwAccessRights) == 8 &&
                          offsetof(OPCITEMRESULT, pBlob) == 16,
                      "OPCITEMRESULT has the Win32 layout");
QUENLOR_STATIC_ASSERT(sizeof(OPCITEMSTATE) == 32 && offsetof(OPCITEMSTATE, ftTimeStamp) == 4 &&
                          offsetof(OPCITEMSTATE, wQuality) == 12 &&
                          offsetof(OPCITEMSTATE, vDataValue) == 16,
                      "OPCITEMSTATE has the Win32 layout");
QUENLOR_STATIC_ASSERT(sizeof(OPCITEMATTRIBUTES) == 56 &&
                          offsetof(OPCITEMATTRIBUTES, hServer) == 16 &&
                          offsetof(OPCITEMATTRIBUTES, pBlob) == 28 &&
                          offsetof(OPCITEMATTRIBUTES, vtCanonicalDataType) == 34 &&
                          offsetof(OPCITEMATTRIBUTES, dwEUType) == 36 &&
                          offsetof(OPCITEMATTRIBUTES, vEUInfo) == 40,
                      "OPCITEMATTRIBUTES has the Win32 layout");
QUENLOR_STATIC_ASSERT(sizeof(OPCSERVERSTATUS) == 48 &&
                          offsetof(OPCSERVERSTATUS, dwServerState) == 24 &&
                          offsetof(OPCSERVERSTATUS, wMajorVersion) == 36 &&
                          offsetof(OPCSERVERSTATUS, szVendorInfo) == 44,
                      "OPCSERVERSTATUS has the Win32 layout");
#endif

#endif /* QUENLOR_COMMON_OPC_DA_H */
