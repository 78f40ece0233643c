// libFuzzer target for the register map's CSV reader: any input must be
// read or refused without a crash or an overrun. What is read must write
// back to CSV that reads to the same fields, and a refusal names its line.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "tools/tdb/csv.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    using namespace quenlor::tdb;
    const std::string_view text(reinterpret_cast<const char *>(data), size);
    std::vector<CsvRecord> records;
    std::string error;
    if (!ReadCsv(text, records, error)) {
        if (error.rfind("line ", 0) != 0) {
            std::abort();
        }
        return 0;
    }
    std::string again;
    for (const CsvRecord &record : records) {
        again += WriteCsvRecord(record.fields);
    }
    std::vector<CsvRecord> reread;
    if (!ReadCsv(again, reread, error) || reread.size() != records.size()) {
        std::abort();
    }
    for (size_t i = 0; i < records.size(); ++i) {
        if (reread[i].fields != records[i].fields) {
            std::abort();
        }
    }
    return 0;
}
