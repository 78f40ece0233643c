// IOPCCommon of the server: one locale, no client name, and the error texts
// of the system's message table.
#include <cstring>

#include "com/task_memory.h"
#include "common/com_api.h"
#include "server/server.h"

namespace quenlor {

namespace {

constexpr LCID kOnlyLocale = LOCALE_SYSTEM_DEFAULT;

// The system's text for `code` in `language`, allocated by the system (free
// with LocalFree); null if it has none.
LPWSTR SystemText(HRESULT code, DWORD language)
{
    LPWSTR text = nullptr;
    DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, static_cast<DWORD>(code), language, reinterpret_cast<LPWSTR>(&text), 0, nullptr);
    if (length == 0) {
        if (text != nullptr) {
            LocalFree(text);
        }
        return nullptr;
    }
    return text;
}

} // namespace

HRESULT OServer::SetLocaleID(LCID dwLcid)
{
    return dwLcid == kOnlyLocale ? S_OK : E_INVALIDARG;
}

HRESULT OServer::GetLocaleID(LCID *pdwLcid)
{
    if (pdwLcid == nullptr) {
        return E_INVALIDARG;
    }
    *pdwLcid = kOnlyLocale;
    return S_OK;
}

HRESULT OServer::QueryAvailableLocaleIDs(DWORD *pdwCount, LCID **pdwLcid)
{
    if (pdwCount == nullptr || pdwLcid == nullptr) {
        return E_INVALIDARG;
    }
    *pdwCount = 1;
    *pdwLcid = static_cast<LCID *>(CoTaskMemAlloc(sizeof(LCID)));
    if (*pdwLcid == nullptr) {
        return E_OUTOFMEMORY;
    }
    (*pdwLcid)[0] = kOnlyLocale;
    return S_OK;
}

HRESULT OServer::GetErrorString(HRESULT dwError, LPWSTR *ppString)
{
    if (ppString == nullptr) {
        return E_INVALIDARG;
    }
    *ppString = nullptr;
    // The system default language first; the system's own search order
    // when it has no text in that language.
    LPWSTR text = SystemText(dwError, MAKELANGID(LANG_NEUTRAL, SUBLANG_SYS_DEFAULT));
    if (text == nullptr && GetLastError() == ERROR_RESOURCE_LANG_NOT_FOUND) {
        text = SystemText(dwError, 0);
    }
    if (text == nullptr) {
        return E_FAIL;
    }
    size_t length = 0;
    while (text[length] != 0) {
        ++length;
    }
    auto *copy = static_cast<LPWSTR>(CoTaskMemAlloc((length + 1) * sizeof(OLECHAR)));
    if (copy != nullptr) {
        std::memcpy(copy, text, (length + 1) * sizeof(OLECHAR));
    }
    LocalFree(text);
    *ppString = copy;
    return copy != nullptr ? S_OK : E_FAIL;
}

HRESULT OServer::SetClientName(LPCWSTR)
{
    return S_OK;
}

} // namespace quenlor
