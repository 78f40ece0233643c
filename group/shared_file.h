// CMySharedFile: a memory file whose whole contents live in one block of
// the local heap, so that the block itself can be handed to a client as the
// global-memory handle of a storage medium.
//
// The file owns its block until DetachBlock; from then on the caller owns
// it and frees it with LocalFree (GlobalFree frees the same blocks). A file
// serves one data stream: written, detached, destroyed. Not thread-safe.
#pragma once

#include "common/com_api.h"
#include "group/mem_file.h"

namespace quenlor {

class CMySharedFile : public CMemFile {
public:
    // `allocFlags` go to every local-heap allocation (0: fixed memory, so
    // the handle is also the address of the data).
    CMySharedFile(UINT allocFlags, size_t growBytes);
    ~CMySharedFile() override;

    // The block with the data (null if nothing was written); the file is
    // empty afterwards and no longer touches the block.
    HLOCAL DetachBlock();

protected:
    uint8_t *Alloc(size_t bytes) override;
    uint8_t *Realloc(uint8_t *buffer, size_t bytes) override;
    void Free(uint8_t *buffer) override;

private:
    UINT allocFlags_;
    HLOCAL block_ = nullptr;
};

} // namespace quenlor
