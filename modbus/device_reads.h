// packDeviceReads: how a device read of several items reaches the devices.
//
// Off (the default), each item of a synchronous or asynchronous device read
// or a properties read makes its own exchange, so that a request a slave
// refuses fails only its own item. On, such a read polls each device once
// over the distinct tags of its items, packed by the rules of the update
// cycle (modbus/poll.h): far fewer exchanges, but a packed request that the
// slave refuses (a register in a gap that does not exist) fails every item
// in it.
//
// One process-wide value, set at start-up from the PackDeviceReads setting
// before any client call arrives, and read by any thread without a lock.
#pragma once

#include <atomic>

namespace quenlor {

extern std::atomic<bool> packDeviceReads;

} // namespace quenlor
