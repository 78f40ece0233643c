// ServerConnection: one connection of the command-line client to an OPC server,
// made the way any OPC client makes it: the runtime's class activation by
// ProgID (CoCreateInstance), with the registry that QUENLOR_REGISTRY names.
//
// The connection joins the multithreaded apartment for its life and holds the
// server's IOPCServer; it releases the server and lets the runtime unload
// unused modules when it ends. Use from one thread.
#pragma once

#include <string>

#include "com/ref.h"
#include "common/com_api.h"
#include "common/opc_da.h"

namespace quenlor::client {

class ServerConnection {
public:
    ServerConnection() = default;
    ~ServerConnection();
    ServerConnection(const ServerConnection &) = delete;
    ServerConnection &operator=(const ServerConnection &) = delete;

    // Creates the server of class `progId`; on failure says why on standard
    // error and gives false.
    bool Connect(const std::string &progId);

    IOPCServer *Server() const { return server_.get(); }
    // Another interface of the server; null (with the reason on standard
    // error) if the server has none.
    template <class T> Ref<T> Query(REFIID iid, const char *name) const
    {
        Ref<T> other;
        HRESULT hr = server_->QueryInterface(iid, other.OutVoid());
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
