#include "group/mem_file.h"

#include <cstdlib>
#include <cstring>

namespace quenlor {

CMemFile::CMemFile(size_t growBytes) : growBytes_(growBytes == 0 ? 1024 : growBytes) {}

CMemFile::~CMemFile()
{
    if (buffer_ != nullptr) {
        CMemFile::Free(buffer_);
        buffer_ = nullptr;
    }
}

bool CMemFile::GrowFile(size_t newLength)
{
    if (newLength <= bufferSize_) {
        return true;
    }
    size_t newSize = bufferSize_;
    while (newSize < newLength) {
        if (newSize > SIZE_MAX - growBytes_) {
            return false;
        }
        newSize += growBytes_;
    }
    uint8_t *grown = buffer_ == nullptr ? Alloc(newSize) : Realloc(buffer_, newSize);
    if (grown == nullptr) {
        return false;
    }
    buffer_ = grown;
    bufferSize_ = newSize;
    return true;
}

bool CMemFile::Write(const void *data, size_t count)
{
    if (count == 0) {
        return true;
    }
    if (position_ > SIZE_MAX - count || !GrowFile(position_ + count)) {
        return false;
    }
    Memcpy(buffer_ + position_, static_cast<const uint8_t *>(data), count);
    position_ += count;
    if (position_ > fileSize_) {
        fileSize_ = position_;
    }
    return true;
}

size_t CMemFile::Read(void *data, size_t count)
{
    if (position_ >= fileSize_) {
        return 0;
    }
    size_t available = fileSize_ - position_;
    size_t taken = count < available ? count : available;
    Memcpy(static_cast<uint8_t *>(data), buffer_ + position_, taken);
    position_ += taken;
    return taken;
}

int64_t CMemFile::Seek(int64_t offset, SeekFrom from)
{
    int64_t base = from == SeekFrom::Begin     ? 0
                   : from == SeekFrom::Current ? static_cast<int64_t>(position_)
                                               : static_cast<int64_t>(fileSize_);
    int64_t target = base + offset;
    if (target < 0) {
        return -1;
    }
    position_ = static_cast<size_t>(target);
    return target;
}

void CMemFile::Close()
{
    if (buffer_ != nullptr) {
        Free(buffer_);
    }
    buffer_ = nullptr;
    bufferSize_ = 0;
    fileSize_ = 0;
    position_ = 0;
}

uint8_t *CMemFile::Alloc(size_t bytes)
{
    return static_cast<uint8_t *>(std::malloc(bytes));
}

uint8_t *CMemFile::Realloc(uint8_t *buffer, size_t bytes)
{
    return static_cast<uint8_t *>(std::realloc(buffer, bytes));
}

uint8_t *CMemFile::Memcpy(uint8_t *target, const uint8_t *source, size_t bytes)
{
    return static_cast<uint8_t *>(std::memcpy(target, source, bytes));
}

void CMemFile::Free(uint8_t *buffer)
{
    std::free(buffer);
}

} // namespace quenlor
