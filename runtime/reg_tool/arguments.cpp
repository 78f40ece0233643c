#include "runtime/reg_tool/arguments.h"

#include <cerrno>
#include <cstdlib>

#include "common/text.h"

namespace quenlor::regtool {

namespace {

bool IsSwitch(const std::string &arg, std::u16string_view name)
{
    return arg.size() >= 2 && (arg[0] == '/' || arg[0] == '-') &&
           EqualsIgnoreCase(ToUtf16(arg.substr(1)), name);
}

bool ParseKey(const std::string &text, Request &request)
{
    std::u16string key = ToUtf16(text);
    size_t slash = key.find(u'\\');
    std::u16string root = key.substr(0, slash);
    if (EqualsIgnoreCase(root, u"HKLM") || EqualsIgnoreCase(root, u"HKEY_LOCAL_MACHINE")) {
        request.root = HKEY_LOCAL_MACHINE;
        request.rootName = "HKEY_LOCAL_MACHINE";
    } else if (EqualsIgnoreCase(root, u"HKCR") || EqualsIgnoreCase(root, u"HKEY_CLASSES_ROOT")) {
        request.root = HKEY_CLASSES_ROOT;
        request.rootName = "HKEY_CLASSES_ROOT";
    } else {
        return false;
    }
    request.subKey = slash == std::u16string::npos ? u"" : key.substr(slash + 1);
    return true;
}

bool ParseType(const std::string &text, DWORD &type)
{
    struct Name {
        const char16_t *name;
        DWORD type;
    };
    static const Name kTypes[] = {{u"REG_SZ", REG_SZ},
                                  {u"REG_EXPAND_SZ", REG_EXPAND_SZ},
                                  {u"REG_DWORD", REG_DWORD},
                                  {u"REG_BINARY", REG_BINARY}};
    for (const Name &n : kTypes) {
        if (EqualsIgnoreCase(ToUtf16(text), n.name)) {
            type = n.type;
            return true;
        }
    }
    return false;
}

// Turns the /d text into the bytes of a value of `type`.
bool EncodeData(const std::string &text, DWORD type, std::vector<BYTE> &out)
{
    out.clear();
    if (type == REG_DWORD) {
        // Decimal, or hexadecimal with 0x, as reg accepts them.
        if (text.empty() || text[0] == '-' || text[0] == '+') {
            return false;
        }
        errno = 0;
        char *end = nullptr;
        unsigned long long value = std::strtoull(text.c_str(), &end, 0);
        if (errno != 0 || *end != '\0' || value > 0xFFFFFFFFull ||
            (text.size() > 1 && text[0] == '0' && text[1] != 'x' && text[1] != 'X')) {
            return false;
        }
        for (int i = 0; i < 4; ++i) {
            out.push_back(static_cast<BYTE>(value >> (8 * i)));
        }
        return true;
    }
    if (type == REG_BINARY) {
        if (text.size() % 2 != 0) {
            return false;
        }
        for (size_t i = 0; i < text.size(); i += 2) {
            char pair[3] = {text[i], text[i + 1], '\0'};
            char *end = nullptr;
            long byte = std::strtol(pair, &end, 16);
            if (*end != '\0' || pair[0] == '-' || pair[0] == '+' || pair[0] == ' ') {
                return false;
            }
            out.push_back(static_cast<BYTE>(byte));
        }
        return true;
    }
    if (!IsValidUtf8(text)) {
        return false;
    }
    for (char16_t c : ToUtf16(text)) {
        out.push_back(static_cast<BYTE>(c & 0xFF));
        out.push_back(static_cast<BYTE>(c >> 8));
    }
    out.push_back(0);
    out.push_back(0);
    return true;
}

ParseResult Error(std::string message)
{
    return ParseResult{std::nullopt, std::move(message)};
}

} // namespace

const char kUsage[] =
    "Usage:\n"
    "  quenlor-reg query  KEY [/v NAME | /ve]\n"
    "  quenlor-reg add    KEY [/v NAME | /ve] [/t REG_SZ|REG_EXPAND_SZ|REG_DWORD|REG_BINARY]\n"
    "                         [/d DATA] [/f]\n"
    "  quenlor-reg delete KEY [/v NAME | /ve] [/f]\n"
    "  quenlor-reg --version\n"
    "KEY is ROOT\\SUBKEY, ROOT one of HKLM, HKCR, HKEY_LOCAL_MACHINE, HKEY_CLASSES_ROOT.\n"
    "/ve names the default value; delete without /v removes the key and everything below it.\n"
    "add overwrites a value that exists only with /f. DATA of a string type is UTF-8.\n"
    "The registry file is QUENLOR_REGISTRY, or ~/.quenlor/registry.reg when that is unset.\n";

ParseResult ParseArguments(const std::vector<std::string> &args)
{
    if (args.empty()) {
        return Error("a command is needed");
    }
    Request request;
    const std::string &command = args[0];
    if (IsSwitch(command, u"?") || command == "--help" || IsSwitch(command, u"h")) {
        request.command = Command::kHelp;
        return ParseResult{request, ""};
    }
    std::u16string name = ToUtf16(command);
    if (EqualsIgnoreCase(name, u"query")) {
        request.command = Command::kQuery;
    } else if (EqualsIgnoreCase(name, u"add")) {
        request.command = Command::kAdd;
    } else if (EqualsIgnoreCase(name, u"delete")) {
        request.command = Command::kDelete;
    } else {
        return Error("unknown command \"" + command + "\"");
    }
    if (args.size() < 2 || args[1].empty() || args[1][0] == '/') {
        return Error("a KEY is needed after " + command);
    }
    if (!ParseKey(args[1], request)) {
        return Error("\"" + args[1] + "\" is not under HKLM or HKCR");
    }

    bool hasType = false;
    std::optional<std::string> data;
    for (size_t i = 2; i < args.size(); ++i) {
        const std::string &arg = args[i];
        bool takesText = IsSwitch(arg, u"v") || IsSwitch(arg, u"t") || IsSwitch(arg, u"d");
        if (takesText && i + 1 >= args.size()) {
            return Error(arg + " needs a value");
        }
        if (IsSwitch(arg, u"v") || IsSwitch(arg, u"ve")) {
            if (request.hasValue) {
                return Error("give one /v NAME or /ve");
            }
            request.hasValue = true;
            if (IsSwitch(arg, u"v")) {
                request.valueName = ToUtf16(args[++i]);
                if (request.valueName.empty()) {
                    return Error("/v needs a name; /ve names the default value");
                }
            }
        } else if (IsSwitch(arg, u"t") && request.command == Command::kAdd) {
            if (hasType || !ParseType(args[++i], request.type)) {
                return Error("/t takes one of REG_SZ, REG_EXPAND_SZ, REG_DWORD, REG_BINARY");
            }
            hasType = true;
        } else if (IsSwitch(arg, u"d") && request.command == Command::kAdd) {
            if (data) {
                return Error("/d is given twice");
            }
            data = args[++i];
        } else if (IsSwitch(arg, u"f") && request.command != Command::kQuery) {
            // delete never asks, so /f changes only what add may do.
            request.force = true;
        } else {
            return Error("unexpected argument \"" + arg + "\"");
        }
    }
    if (request.command == Command::kAdd) {
        if ((data || hasType) && !request.hasValue) {
            return Error("/t and /d need /v NAME or /ve");
        }
        if (request.hasValue && !EncodeData(data.value_or(""), request.type, request.data)) {
            return Error("\"" + data.value_or("") + "\" is not valid data for /t");
        }
    }
    if (request.command == Command::kDelete && !request.hasValue && request.subKey.empty()) {
        return Error("a root key cannot be deleted");
    }
    return ParseResult{request, ""};
}

} // namespace quenlor::regtool
