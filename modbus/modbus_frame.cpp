#include "modbus/modbus_frame.h"

#include <cstring>

namespace quenlor {

ModbusFrame::ModbusFrame()
{
    Reset();
}

ModbusFrame::~ModbusFrame() = default;

void ModbusFrame::Reset()
{
    std::memset(buffer, kFill, sizeof buffer);
    data.reset();
    dataCount = 0;
    length = 0;
    timestamp = FILETIME{};
    received = false;
    decoded_ = false;
}

std::u16string ModbusFrame::GetChars(size_t offset)
{
    EnsureDecoded();
    std::u16string text;
    // Each byte is one character; Latin-1 makes the reading the exact inverse
    // of a write, which sends the low byte of each character.
    for (size_t i = offset; i < dataCount && data[i] != 0; ++i) {
        text.push_back(static_cast<char16_t>(data[i]));
    }
    return text;
}

} // namespace quenlor
