/*
 * Defines the flag, constant-initialised to false before any dynamic initialiser runs.
 */
#include "modbus/device_reads.h"

namespace quenlor {

std::atomic<bool> packDeviceReads{false};

} // namespace quenlor
