// OPort: one serial port of the tag database, with its line settings and
// the run-time state that the Modbus master keeps for it.
//
// The document owns its ports; device parameters refer to them without
// owning. The persistent fields are constant while clients are connected;
// the run-time fields are guarded by the port's own `lock`, which the
// Modbus master takes around opening the line and a device's exchanges,
// never together with tagLock (common/lock_order.h).
// Destroying a port closes its line.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/serial_line.h"
#include "platform/sync.h"
#include "platform/thread_annotations.h"
#include "tagdb/object.h"

namespace quenlor {

class OPort : public OObject {
public:
    static const ClassRecord Class;

    OPort() = default;
    const ClassRecord &GetRuntimeClass() const override { return Class; }
    void Serialize(Archive &ar) override;

    // Persistent, in the order of the class.
    std::u16string name;
    int32_t portOption = 1;
    uint32_t baudRate = 9600;
    uint16_t dataBits = 8;    // 8: RTU framing, otherwise ASCII
    uint16_t parity = 0;      // 0 none, 1 odd, 2 even, 3 mark, 4 space
    uint32_t flowControl = 0; // 0: RTS/CTS handshake; stored as 16 bits
    uint16_t lineOption = 0;

    // Run time, not stored.
    platform::CriticalSection lock;
    std::unique_ptr<platform::SerialLine> handle GUARDED_BY(lock);
    bool needsSetup GUARDED_BY(lock) = true;
    // What the line opened last carries (serial, Modbus TCP, RTU over TCP),
    // set when it is opened; the frames of the port's requests follow it. An
    // atomic, as the poll and the writes read it without the port's lock.
    std::atomic<platform::LineKind> transport{platform::LineKind::Serial};
    // The last open failed and was logged: the next failure is not.
    bool openFailed GUARDED_BY(lock) = false;
};

} // namespace quenlor
