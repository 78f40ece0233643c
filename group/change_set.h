// ChangeSet: the items that one delivery carries, collected from a group's
// marked items and converted to their requested types.
//
// The arrays are parallel, one entry per item in the order of collection,
// laid out as IOPCDataCallback takes them. The set owns its values and
// clears them when it goes. An item whose value cannot be converted to its
// requested type is VT_EMPTY with quality 0x00 and error OPC_E_BADTYPE.
// Not thread-safe: a set belongs to the delivery that collected it.
#pragma once

#include <vector>

#include "common/com_api.h"
#include "common/opc_da.h"
#include "group/group_item.h"
#include "tagdb/tag_lock.h"

namespace quenlor {

class ChangeSet {
public:
    ChangeSet() = default;
    ~ChangeSet();
    ChangeSet(const ChangeSet &) = delete;
    ChangeSet &operator=(const ChangeSet &) = delete;

    // Appends `item` with its cached value and quality and the timestamp
    // of its tag (read with tagLock held). Throws std::bad_alloc.
    void Add(const OGroupItem &item) REQUIRES(tagLock);

    DWORD Count() const { return static_cast<DWORD>(handles.size()); }
    // S_FALSE if any quality is not good, otherwise S_OK.
    HRESULT MasterQuality() const;
    // S_FALSE if any error is not S_OK, otherwise S_OK.
    HRESULT MasterError() const;

    std::vector<OPCHANDLE> handles;
    std::vector<VARIANT> values;
    std::vector<WORD> qualities;
    std::vector<FILETIME> timestamps;
    std::vector<HRESULT> errors;
};

} // namespace quenlor
