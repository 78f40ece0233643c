/*
 * Drains the subscription's changes, passing each one's quality to availability and its JSON text
 * to the latest values.
 */
#include "tools/quenlor/bridge_intake.h"

#include "tools/quenlor/output.h"

namespace quenlor::client {

void OpcIntake::Take()
{
    for (const Change &change : subscription_.Take()) {
        size_t index = 0;
        if (!items_.FindByHandle(change.item, index)) {
            continue;
        }
        availability_.Observe(index, change.quality);
        // Invalid UTF-8 in a value is replaced; the default handler would throw.
        latest_.Put(index,
                    ReadingJson(change.value.Get(), change.quality, change.time)
                        .dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
    }
}

} // namespace quenlor::client
