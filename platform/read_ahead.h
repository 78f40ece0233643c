// ReadAhead: the bytes a line has taken from its device beyond what a read
// asked for. A Modbus answer is read in steps (its head, then the rest that
// its head announces); a line that asks its device for all that has come
// at the first step serves the later steps from here, without another call
// of the driver.
//
// Owned by one line and used by the one thread that uses the line; not
// thread-safe. Clear drops what is kept, as a purge of the input must.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace quenlor::platform {

class ReadAhead {
public:
    // Up to `size` bytes into `buffer`: what is kept, or else what
    // `device(where, capacity)` gives, which reads the device without
    // blocking and returns the bytes it read (> 0) or its own result for
    // none or a failure (<= 0), handed back as it is. A read of as much as
    // the store holds or more goes to the device directly.
    template <typename Device>
    auto Read(uint8_t *buffer, size_t size, Device &&device) -> decltype(device(buffer, size))
    {
        if (begin_ == end_) {
            if (size >= sizeof bytes_) {
                return device(buffer, size);
            }
            auto got = device(bytes_, sizeof bytes_);
            if (got <= 0) {
                return got;
            }
            begin_ = 0;
            end_ = static_cast<size_t>(got);
        }
        const size_t taken = std::min(size, end_ - begin_);
        std::memcpy(buffer, bytes_ + begin_, taken);
        begin_ += taken;
        return static_cast<decltype(device(buffer, size))>(taken);
    }

    // Drops every byte kept.
    void Clear() { begin_ = end_ = 0; }

private:
    uint8_t bytes_[256];
    size_t begin_ = 0;
    size_t end_ = 0;
};

} // namespace quenlor::platform
