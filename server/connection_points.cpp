// The server as a connection-point container: its one point, for IOPCShutdown
// sinks. Sinks are held and released, never called: the server sends no
// shutdown request.
#include <new>

#include "com/snapshot_enum.h"
#include "server/server.h"

namespace quenlor {

HRESULT OServer::FindConnectionPoint(REFIID riid, IConnectionPoint **ppCP)
{
    if (ppCP == nullptr) {
        return E_POINTER;
    }
    *ppCP = nullptr;
    if (riid != IID_IOPCShutdown) {
        return CONNECT_E_NOCONNECTION;
    }
    *ppCP = &shutdownPoint_;
    shutdownPoint_.AddRef();
    return S_OK;
}

HRESULT OServer::EnumConnectionPoints(IEnumConnectionPoints **ppEnum)
{
    if (ppEnum == nullptr) {
        return E_POINTER;
    }
    *ppEnum = nullptr;
    try {
        std::vector<IConnectionPoint *> points{&shutdownPoint_};
        return OConnectionPointEnum::Make(points, ppEnum);
    } catch (const std::bad_alloc &) {
        return E_OUTOFMEMORY;
    }
}

} // namespace quenlor
