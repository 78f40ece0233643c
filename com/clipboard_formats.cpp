#include "com/clipboard_formats.h"

namespace quenlor {

UINT cfData = 0;
UINT cfDataTime = 0;
UINT cfWriteComplete = 0;

} // namespace quenlor
