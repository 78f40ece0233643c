// NoDestructor: a process-wide object that is built on first use and never
// destroyed.
//
// A module's static objects are destroyed by the C++ runtime at the
// process's exit, before the loader runs the module's own unload code; an
// object that the unload still uses must therefore not be destroyed at all.
// The object lives in static storage (no heap block to leak) and its
// destructor never runs, so it must own nothing that matters past the
// process's end. Thread safety is that of the object; construction is the
// thread-safe construction of a function-local static.
#pragma once

#include <new>
#include <utility>

namespace quenlor::platform {

template <typename T> class NoDestructor {
public:
    template <typename... Args> explicit NoDestructor(Args &&...args)
    {
        new (storage_) T(std::forward<Args>(args)...);
    }
    NoDestructor(const NoDestructor &) = delete;
    NoDestructor &operator=(const NoDestructor &) = delete;
    ~NoDestructor() = default;

    T &operator*() { return *Get(); }
    T *operator->() { return Get(); }
    T *Get() { return std::launder(reinterpret_cast<T *>(storage_)); }

private:
    alignas(T) unsigned char storage_[sizeof(T)];
};

} // namespace quenlor::platform
