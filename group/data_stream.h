// The OPC 1.0 data streams that the group hands to IAdviseSink clients in a
// TYMED_HGLOBAL medium: "OPCSTMFORMATDATA", "OPCSTMFORMATDATATIME" and
// "OPCSTMFORMATWRITECOMPLETE". Every number is little-endian and every
// field is written at an explicit offset; nothing is copied past the end of
// a structure.
//
// Data streams (offsets from the start of the stream):
//   0   OPCGROUPHEADER, 20 bytes: dwSize (whole stream), dwItemCount,
//       hClientGroup, dwTransactionID (0 for data changes and GetData),
//       hrStatus 0.
//   20  n item headers, in the order of collection:
//       "OPCSTMFORMATDATA": OPCITEMHEADER2, 12 bytes: hClient,
//       dwValueOffset, wQuality, wReserved 0;
//       "OPCSTMFORMATDATATIME": OPCITEMHEADER1, 20 bytes: the same, then
//       ftTimeStampItem (low word first).
//   20 + n * header size: the values, one after another without gaps. Each
//       is the 24-byte VARIANT as it lies in memory (on 64-bit hosts), then
//       for VT_BSTR the 4-byte byte length, the characters and a 2-byte zero;
//       for VT_ARRAY types the 32-byte one-bound SAFEARRAY descriptor and
//       cbElements x cElements bytes of the first dimension's elements.
// So one VT_BSTR item of two characters gives dwValueOffset 32 and dwSize
// 66 ("OPCSTMFORMATDATA"), 40 and 74 ("OPCSTMFORMATDATATIME").
//
// Write-complete stream: OPCGROUPHEADERWRITE, 16 bytes (dwItemCount,
// hClientGroup, dwTransactionID, hrStatus 0), then per item an
// OPCITEMHEADERWRITE of 8 bytes (hClient, dwError).
//
// The writers fill a memory file; the block the file detaches is trimmed to
// the stream's length, so GlobalSize of the medium gives that length.
#pragma once

#include <vector>

#include "common/ole_interfaces.h"
#include "common/opc_da.h"
#include "group/change_set.h"
#include "group/mem_file.h"

namespace quenlor {

constexpr size_t kGroupHeaderSize = 20;
constexpr size_t kItemHeaderSize = 12;
constexpr size_t kItemHeaderTimeSize = 20;
constexpr size_t kWriteHeaderSize = 16;
constexpr size_t kWriteItemSize = 8;
constexpr size_t kVariantRecordSize = sizeof(VARIANT);
constexpr size_t kSafeArrayRecordSize = sizeof(SAFEARRAY);
static_assert(kVariantRecordSize == 24 || kVariantRecordSize == 16);
static_assert(kSafeArrayRecordSize == 32 || kSafeArrayRecordSize == 24);

// Writes a data stream of `changes`; false when memory runs out.
bool WriteDataStream(CMemFile &file, OPCHANDLE group, DWORD transactionId, const ChangeSet &changes,
                     bool withTime);

// Writes a write-complete stream of `handles` with their `errors`.
bool WriteWriteCompleteStream(CMemFile &file, OPCHANDLE group, DWORD transactionId,
                              const std::vector<OPCHANDLE> &handles,
                              const std::vector<HRESULT> &errors);

// Builds a stream with `write` in a new shared memory file and hands its
// block to `medium` (TYMED_HGLOBAL, no pUnkForRelease): S_OK or
// E_OUTOFMEMORY.
template <class Write> HRESULT BuildStreamMedium(STGMEDIUM &medium, Write write);

HGLOBAL FinishStreamBlock(HLOCAL block, size_t length);

} // namespace quenlor

#include "group/shared_file.h"

namespace quenlor {

template <class Write> HRESULT BuildStreamMedium(STGMEDIUM &medium, Write write)
{
    medium.tymed = TYMED_NULL;
    medium.hGlobal = nullptr;
    medium.pUnkForRelease = nullptr;
    CMySharedFile file(0, 4096);
    if (!write(file)) {
        return E_OUTOFMEMORY;
    }
    size_t length = file.GetLength();
    medium.hGlobal = FinishStreamBlock(file.DetachBlock(), length);
    if (medium.hGlobal == nullptr) {
        return E_OUTOFMEMORY;
    }
    medium.tymed = TYMED_HGLOBAL;
    return S_OK;
}

} // namespace quenlor
