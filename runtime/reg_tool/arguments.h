// The command line of quenlor-reg, checked and parsed.
//
//   quenlor-reg query  KEY [/v NAME | /ve]
//   quenlor-reg add    KEY [/v NAME | /ve] [/t TYPE] [/d DATA] [/f]
//   quenlor-reg delete KEY [/v NAME | /ve] [/f]
//
// KEY is ROOT[\SUBKEY] with ROOT one of HKLM, HKCR, HKEY_LOCAL_MACHINE and
// HKEY_CLASSES_ROOT. Switches may start with '/' or '-' and ignore case.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "common/reg_api.h"

namespace quenlor::regtool {

enum class Command { kQuery, kAdd, kDelete, kHelp };

struct Request {
    Command command = Command::kHelp;
    HKEY root = nullptr;
    std::string rootName;     // the long name, for output
    std::u16string subKey;    // below the root, may be empty
    bool hasValue = false;    // /v or /ve was given
    std::u16string valueName; // empty for /ve
    DWORD type = REG_SZ;
    std::vector<BYTE> data; // what add writes, already encoded for `type`
    bool force = false;     // /f: add may overwrite a value that exists
};

// The request, or the reason the command line is not one.
struct ParseResult {
    std::optional<Request> request;
    std::string error;
};

ParseResult ParseArguments(const std::vector<std::string> &args);

extern const char kUsage[];

} // namespace quenlor::regtool
