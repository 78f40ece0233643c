// The port map: which device path a serial port name stands for.
//
// Programs written for Windows name their ports COM<n> or
// COM<n>: (n >= 1, any case). The map is the registry key
// HKEY_LOCAL_MACHINE\Software\Quenlor\Ports; its string value COM<n> holds
// the device path, and a port without a value is /dev/ttyS<n-1>. A name
// that is not of that form is served only if the map has a value of that
// name (one trailing colon is ignored, as the system appends one). Reads
// the registry at every call, so changes take effect at the next open.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quenlor::platform::posix {

// The key of the map under HKEY_LOCAL_MACHINE.
inline constexpr std::u16string_view kPortMapKey = u"Software\\Quenlor\\Ports";

// The device path for port `name`, or nothing if the name is refused.
std::optional<std::string> ResolvePortPath(std::u16string_view name);

} // namespace quenlor::platform::posix
