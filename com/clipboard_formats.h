// The clipboard formats of the OPC 1.0 data streams, registered once at
// start-up (before any group exists) and read by the groups afterwards.
#pragma once

#include "common/com_types.h"

namespace quenlor {

extern UINT cfData;          // "OPCSTMFORMATDATA"
extern UINT cfDataTime;      // "OPCSTMFORMATDATATIME"
extern UINT cfWriteComplete; // "OPCSTMFORMATWRITECOMPLETE"

} // namespace quenlor
