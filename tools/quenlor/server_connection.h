// ServerConnection: one connection of the command-line client to an OPC server,
// made the way any OPC client makes it: the runtime's class activation by
// ProgID (CoCreateInstance), with the registry that QUENLOR_REGISTRY names.
//
// The connection joins the multithreaded apartment for its life and holds the
// server's IOPCServer; it releases the server and lets the runtime unload
// unused modules when it ends. Ref<T> holds one interface pointer. Use from
// one thread.
#pragma once

#include <string>
#include <utility>

#include "common/com_api.h"
#include "common/opc_da.h"

namespace quenlor::client {

// Releases an interface pointer when it goes out of scope.
template <class T> class Ref {
public:
    Ref() = default;
    // Takes over the reference that `adopted` carries.
    explicit Ref(T *adopted) : p_(adopted) {}
    ~Ref() { Reset(); }
    Ref(const Ref &) = delete;
    Ref &operator=(const Ref &) = delete;
    Ref(Ref &&other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
    Ref &operator=(Ref &&other) noexcept
    {
        if (this != &other) {
            Reset();
            p_ = std::exchange(other.p_, nullptr);
        }
        return *this;
    }

    T *operator->() const { return p_; }
    T *Get() const { return p_; }
    explicit operator bool() const { return p_ != nullptr; }
    void **Out()
    {
        Reset();
        return reinterpret_cast<void **>(&p_);
    }
    LPUNKNOWN *OutUnknown() { return reinterpret_cast<LPUNKNOWN *>(Out()); }
    void Reset()
    {
        if (p_ != nullptr) {
            std::exchange(p_, nullptr)->Release();
        }
    }

private:
    T *p_ = nullptr;
};

class ServerConnection {
public:
    ServerConnection() = default;
    ~ServerConnection();
    ServerConnection(const ServerConnection &) = delete;
    ServerConnection &operator=(const ServerConnection &) = delete;

    // Creates the server of class `progId`; on failure says why on standard
    // error and gives false.
    bool Connect(const std::string &progId);

    IOPCServer *Server() const { return server_.Get(); }
    // Another interface of the server; null (with the reason on standard
    // error) if the server has none.
    template <class T> Ref<T> Query(REFIID iid, const char *name) const
    {
        Ref<T> other;
        HRESULT hr = server_->QueryInterface(iid, other.Out());
        if (FAILED(hr)) {
            ReportQueryFailure(name, hr);
        }
        return other;
    }

private:
    void ReportQueryFailure(const char *name, HRESULT hr) const;

    bool initialized_ = false;
    Ref<IOPCServer> server_;
};

} // namespace quenlor::client
