#include <windows.h>

#include <string>

#include "common/text.h"
#include "platform/os.h"
#include "platform/serial_line.h"
#include "platform/tcp_endpoint.h"
#include "platform/tcp_line.h"

namespace quenlor::platform::os {

namespace {

// The device path for `name`: COM<n> and COM<n>: become \\.\COM<n>, the
// only form that reaches ports above 9; other names are used as given.
std::wstring DevicePath(std::u16string_view name)
{
    std::u16string_view bare = name;
    if (!bare.empty() && bare.back() == u':') {
        bare.remove_suffix(1);
    }
    bool comForm = bare.size() > 3 && (bare[0] == u'C' || bare[0] == u'c') &&
                   (bare[1] == u'O' || bare[1] == u'o') && (bare[2] == u'M' || bare[2] == u'm') &&
                   bare[3] != u'0';
    for (size_t i = 3; comForm && i < bare.size(); ++i) {
        comForm = bare[i] >= u'0' && bare[i] <= u'9';
    }
    if (comForm) {
        return L"\\\\.\\" + std::wstring(bare.begin(), bare.end());
    }
    return std::wstring(name.begin(), name.end());
}

// The port map value of `name` (colon removed) under
// HKEY_LOCAL_MACHINE\Software\Quenlor\Ports, as UTF-8; false when there is
// none. Windows names its ports itself, so the map serves only to put a
// TCP endpoint behind a port name.
bool LookUpPortMapValue(std::u16string_view name, std::string &value)
{
    std::u16string_view bare = name;
    if (!bare.empty() && bare.back() == u':') {
        bare.remove_suffix(1);
    }
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Quenlor\\Ports", 0, KEY_QUERY_VALUE, &key) !=
        ERROR_SUCCESS) {
        return false;
    }
    std::wstring valueName(bare.begin(), bare.end());
    DWORD type = 0;
    DWORD bytes = 0;
    bool found = false;
    if (RegQueryValueExW(key, valueName.c_str(), nullptr, &type, nullptr, &bytes) ==
            ERROR_SUCCESS &&
        type == REG_SZ && bytes >= sizeof(wchar_t)) {
        std::wstring text(bytes / sizeof(wchar_t) + 1, L'\0');
        DWORD size = static_cast<DWORD>((text.size() - 1) * sizeof(wchar_t));
        if (RegQueryValueExW(key, valueName.c_str(), nullptr, &type,
                             reinterpret_cast<BYTE *>(text.data()), &size) == ERROR_SUCCESS &&
            type == REG_SZ) {
            text.resize(wcsnlen(text.c_str(), text.size()));
            value = ToUtf8(std::u16string(text.begin(), text.end()));
            found = true;
        }
    }
    RegCloseKey(key);
    return found;
}

class Win32SerialLine final : public SerialLine {
public:
    explicit Win32SerialLine(HANDLE handle) : handle_(handle) {}
    ~Win32SerialLine() override { CloseHandle(handle_); }

    bool GetSettings(LineSettings &settings) override
    {
        DCB dcb{};
        dcb.DCBlength = sizeof dcb;
        if (!GetCommState(handle_, &dcb)) {
            return false;
        }
        settings.baudRate = dcb.BaudRate;
        settings.binary = dcb.fBinary != 0;
        settings.parityCheck = dcb.fParity != 0;
        settings.nullStrip = dcb.fNull != 0;
        settings.ctsOutFlow = dcb.fOutxCtsFlow != 0;
        settings.rtsControl = static_cast<RtsControl>(dcb.fRtsControl);
        settings.byteSize = dcb.ByteSize;
        settings.parity = static_cast<Parity>(dcb.Parity);
        settings.stopBits = static_cast<StopBits>(dcb.StopBits);
        return true;
    }

    bool SetSettings(const LineSettings &settings) override
    {
        DCB dcb{};
        dcb.DCBlength = sizeof dcb;
        if (!GetCommState(handle_, &dcb)) {
            return false;
        }
        dcb.BaudRate = settings.baudRate;
        dcb.fBinary = settings.binary;
        dcb.fParity = settings.parityCheck;
        dcb.fNull = settings.nullStrip;
        dcb.fOutxCtsFlow = settings.ctsOutFlow;
        dcb.fRtsControl = static_cast<DWORD>(settings.rtsControl);
        dcb.ByteSize = settings.byteSize;
        dcb.Parity = static_cast<BYTE>(settings.parity);
        dcb.StopBits = static_cast<BYTE>(settings.stopBits);
        return SetCommState(handle_, &dcb) != 0;
    }

    bool GetTimeouts(LineTimeouts &timeouts) override
    {
        COMMTIMEOUTS values{};
        if (!GetCommTimeouts(handle_, &values)) {
            return false;
        }
        timeouts.readIntervalTimeout = values.ReadIntervalTimeout;
        timeouts.readTotalTimeoutMultiplier = values.ReadTotalTimeoutMultiplier;
        timeouts.readTotalTimeoutConstant = values.ReadTotalTimeoutConstant;
        timeouts.writeTotalTimeoutMultiplier = values.WriteTotalTimeoutMultiplier;
        timeouts.writeTotalTimeoutConstant = values.WriteTotalTimeoutConstant;
        return true;
    }

    bool SetTimeouts(const LineTimeouts &timeouts) override
    {
        COMMTIMEOUTS values{};
        values.ReadIntervalTimeout = timeouts.readIntervalTimeout;
        values.ReadTotalTimeoutMultiplier = timeouts.readTotalTimeoutMultiplier;
        values.ReadTotalTimeoutConstant = timeouts.readTotalTimeoutConstant;
        values.WriteTotalTimeoutMultiplier = timeouts.writeTotalTimeoutMultiplier;
        values.WriteTotalTimeoutConstant = timeouts.writeTotalTimeoutConstant;
        return SetCommTimeouts(handle_, &values) != 0;
    }

    bool Read(uint8_t *buffer, size_t size, size_t &received) override
    {
        received = 0;
        DWORD got = 0;
        DWORD want = size > MAXDWORD ? MAXDWORD : static_cast<DWORD>(size);
        if (!ReadFile(handle_, buffer, want, &got, nullptr)) {
            return false;
        }
        received = got;
        return true;
    }

    bool Write(const uint8_t *data, size_t size, size_t &written) override
    {
        written = 0;
        DWORD done = 0;
        DWORD count = size > MAXDWORD ? MAXDWORD : static_cast<DWORD>(size);
        if (!WriteFile(handle_, data, count, &done, nullptr)) {
            return false;
        }
        written = done;
        return true;
    }

    bool PurgeInput() override { return PurgeComm(handle_, PURGE_RXCLEAR) != 0; }

private:
    // Constant after construction.
    const HANDLE handle_;
};

} // namespace

std::unique_ptr<SerialLine> OpenSystemSerialLine(std::u16string_view name, std::string *error)
{
    auto fail = [&](const std::string &reason) {
        if (error) {
            *error = reason;
        }
    };
    if (name.empty() || name.find(u'\0') != std::u16string_view::npos) {
        fail("not a port name");
        return nullptr;
    }
    std::string mapped;
    if (LookUpPortMapValue(name, mapped)) {
        TcpEndpoint endpoint;
        if (ParsePortMapValue(mapped, endpoint, false) != PortMapForm::Endpoint) {
            LogRefusedMapValue(name, mapped);
            return nullptr;
        }
        return OpenTcpLine(name, endpoint);
    }
    std::wstring path = DevicePath(name);
    HANDLE handle = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                OPEN_EXISTING, 0, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD code = GetLastError();
        char text[256] = {};
        DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                 nullptr, code, 0, text, sizeof text, nullptr);
        while (n > 0 && (text[n - 1] == '\n' || text[n - 1] == '\r' || text[n - 1] == '.')) {
            text[--n] = 0;
        }
        fail(n ? std::string(text, n) : "system error " + std::to_string(code));
        return nullptr;
    }
    // A name that is not a port could name a file: only devices are lines.
    if (GetFileType(handle) != FILE_TYPE_CHAR) {
        CloseHandle(handle);
        fail("not a character device");
        return nullptr;
    }
    return std::make_unique<Win32SerialLine>(handle);
}

} // namespace quenlor::platform::os
