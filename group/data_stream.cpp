/*
 * Serialises item values and write results into a memory file. WriteDataStream passes over the
 * change set twice, first for the item headers, which must name each value's offset in advance,
 * then for the values. ExtraLength predicts the size that WriteValue later produces, so a change
 * to one needs the same change in the other. A failed write ends the stream at once with false and
 * leaves a partial file for the caller to drop. FinishStreamBlock trims the finished block.
 */
#include "group/data_stream.h"

#include <cstring>

namespace quenlor {

namespace {

// Little-endian fields at explicit offsets of a record being assembled.
void PutDword(uint8_t *at, uint32_t value)
{
    at[0] = static_cast<uint8_t>(value);
    at[1] = static_cast<uint8_t>(value >> 8);
    at[2] = static_cast<uint8_t>(value >> 16);
    at[3] = static_cast<uint8_t>(value >> 24);
}
void PutWord(uint8_t *at, uint16_t value)
{
    at[0] = static_cast<uint8_t>(value);
    at[1] = static_cast<uint8_t>(value >> 8);
}

bool WriteGroupHeader(CMemFile &file, DWORD size, DWORD count, OPCHANDLE group, DWORD transactionId)
{
    uint8_t header[kGroupHeaderSize] = {};
    PutDword(header + 0, size);
    PutDword(header + 4, count);
    PutDword(header + 8, group);
    PutDword(header + 12, transactionId);
    PutDword(header + 16, 0);
    return file.Write(header, sizeof(header));
}

// The bytes that follow the VARIANT record of `value`.
size_t ExtraLength(const VARIANT &value)
{
    if (value.vt == VT_BSTR) {
        // A null BSTR counts as an empty one: 4 bytes of length and 2 of terminator. Two
        // characters give 2 * 2 + 6 = 10.
        return value.bstrVal == nullptr ? 6 : SysStringLen(value.bstrVal) * 2 + 6;
    }
    if ((value.vt & VT_ARRAY) != 0 && value.parray != nullptr) {
        const SAFEARRAY &array = *value.parray;
        size_t elements = array.cDims > 0 ? array.rgsabound[0].cElements : 0;
        // Five 2-byte elements on a 64-bit host give 32 + 2 * 5 = 42. A null parray falls through
        // to 0, just as WriteValue then stops after the VARIANT record.
        return kSafeArrayRecordSize + static_cast<size_t>(array.cbElements) * elements;
    }
    return 0;
}

bool WriteValue(CMemFile &file, const VARIANT &value)
{
    if (!file.Write(&value, kVariantRecordSize)) {
        return false;
    }
    if (value.vt == VT_BSTR) {
        uint32_t chars = value.bstrVal == nullptr ? 0 : SysStringLen(value.bstrVal);
        uint8_t prefix[4];
        // The length is in bytes and leaves out the closing zero: 4 for two characters.
        PutDword(prefix, chars * 2);
        const uint8_t zero[2] = {0, 0};
        return file.Write(prefix, sizeof(prefix)) &&
               (chars == 0 || file.Write(value.bstrVal, chars * 2)) &&
               file.Write(zero, sizeof(zero));
    }
    if ((value.vt & VT_ARRAY) != 0 && value.parray != nullptr) {
        const SAFEARRAY &array = *value.parray;
        size_t elements = array.cDims > 0 ? array.rgsabound[0].cElements : 0;
        size_t bytes = static_cast<size_t>(array.cbElements) * elements;
        return file.Write(&array, kSafeArrayRecordSize) &&
               (bytes == 0 || file.Write(array.pvData, bytes));
    }
    return true;
}

} // namespace

bool WriteDataStream(CMemFile &file, OPCHANDLE group, DWORD transactionId, const ChangeSet &changes,
                     bool withTime)
{
    const DWORD count = changes.Count();
    const size_t headerSize = withTime ? kItemHeaderTimeSize : kItemHeaderSize;
    // The total size is not known yet; this header holds the first 20 bytes until it is rewritten
    // below.
    if (!WriteGroupHeader(file, 0, count, group, transactionId)) {
        return false;
    }
    // Values start right behind the headers. For two items without time on a 64-bit host, the
    // first a two-character VT_BSTR, the offsets are 20 + 2 * 12 = 44 and 44 + 24 + 10 = 78.
    size_t valueOffset = kGroupHeaderSize + count * headerSize;
    for (DWORD i = 0; i < count; ++i) {
        uint8_t header[kItemHeaderTimeSize] = {};
        PutDword(header + 0, changes.handles[i]);
        PutDword(header + 4, static_cast<uint32_t>(valueOffset));
        PutWord(header + 8, changes.qualities[i]);
        PutWord(header + 10, 0);
        if (withTime) {
            PutDword(header + 12, changes.timestamps[i].dwLowDateTime);
            PutDword(header + 16, changes.timestamps[i].dwHighDateTime);
        }
        // The buffer has room for the longer header; without time only its first 12 bytes go out.
        if (!file.Write(header, headerSize)) {
            return false;
        }
        valueOffset += kVariantRecordSize + ExtraLength(changes.values[i]);
    }
    for (DWORD i = 0; i < count; ++i) {
        if (!WriteValue(file, changes.values[i])) {
            return false;
        }
    }
    const size_t length = file.GetLength();
    // Overwrites the placeholder with the real size, then returns to the end so that a further
    // write would append instead of damaging the items.
    file.Seek(0, CMemFile::SeekFrom::Begin);
    bool written = WriteGroupHeader(file, static_cast<DWORD>(length), count, group, transactionId);
    file.Seek(0, CMemFile::SeekFrom::End);
    return written;
}

bool WriteWriteCompleteStream(CMemFile &file, OPCHANDLE group, DWORD transactionId,
                              const std::vector<OPCHANDLE> &handles,
                              const std::vector<HRESULT> &errors)
{
    uint8_t header[kWriteHeaderSize];
    PutDword(header + 0, static_cast<uint32_t>(handles.size()));
    PutDword(header + 4, group);
    PutDword(header + 8, transactionId);
    PutDword(header + 12, 0);
    if (!file.Write(header, sizeof(header))) {
        return false;
    }
    // `errors` is read by the same index, so it must have at least as many entries as `handles`.
    // Two items make a stream of 16 + 2 * 8 = 32 bytes.
    for (size_t i = 0; i < handles.size(); ++i) {
        uint8_t item[kWriteItemSize];
        PutDword(item + 0, handles[i]);
        PutDword(item + 4, static_cast<uint32_t>(errors[i]));
        if (!file.Write(item, sizeof(item))) {
            return false;
        }
    }
    return true;
}

HGLOBAL FinishStreamBlock(HLOCAL block, size_t length)
{
    // A null block passes through, and BuildStreamMedium turns it into E_OUTOFMEMORY.
    if (block == nullptr) {
        return nullptr;
    }
    // A smaller block always fits in place; keep the larger one otherwise.
    HLOCAL trimmed = LocalReAlloc(block, length, 0);
    return trimmed != nullptr ? trimmed : block;
}

} // namespace quenlor
