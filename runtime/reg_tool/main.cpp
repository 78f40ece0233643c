// quenlor-reg: query, add and delete registry keys and values.
// Exit status: 0 done, 1 the registry refused, 2 the command line is wrong.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/com_api.h"
#include "common/reg_api.h"
#include "common/text.h"
#include "quenlor_version.h"
#include "runtime/reg_tool/arguments.h"

using namespace quenlor;
using namespace quenlor::regtool;

namespace {

constexpr int kDone = 0;
constexpr int kFailed = 1;
constexpr int kUsageError = 2;

// Closes the key when the command is done with it.
class KeyHandle {
public:
    KeyHandle() = default;
    KeyHandle(const KeyHandle &) = delete;
    KeyHandle &operator=(const KeyHandle &) = delete;
    ~KeyHandle()
    {
        if (key_ != nullptr) {
            RegCloseKey(key_);
        }
    }
    HKEY *Out() { return &key_; }
    HKEY Get() const { return key_; }

private:
    HKEY key_ = nullptr;
};

int Fail(LONG error)
{
    LPWSTR text = nullptr;
    std::string message;
    if (FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_ALLOCATE_BUFFER |
                           FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, static_cast<DWORD>(error), 0, reinterpret_cast<LPWSTR>(&text), 0,
                       nullptr) != 0) {
        message = ToUtf8(text);
        LocalFree(text);
        while (!message.empty() && (message.back() == '\n' || message.back() == '\r')) {
            message.pop_back();
        }
    } else {
        message = "the registry call failed";
    }
    std::fprintf(stderr, "quenlor-reg: ERROR: %s (error %ld)\n", message.c_str(),
                 static_cast<long>(error));
    return kFailed;
}

const char *TypeName(DWORD type)
{
    switch (type) {
    case REG_NONE:
        return "REG_NONE";
    case REG_SZ:
        return "REG_SZ";
    case REG_EXPAND_SZ:
        return "REG_EXPAND_SZ";
    case REG_BINARY:
        return "REG_BINARY";
    case REG_DWORD:
        return "REG_DWORD";
    case REG_MULTI_SZ:
        return "REG_MULTI_SZ";
    default:
        return "REG_UNKNOWN";
    }
}

std::string ShowData(DWORD type, const std::vector<BYTE> &data)
{
    char text[16];
    if (type == REG_DWORD && data.size() == 4) {
        DWORD v = data[0] | (data[1] << 8) | (data[2] << 16) | (static_cast<DWORD>(data[3]) << 24);
        std::snprintf(text, sizeof text, "0x%x", static_cast<unsigned>(v));
        return text;
    }
    if (type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ) {
        std::u16string units;
        for (size_t i = 0; i + 1 < data.size(); i += 2) {
            units.push_back(static_cast<char16_t>(data[i] | (data[i + 1] << 8)));
        }
        // A multi-string shows its parts joined by \0, as reg does.
        while (!units.empty() && units.back() == 0) {
            units.pop_back();
        }
        std::string out;
        for (char16_t c : units) {
            out += c == 0 ? std::string("\\0") : ToUtf8(std::u16string(1, c));
        }
        return out;
    }
    std::string out;
    for (BYTE b : data) {
        std::snprintf(text, sizeof text, "%02X", b);
        out += text;
    }
    return out;
}

void PrintValue(const std::u16string &name, DWORD type, const std::vector<BYTE> &data)
{
    std::printf("    %s    %s    %s\n", name.empty() ? "(Default)" : ToUtf8(name).c_str(),
                TypeName(type), ShowData(type, data).c_str());
}

LONG ReadValue(HKEY key, const std::u16string &name, DWORD &type, std::vector<BYTE> &data)
{
    while (true) {
        DWORD size = static_cast<DWORD>(data.size());
        LONG result = RegQueryValueExW(key, name.c_str(), nullptr, &type,
                                       data.empty() ? nullptr : data.data(), &size);
        if (result == ERROR_SUCCESS && (!data.empty() || size == 0)) {
            data.resize(size);
            return ERROR_SUCCESS;
        }
        if (result != ERROR_SUCCESS && result != ERROR_MORE_DATA) {
            return result;
        }
        data.resize(size); // asked for the size, or it grew meanwhile
    }
}

int Query(const Request &request)
{
    KeyHandle key;
    if (LONG r = RegOpenKeyExW(request.root, request.subKey.c_str(), 0, KEY_READ, key.Out());
        r != ERROR_SUCCESS) {
        return Fail(r);
    }
    std::string path = request.rootName;
    if (!request.subKey.empty()) {
        path += '\\';
        path += ToUtf8(request.subKey);
    }
    if (request.hasValue) {
        DWORD type = 0;
        std::vector<BYTE> data;
        if (LONG r = ReadValue(key.Get(), request.valueName, type, data); r != ERROR_SUCCESS) {
            return Fail(r);
        }
        std::printf("\n%s\n", path.c_str());
        PrintValue(request.valueName, type, data);
        std::printf("\n");
        return kDone;
    }
    std::printf("\n%s\n", path.c_str());
    for (DWORD i = 0;; ++i) {
        std::vector<char16_t> name(16384);
        DWORD length = static_cast<DWORD>(name.size());
        DWORD type = 0;
        DWORD size = 0;
        LONG r = RegEnumValueW(key.Get(), i, name.data(), &length, nullptr, &type, nullptr, &size);
        if (r == ERROR_NO_MORE_ITEMS) {
            break;
        }
        if (r != ERROR_SUCCESS) {
            return Fail(r);
        }
        std::u16string valueName(name.data(), length);
        std::vector<BYTE> data;
        if (r = ReadValue(key.Get(), valueName, type, data); r != ERROR_SUCCESS) {
            return Fail(r);
        }
        PrintValue(valueName, type, data);
    }
    std::printf("\n");
    for (DWORD i = 0;; ++i) {
        char16_t name[256];
        DWORD length = 256;
        LONG r = RegEnumKeyExW(key.Get(), i, name, &length, nullptr, nullptr, nullptr, nullptr);
        if (r == ERROR_NO_MORE_ITEMS) {
            break;
        }
        if (r != ERROR_SUCCESS) {
            return Fail(r);
        }
        std::printf("%s\\%s\n", path.c_str(), ToUtf8(std::u16string(name, length)).c_str());
    }
    return kDone;
}

int Add(const Request &request)
{
    KeyHandle key;
    if (LONG r =
            RegCreateKeyExW(request.root, request.subKey.c_str(), 0, nullptr,
                            REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, key.Out(), nullptr);
        r != ERROR_SUCCESS) {
        return Fail(r);
    }
    if (request.hasValue && !request.force &&
        RegQueryValueExW(key.Get(), request.valueName.c_str(), nullptr, nullptr, nullptr,
                         nullptr) == ERROR_SUCCESS) {
        if (request.valueName.empty()) {
            std::fprintf(stderr,
                         "quenlor-reg: ERROR: the value (Default) exists; /f overwrites it\n");
        } else {
            std::fprintf(stderr, "quenlor-reg: ERROR: the value \"%s\" exists; /f overwrites it\n",
                         ToUtf8(request.valueName).c_str());
        }
        return kFailed;
    }
    if (request.hasValue) {
        if (LONG r = RegSetValueExW(key.Get(), request.valueName.c_str(), 0, request.type,
                                    request.data.data(), static_cast<DWORD>(request.data.size()));
            r != ERROR_SUCCESS) {
            return Fail(r);
        }
    }
    std::printf("The operation completed successfully.\n");
    return kDone;
}

int Delete(const Request &request)
{
    LONG r;
    if (request.hasValue) {
        KeyHandle key;
        r = RegOpenKeyExW(request.root, request.subKey.c_str(), 0, KEY_SET_VALUE, key.Out());
        if (r == ERROR_SUCCESS) {
            r = RegDeleteValueW(key.Get(), request.valueName.c_str());
        }
    } else {
        r = RegDeleteTreeW(request.root, request.subKey.c_str());
    }
    if (r != ERROR_SUCCESS) {
        return Fail(r);
    }
    std::printf("The operation completed successfully.\n");
    return kDone;
}

// Gives each standard stream that the process was started without a
// descriptor that refuses writes, so that no registry file opened later
// takes its number and receives what is printed.
void GuardStandardStreams()
{
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
            int opened = ::open("/dev/null", O_RDONLY);
            if (opened != fd && opened >= 0) {
                ::close(opened);
            }
        }
    }
}

// `status`, or 1 with the reason when what was printed cannot be written.
int Finish(int status)
{
    if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0) {
        std::fprintf(stderr, "quenlor-reg: cannot write the output: %s\n", std::strerror(errno));
        return kFailed;
    }
    return status;
}

int Run(const std::vector<std::string> &args);

} // namespace

int main(int argc, char **argv)
{
    GuardStandardStreams();
    return Finish(Run(std::vector<std::string>(argv + 1, argv + argc)));
}

namespace {

int Run(const std::vector<std::string> &args)
{
    if (args.size() == 1 && args[0] == "--version") {
        std::puts("quenlor-reg " QUENLOR_VERSION_TEXT);
        return kDone;
    }
    ParseResult parsed = ParseArguments(args);
    if (!parsed.request) {
        std::fprintf(stderr, "quenlor-reg: %s\n%s", parsed.error.c_str(), kUsage);
        return kUsageError;
    }
    try {
        switch (parsed.request->command) {
        case Command::kQuery:
            return Query(*parsed.request);
        case Command::kAdd:
            return Add(*parsed.request);
        case Command::kDelete:
            return Delete(*parsed.request);
        case Command::kHelp:
            std::fputs(kUsage, stdout);
            return kDone;
        }
    } catch (const std::bad_alloc &) {
        std::fprintf(stderr, "quenlor-reg: out of memory\n");
    }
    return kFailed;
}

} // namespace
