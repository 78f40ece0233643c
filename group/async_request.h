// AsyncRequest: one asynchronous read, write or refresh of a group, from
// its submission until a request thread has carried it out and delivered
// its completion.
//
// The group's `requests` queue owns a request until a request thread takes
// it from the head; the thread owns it from then on. Its fields are guarded
// by the group's itemLock_ while it is queued (Cancel2 sets `cancelled`).
#pragma once

#include <vector>

#include "common/com_api.h"
#include "common/opc_da.h"

namespace quenlor {

enum class RequestKind : DWORD { Read = 0, Write = 1, Refresh = 2 };

struct AsyncRequest {
    AsyncRequest() = default;
    ~AsyncRequest()
    {
        for (VARIANT &value : values) {
            VariantClear(&value);
        }
    }
    AsyncRequest(const AsyncRequest &) = delete;
    AsyncRequest &operator=(const AsyncRequest &) = delete;

    // Version 1: the advise connection that receives the completion; 0 for
    // version 2, which names none (no cookie is zero).
    DWORD connection = 0;
    DWORD count = 0;
    DWORD source = OPC_DS_DEVICE;
    std::vector<OPCHANDLE> items;
    // Writes: copies of the client's values and the per-item results.
    std::vector<VARIANT> values;
    std::vector<HRESULT> errors;
    DWORD transactionId = 0;
    RequestKind kind = RequestKind::Read;
    // Version 2 only; 0 for version 1, which Cancel2 never matches.
    DWORD cancelId = 0;
    bool cancelled = false;
};

// The next version 2 cancel ID, shared by every group of the process: 1
// first, then one more at each call.
DWORD NextCancelId();

} // namespace quenlor
