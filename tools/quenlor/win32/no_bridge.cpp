// The Windows build has no broker library, so no bridge: `quenlor bridge`
// is not offered there.
#include "tools/quenlor/command.h"

namespace quenlor::client {

std::unique_ptr<Command> MakeBridgeCommand()
{
    return nullptr;
}

} // namespace quenlor::client
