// The value codec: how a tag's value is taken from the registers or coils of
// a read response, and how a value is laid out in a write request.
//
// Pure functions over a frame and a tag's configuration; they own nothing and
// keep no state, so they may be called from any thread. The caller holds
// tagLock while it reads the tag's fields.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/com_types.h"
#include "modbus/modbus_frame.h"
#include "tagdb/tag.h"

namespace quenlor {

// Whether the register type addresses coils (single bits) rather than registers.
bool IsCoil(uint32_t registerType);

// Registers that the decoding of `tag` reads from its offset on.
size_t RegistersRead(const OModbusTag &tag);

// Whether the `bytes` of response data hold everything `tag` is decoded from.
bool Covers(size_t bytes, const OModbusTag &tag, size_t i);

// The value of `tag` at register (or coil) offset `i` of the response.
void DecodeValue(ModbusFrame &frame, const OModbusTag &tag, size_t i, bool swapWords, VARIANT &v);

// The quality of a tag that the poll does not read: a configuration error
// for a refused layout, otherwise a communication failure.
uint16_t UnreadableQuality(const OModbusTag &tag);

// Gives an analog tag's raw double the tag's data type.
void RawToDataType(VARIANT &v, VARTYPE type);

// Builds the write request of `v` for `tag` after the slave address; false if
// the value does not fit in one request.
bool BuildWrite(ModbusFrame &frame, const OModbusTag &tag, const VARIANT &v, bool swapWords,
                size_t maxWriteBytes);

} // namespace quenlor
