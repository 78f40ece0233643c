/*
 * Starts COM, resolves a ProgID to a class ID and creates the server in this process, keeping its
 * IOPCServer in server_. Connect stops at the first step that fails and prints the reason; the
 * destructor then undoes just what was reached, guided by initialized_.
 */
#include "tools/quenlor/server_connection.h"

#include <cstdio>

#include "common/olestr.h"
#include "common/text.h"
#include "tools/quenlor/output.h"

namespace quenlor::client {

ServerConnection::~ServerConnection()
{
    // Released by hand: server_'s own destructor runs only after this body, when CoUninitialize
    // has already closed the runtime.
    server_.Reset();
    if (initialized_) {
        CoFreeUnusedLibraries();
        CoUninitialize();
    }
}

bool ServerConnection::Connect(const std::string &progId)
{
    // Join the multithreaded apartment before anything loads the module:
    // its start-up initialises OLE on the loading thread.
    HRESULT hr = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    // S_FALSE, for a thread already initialised, passes as success and still needs its
    // CoUninitialize.
    if (FAILED(hr)) {
        ReportFailure("CoInitializeEx", hr);
        return false;
    }
    initialized_ = true;
    std::u16string name = ToUtf16(progId);
    CLSID clsid;
    hr = CLSIDFromProgID(ToOle(name.c_str()), &clsid);
    if (FAILED(hr)) {
        std::fprintf(stderr,
                     "quenlor: no server class \"%s\" in the registry (is the module "
                     "registered?): %s\n",
                     progId.c_str(), ResultText(hr).c_str());
        return false;
    }
    hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IOPCServer, server_.OutVoid());
    if (FAILED(hr)) {
        std::fprintf(stderr, "quenlor: cannot create the server \"%s\": %s\n", progId.c_str(),
                     ResultText(hr).c_str());
        return false;
    }
    return true;
}

void ServerConnection::ReportQueryFailure(const char *name, HRESULT hr) const
{
    std::fprintf(stderr, "quenlor: the server has no %s: %s\n", name, ResultText(hr).c_str());
}

} // namespace quenlor::client
