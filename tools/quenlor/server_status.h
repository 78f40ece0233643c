// The server's status record (IOPCServer::GetStatus) as the client shows
// it: `status --json` prints it, and the bridge publishes it as its online
// status. Keys: vendor, state, start_time, current_time, last_update_time
// (null before the first update), group_count, version.
#pragma once

#include <nlohmann/json.hpp>

#include "common/opc_da.h"

namespace quenlor::client {

// "running", "failed", ...
std::string StateName(DWORD state);
// Asks the server; false (said on standard error) if GetStatus fails.
bool ServerStatusJson(IOPCServer *server, nlohmann::ordered_json &status);

} // namespace quenlor::client
