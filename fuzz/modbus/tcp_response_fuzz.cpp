// Modbus TCP responses: completeness by function code and MBAP length,
// the header's checks (transaction, protocol, length), decoding.
#include "fuzz/modbus/response_fuzz.h"
#include "modbus/tcp_frame.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    return quenlor::FuzzResponse<quenlor::ModbusTcpFrame>(data, size);
}
