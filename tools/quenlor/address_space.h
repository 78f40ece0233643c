// AddressSpace: the server's address space as the client walks it, through
// the server's IOPCBrowseServerAddressSpace and the browse position that
// each server object keeps: the names of the branches and leaves at the
// position, their item IDs, moves down and up, and the item IDs of every
// leaf below the position. The server lists only the child branches for a
// FLAT browse, so every leaf is found by walking the tree.
//
// Failures are said on standard error, naming the branch or item. Holds the
// browse interface from Open until Close or its end, which must come before
// the connection's end. One thread.
#pragma once

#include <string>
#include <vector>

#include "common/opc_da.h"
#include "tools/quenlor/server_connection.h"

namespace quenlor::client {

class AddressSpace {
public:
    // False (said on standard error) if the server cannot be browsed.
    bool Open(ServerConnection &connection);
    void Close() { browser_.Reset(); }

    // Moves down a dotted path of branch names, one level per name.
    bool MoveTo(const std::string &path);
    bool Down(const std::u16string &name);
    bool Up();
    // The short names of the branches or leaves at the position.
    bool Names(OPCBROWSETYPE type, std::vector<std::u16string> &names);
    // The item ID of the branch or leaf `name` at the position; empty on
    // failure.
    std::string ItemId(const std::u16string &name);
    // The item IDs of every leaf below the position, leaves of a level
    // before the branches, in the server's order.
    bool LeafIds(std::vector<std::string> &ids);

private:
    Ref<IOPCBrowseServerAddressSpace> browser_;
};

} // namespace quenlor::client
