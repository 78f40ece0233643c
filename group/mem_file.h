// CMemFile: a file-like byte stream held in one growable memory buffer.
//
// Writes go to the current position and grow the buffer in steps of the
// grow size; reads and seeks stay inside the written length. The memory
// comes from four hooks (allocate, reallocate, copy, free) that a derived
// class may replace; the base uses the C heap. A derived class that replaces
// the free hook must Close() in its own destructor, since the base's
// destructor can no longer reach the derived hooks. Not thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>

namespace quenlor {

class CMemFile {
public:
    enum class SeekFrom { Begin, Current, End };

    explicit CMemFile(size_t growBytes = 1024);
    virtual ~CMemFile();
    CMemFile(const CMemFile &) = delete;
    CMemFile &operator=(const CMemFile &) = delete;

    // False when the buffer cannot grow; what was written before stays.
    bool Write(const void *data, size_t count);
    // Bytes copied from the current position (fewer at the end).
    size_t Read(void *data, size_t count);
    // The new position, or -1 for a position before the start.
    int64_t Seek(int64_t offset, SeekFrom from);
    size_t GetLength() const { return fileSize_; }
    size_t GetPosition() const { return position_; }
    // Frees the buffer through the free hook; the file is empty afterwards.
    void Close();

protected:
    virtual uint8_t *Alloc(size_t bytes);
    virtual uint8_t *Realloc(uint8_t *buffer, size_t bytes);
    virtual uint8_t *Memcpy(uint8_t *target, const uint8_t *source, size_t bytes);
    virtual void Free(uint8_t *buffer);

    size_t growBytes_;
    size_t position_ = 0;
    size_t bufferSize_ = 0;
    size_t fileSize_ = 0;
    uint8_t *buffer_ = nullptr;

private:
    bool GrowFile(size_t newLength);
};

} // namespace quenlor
