// ItemGroup: a private OPC group of the client's own with the items that
// the command line names, for the subcommands that read, write or watch
// items. The group is removed from the server when the object goes, after
// the sink that Subscribe advised is unadvised.
//
// Each item keeps its ID as given, the result of adding it and, when it was
// added, its server handle, canonical type and access rights. One thread.
#pragma once

#include <string>
#include <vector>

#include "common/ole_interfaces.h"
#include "common/opc_da.h"
#include "tools/quenlor/server_connection.h"

namespace quenlor::client {

struct GroupItem {
    std::string id;
    HRESULT added = E_FAIL;
    OPCHANDLE client = 0; // the handle that the group's deliveries name
    OPCHANDLE server = 0;
    VARTYPE canonical = VT_EMPTY;
    DWORD rights = 0;
};

class ItemGroup {
public:
    explicit ItemGroup(ServerConnection &connection) : connection_(connection) {}
    ~ItemGroup();
    ItemGroup(const ItemGroup &) = delete;
    ItemGroup &operator=(const ItemGroup &) = delete;

    // Adds the group (active or not, at `rate` ms, with a percent deadband)
    // with the items `ids`, in their canonical types; item i gets the client
    // handle i + 1. False (said on standard error) if the group or the call
    // fails as a whole. Items the server refuses keep their error.
    bool Create(bool active, DWORD rate, const std::vector<std::string> &ids,
                float deadband = 0.0f);
    // Advises `sink` on the group's IOPCDataCallback connection point; false
    // (said on standard error) if the group refuses it.
    bool Subscribe(IOPCDataCallback *sink);

    std::vector<GroupItem> &items() { return items_; }
    DWORD revisedRate() const { return revisedRate_; }
    // The group's synchronous I/O, null (said on standard error) if none.
    Ref<IOPCSyncIO> SyncIO() const;

private:
    ServerConnection &connection_;
    OPCHANDLE handle_ = 0;
    bool registered_ = false;
    DWORD revisedRate_ = 0;
    Ref<IOPCItemMgt> group_;
    Ref<IConnectionPoint> point_;
    DWORD cookie_ = 0;
    std::vector<GroupItem> items_;
};

} // namespace quenlor::client
