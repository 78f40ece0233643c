// The Windows files of platform/files.h: the file's attributes are asked
// before it is opened, and the replacement is MoveFileExW with
// MOVEFILE_REPLACE_EXISTING after FlushFileBuffers.
#include "platform/files.h"

#include <windows.h>

#include <algorithm>
#include <string>

namespace quenlor::platform {

namespace {

std::wstring Wide(const std::string &path)
{
    int n = MultiByteToWideChar(CP_UTF8, 0, path.data(), static_cast<int>(path.size()), nullptr, 0);
    std::wstring wide(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, path.data(), static_cast<int>(path.size()), wide.data(), n);
    return wide;
}

std::string Reason(DWORD code)
{
    return "system error " + std::to_string(code);
}

} // namespace

bool ReadRegularFile(const std::string &path, std::vector<uint8_t> &bytes, std::string &error)
{
    std::wstring wide = Wide(path);
    DWORD attributes = GetFileAttributesW(wide.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        error = "cannot read " + path + ": " + Reason(GetLastError());
        return false;
    }
    if ((attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) != 0) {
        error = "cannot read " + path + ": not a regular file";
        return false;
    }
    HANDLE file = CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        error = "cannot read " + path + ": " + Reason(GetLastError());
        return false;
    }
    bool ok = GetFileType(file) == FILE_TYPE_DISK;
    if (!ok) {
        error = "cannot read " + path + ": not a regular file";
    }
    bytes.clear();
    while (ok) {
        uint8_t buffer[65536];
        DWORD n = 0;
        if (!ReadFile(file, buffer, sizeof buffer, &n, nullptr)) {
            error = "cannot read " + path + ": " + Reason(GetLastError());
            ok = false;
        } else if (n == 0) {
            break;
        } else {
            bytes.insert(bytes.end(), buffer, buffer + n);
        }
    }
    CloseHandle(file);
    return ok;
}

bool WriteWholeFile(const std::string &path, const std::vector<uint8_t> &bytes, std::string &error)
{
    std::wstring wide = Wide(path);
    DWORD attributes = GetFileAttributesW(wide.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES &&
        (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) != 0) {
        error = "cannot write " + path + ": not a regular file";
        return false;
    }
    std::wstring temp = wide + L".new";
    HANDLE file = CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        error = "cannot write " + path + ": " + Reason(GetLastError());
        return false;
    }
    DWORD failure = 0;
    size_t done = 0;
    while (failure == 0 && done < bytes.size()) {
        DWORD n = 0;
        DWORD chunk = static_cast<DWORD>(std::min<size_t>(bytes.size() - done, 1u << 20));
        if (!WriteFile(file, bytes.data() + done, chunk, &n, nullptr)) {
            failure = GetLastError();
        } else if (n == 0) {
            failure = ERROR_WRITE_FAULT;
        }
        done += n;
    }
    if (failure == 0 && !FlushFileBuffers(file)) {
        failure = GetLastError();
    }
    CloseHandle(file);
    if (failure == 0 &&
        !MoveFileExW(temp.c_str(), wide.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        failure = GetLastError();
    }
    if (failure != 0) {
        DeleteFileW(temp.c_str());
        error = "cannot write " + path + ": " + Reason(failure);
        return false;
    }
    return true;
}

void ReportFileSizeLimitAsError()
{
    // Windows has no file-size signal.
}

} // namespace quenlor::platform
