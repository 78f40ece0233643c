// Task-allocator memory handed to clients: arrays and strings that the
// caller frees with CoTaskMemFree. TaskArray frees its block unless the
// call succeeds and hands it out with Detach, so a call that fails part-way
// leaves nothing behind. TaskPtr is the other direction: a block that a
// callee handed out through an out-parameter, freed when the TaskPtr goes
// out of scope (after `Clear` has emptied its first element, for records
// that own strings or variants) unless it is detached to a caller.
#pragma once

#include <cstddef>
#include <cstring>
#include <new>
#include <string_view>

#include "common/com_api.h"
#include "common/olestr.h"

namespace quenlor {

// What TaskPtr does to a plain block's element before freeing it: nothing.
template <class T> void KeepAsIs(T &) {}

template <class T, void (*Clear)(T &) = KeepAsIs<T>> class TaskPtr {
public:
    TaskPtr() = default;
    // Takes over `adopted`, a block of task memory or null.
    explicit TaskPtr(T *adopted) : p_(adopted) {}
    ~TaskPtr() { Reset(); }
    TaskPtr(const TaskPtr &) = delete;
    TaskPtr &operator=(const TaskPtr &) = delete;

    T *get() const { return p_; }
    T *operator->() const { return p_; }
    T &operator[](size_t i) const { return p_[i]; }
    explicit operator bool() const { return p_ != nullptr; }
    // For an out-parameter: what is held is freed first.
    T **Out()
    {
        Reset();
        return &p_;
    }
    void Reset()
    {
        if (p_ != nullptr) {
            Clear(*p_);
            CoTaskMemFree(p_);
            p_ = nullptr;
        }
    }
    // The block goes to the caller, which frees it.
    [[nodiscard]] T *Detach()
    {
        T *data = p_;
        p_ = nullptr;
        return data;
    }

private:
    T *p_ = nullptr;
};

template <class T> class TaskArray {
public:
    // `count` elements, zero-filled; check ok(). A count of zero still
    // gives a block, so that a client may free what it got.
    explicit TaskArray(size_t count) : count_(count)
    {
        size_t bytes = count == 0 ? sizeof(T) : count * sizeof(T);
        if (count > static_cast<size_t>(-1) / sizeof(T)) {
            return;
        }
        *data_.Out() = static_cast<T *>(CoTaskMemAlloc(bytes));
        if (data_) {
            std::memset(static_cast<void *>(data_.get()), 0, bytes);
        }
    }

    bool ok() const { return static_cast<bool>(data_); }
    T &operator[](size_t i) { return data_[i]; }
    T *get() { return data_.get(); }
    size_t size() const { return count_; }
    // The block goes to the caller, which frees it (or hands it to a client).
    [[nodiscard]] T *Detach() { return data_.Detach(); }

private:
    TaskPtr<T> data_;
    size_t count_;
};

// A task-memory copy of `text` with its terminating zero; null when memory
// runs out.
inline LPWSTR TaskString(std::u16string_view text)
{
    auto *copy = static_cast<char16_t *>(CoTaskMemAlloc((text.size() + 1) * sizeof(char16_t)));
    if (copy != nullptr) {
        if (!text.empty()) {
            std::memcpy(copy, text.data(), text.size() * sizeof(char16_t));
        }
        copy[text.size()] = u'\0';
    }
    return reinterpret_cast<LPWSTR>(copy);
}

} // namespace quenlor
