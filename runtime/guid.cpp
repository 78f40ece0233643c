// GUIDs as text and class names: the braced string form that registration
// keys and clients use, and the ProgID entries of HKEY_CLASSES_ROOT.
#include <cstring>
#include <new>

#include "common/com_api.h"
#include "common/olestr.h"
#include "common/text.h"
#include "runtime/activation_internal.h"

namespace quenlor::runtime {

namespace {

constexpr size_t kBracedLength = 38; // without the terminating zero
constexpr char16_t kHexDigits[] = u"0123456789ABCDEF";

void PutHex(char16_t *out, uint32_t value, int digits)
{
    for (int i = digits - 1; i >= 0; --i) {
        out[i] = kHexDigits[value & 0xF];
        value >>= 4;
    }
}

bool ReadHex(std::u16string_view text, size_t at, int digits, uint32_t *value)
{
    uint32_t result = 0;
    for (int i = 0; i < digits; ++i) {
        int v = HexDigitValue(text[at + i]);
        if (v < 0) {
            return false;
        }
        result = (result << 4) | static_cast<uint32_t>(v);
    }
    *value = result;
    return true;
}

// Exactly the braced form, digits in either case, nothing after the brace.
bool ParseBracedGuid(std::u16string_view text, GUID *guid)
{
    if (text.size() != kBracedLength || text[0] != u'{' || text[37] != u'}' || text[9] != u'-' ||
        text[14] != u'-' || text[19] != u'-' || text[24] != u'-') {
        return false;
    }
    uint32_t data1 = 0;
    uint32_t data2 = 0;
    uint32_t data3 = 0;
    if (!ReadHex(text, 1, 8, &data1) || !ReadHex(text, 10, 4, &data2) ||
        !ReadHex(text, 15, 4, &data3)) {
        return false;
    }
    static constexpr size_t kByteAt[8] = {20, 22, 25, 27, 29, 31, 33, 35};
    BYTE bytes[8];
    for (int i = 0; i < 8; ++i) {
        uint32_t b = 0;
        if (!ReadHex(text, kByteAt[i], 2, &b)) {
            return false;
        }
        bytes[i] = static_cast<BYTE>(b);
    }
    guid->Data1 = data1;
    guid->Data2 = static_cast<WORD>(data2);
    guid->Data3 = static_cast<WORD>(data3);
    std::memcpy(guid->Data4, bytes, sizeof(bytes));
    return true;
}

HRESULT CopyToTaskMemory(std::u16string_view text, LPOLESTR *out)
{
    auto *block = static_cast<OLECHAR *>(CoTaskMemAlloc((text.size() + 1) * sizeof(OLECHAR)));
    if (block == nullptr) {
        return E_OUTOFMEMORY;
    }
    std::memcpy(block, text.data(), text.size() * sizeof(OLECHAR));
    block[text.size()] = 0;
    *out = block;
    return S_OK;
}

HRESULT StringFromGuidToTaskMemory(REFGUID guid, LPOLESTR *out)
{
    if (out == nullptr) {
        return E_INVALIDARG;
    }
    *out = nullptr;
    try {
        return CopyToTaskMemory(BracedGuid(guid), out);
    } catch (const std::bad_alloc &) {
        return E_OUTOFMEMORY;
    }
}

HRESULT ClsidFromProgIdText(std::u16string_view progId, GUID *clsid)
{
    // A ProgID is one key name directly under HKEY_CLASSES_ROOT; a backslash
    // would reach into some other key's subtree.
    if (progId.empty() || progId.find(u'\\') != std::u16string_view::npos) {
        return REGDB_E_CLASSNOTREG;
    }
    std::u16string text;
    switch (ReadDefaultText(HKEY_CLASSES_ROOT, std::u16string(progId) + u"\\CLSID", &text)) {
    case RegistryText::kFound:
        break;
    case RegistryText::kMissing:
        return REGDB_E_CLASSNOTREG;
    case RegistryText::kNotText:
        return CO_E_CLASSSTRING;
    case RegistryText::kUnreadable:
        return REGDB_E_READREGDB;
    }
    return ParseBracedGuid(text, clsid) ? S_OK : CO_E_CLASSSTRING;
}

} // namespace

std::u16string BracedGuid(REFGUID guid)
{
    std::u16string text(kBracedLength, u'-');
    char16_t *out = text.data();
    out[0] = u'{';
    PutHex(out + 1, guid.Data1, 8);
    PutHex(out + 10, guid.Data2, 4);
    PutHex(out + 15, guid.Data3, 4);
    PutHex(out + 20, guid.Data4[0], 2);
    PutHex(out + 22, guid.Data4[1], 2);
    for (int i = 2; i < 8; ++i) {
        PutHex(out + 25 + 2 * (i - 2), guid.Data4[i], 2);
    }
    out[37] = u'}';
    return text;
}

} // namespace quenlor::runtime

using quenlor::OleView;
using quenlor::runtime::BracedGuid;

extern "C" {

int StringFromGUID2(REFGUID rguid, LPOLESTR lpsz, int cchMax)
{
    constexpr int kUnits = static_cast<int>(quenlor::runtime::kBracedLength) + 1;
    if (lpsz == nullptr || cchMax < kUnits) {
        return 0;
    }
    try {
        std::u16string text = BracedGuid(rguid);
        std::memcpy(lpsz, text.c_str(), kUnits * sizeof(OLECHAR));
        return kUnits;
    } catch (const std::bad_alloc &) {
        return 0;
    }
}

HRESULT StringFromCLSID(REFCLSID rclsid, LPOLESTR *lplpsz)
{
    return quenlor::runtime::StringFromGuidToTaskMemory(rclsid, lplpsz);
}

HRESULT StringFromIID(REFIID rclsid, LPOLESTR *lplpsz)
{
    return quenlor::runtime::StringFromGuidToTaskMemory(rclsid, lplpsz);
}

HRESULT CLSIDFromString(LPCOLESTR lpsz, LPCLSID pclsid)
{
    if (pclsid == nullptr) {
        return E_INVALIDARG;
    }
    std::memset(pclsid, 0, sizeof(*pclsid));
    if (lpsz == nullptr) {
        return S_OK; // CLSID_NULL, as on Windows
    }
    std::u16string_view text = OleView(lpsz);
    if (!text.empty() && text[0] == u'{') {
        return quenlor::runtime::ParseBracedGuid(text, pclsid) ? S_OK : CO_E_CLASSSTRING;
    }
    // Anything else may be a ProgID; a name that is not registered is as
    // malformed a class string as a broken GUID.
    try {
        GUID found{};
        if (FAILED(quenlor::runtime::ClsidFromProgIdText(text, &found))) {
            return CO_E_CLASSSTRING;
        }
        *pclsid = found;
        return S_OK;
    } catch (const std::bad_alloc &) {
        return E_OUTOFMEMORY;
    }
}

HRESULT IIDFromString(LPCOLESTR lpsz, LPIID lpiid)
{
    if (lpiid == nullptr) {
        return E_INVALIDARG;
    }
    std::memset(lpiid, 0, sizeof(*lpiid));
    if (lpsz == nullptr) {
        return S_OK;
    }
    return quenlor::runtime::ParseBracedGuid(OleView(lpsz), lpiid) ? S_OK : E_INVALIDARG;
}

HRESULT CLSIDFromProgID(LPCOLESTR lpszProgID, LPCLSID lpclsid)
{
    if (lpszProgID == nullptr || lpclsid == nullptr) {
        return E_INVALIDARG;
    }
    std::memset(lpclsid, 0, sizeof(*lpclsid));
    try {
        GUID found{};
        HRESULT hr = quenlor::runtime::ClsidFromProgIdText(OleView(lpszProgID), &found);
        if (SUCCEEDED(hr)) {
            *lpclsid = found;
        }
        return hr;
    } catch (const std::bad_alloc &) {
        return E_OUTOFMEMORY;
    }
}

HRESULT ProgIDFromCLSID(REFCLSID clsid, LPOLESTR *lplpszProgID)
{
    if (lplpszProgID == nullptr) {
        return E_INVALIDARG;
    }
    *lplpszProgID = nullptr;
    try {
        std::u16string progId;
        switch (quenlor::runtime::ReadDefaultText(
            HKEY_CLASSES_ROOT, u"CLSID\\" + BracedGuid(clsid) + u"\\ProgID", &progId)) {
        case quenlor::runtime::RegistryText::kFound:
            break;
        case quenlor::runtime::RegistryText::kUnreadable:
            return REGDB_E_READREGDB;
        default:
            return REGDB_E_CLASSNOTREG;
        }
        if (progId.empty()) {
            return REGDB_E_CLASSNOTREG;
        }
        return quenlor::runtime::CopyToTaskMemory(progId, lplpszProgID);
    } catch (const std::bad_alloc &) {
        return E_OUTOFMEMORY;
    }
}

} // extern "C"
