// Ref<T>: one counted reference to a COM interface, released when the Ref
// goes out of scope, is reset or is assigned over. The module, its tools
// and its tests hold every interface pointer they own in one of these, so
// that no path has to release by hand.
//
// A Ref made from a raw pointer adopts the reference that pointer carries
// (the one an out-parameter, QueryInterface or a factory gave); Share adds
// a reference of its own for a pointer that is only borrowed. Copies add a
// reference, moves hand it over. Detach hands the reference on to a caller
// that takes ownership of it (a client's out-parameter). A Ref is not
// thread-safe by itself; the objects it points to count atomically.
#pragma once

#include <utility>

#include "common/com_api.h"

namespace quenlor {

template <class T> class Ref {
public:
    Ref() = default;
    // Takes over the reference that `adopted` carries.
    explicit Ref(T *adopted) : p_(adopted) {}
    // A reference of its own on a borrowed pointer.
    static Ref Share(T *borrowed)
    {
        if (borrowed != nullptr) {
            borrowed->AddRef();
        }
        return Ref(borrowed);
    }
    ~Ref() { Reset(); }
    Ref(const Ref &other) : p_(other.p_)
    {
        if (p_ != nullptr) {
            p_->AddRef();
        }
    }
    Ref &operator=(const Ref &other)
    {
        if (this != &other) {
            Ref copy(other);
            std::swap(p_, copy.p_);
        }
        return *this;
    }
    Ref(Ref &&other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
    Ref &operator=(Ref &&other) noexcept
    {
        if (this != &other) {
            Reset();
            p_ = std::exchange(other.p_, nullptr);
        }
        return *this;
    }

    T *get() const { return p_; }
    T *operator->() const { return p_; }
    T &operator*() const { return *p_; }
    explicit operator bool() const { return p_ != nullptr; }

    // Out-parameters: what is held is released first.
    T **Out()
    {
        Reset();
        return &p_;
    }
    void **OutVoid() { return reinterpret_cast<void **>(Out()); }
    LPUNKNOWN *OutUnknown() { return reinterpret_cast<LPUNKNOWN *>(Out()); }

    void Reset()
    {
        if (p_ != nullptr) {
            std::exchange(p_, nullptr)->Release();
        }
    }
    // The reference goes to the caller, which releases it.
    [[nodiscard]] T *Detach() { return std::exchange(p_, nullptr); }

    // Another interface of the same object, in `out`; the HRESULT of the
    // query.
    template <class U> HRESULT Query(REFIID iid, Ref<U> &out) const
    {
        return p_->QueryInterface(iid, out.OutVoid());
    }

private:
    T *p_ = nullptr;
};

} // namespace quenlor
