// Opening a serial device of the POSIX host by its path.
//
// OpenSerialLine resolves the port name through the port map and then opens
// the path here. The path must name a terminal character device; it is
// opened without becoming the controlling terminal, put in raw mode (the
// character size, parity, stop bits and speed stay as the driver has them)
// and held exclusively: a second open of the same device fails until the
// first line is destroyed.
#pragma once

#include <memory>
#include <string>

#include "platform/serial_line.h"

namespace quenlor::platform::posix {

// Null if the path is not a terminal device or is already in use, with the
// path and the reason in `error` if given.
std::unique_ptr<SerialLine> OpenSerialDevice(const std::string &path,
                                             std::string *error = nullptr);

} // namespace quenlor::platform::posix
