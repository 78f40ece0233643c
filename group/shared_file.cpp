#include "group/shared_file.h"

namespace quenlor {

CMySharedFile::CMySharedFile(UINT allocFlags, size_t growBytes)
    : CMemFile(growBytes), allocFlags_(allocFlags)
{
}

CMySharedFile::~CMySharedFile()
{
    if (buffer_ != nullptr) {
        Close();
    }
}

HLOCAL CMySharedFile::DetachBlock()
{
    HLOCAL block = block_;
    block_ = nullptr;
    buffer_ = nullptr;
    bufferSize_ = 0;
    fileSize_ = 0;
    position_ = 0;
    return block;
}

uint8_t *CMySharedFile::Alloc(size_t bytes)
{
    block_ = LocalAlloc(allocFlags_, bytes);
    return static_cast<uint8_t *>(block_);
}

uint8_t *CMySharedFile::Realloc(uint8_t * /*buffer*/, size_t bytes)
{
    // A fixed block may only grow in place unless it is allowed to move;
    // it stays fixed after moving, so the new handle is still the address.
    HLOCAL grown = LocalReAlloc(block_, bytes, allocFlags_ | LMEM_MOVEABLE);
    if (grown == nullptr) {
        return nullptr;
    }
    block_ = grown;
    return static_cast<uint8_t *>(block_);
}

void CMySharedFile::Free(uint8_t * /*buffer*/)
{
    if (block_ != nullptr) {
        LocalFree(block_);
        block_ = nullptr;
    }
}

} // namespace quenlor
