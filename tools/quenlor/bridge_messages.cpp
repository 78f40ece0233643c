/*
 * Converts between item IDs and topic paths, and turns set payloads into VARIANTs. NeedsEscape is
 * shared by both path directions, so what one writes is exactly what the other accepts; a change
 * to it changes published topics as well.
 */
#include "tools/quenlor/bridge_messages.h"

namespace quenlor::client {

namespace {

constexpr char kHex[] = "0123456789ABCDEF";

bool NeedsEscape(unsigned char byte)
{
    return byte < 0x20 || byte == 0x7F || byte == '%' || byte == '/' || byte == '+' || byte == '#';
}

// Lower-case digits give -1 on purpose of the one-spelling rule: "%2f" is refused where "%2F" is
// read.
int HexValue(char c)
{
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

} // namespace

std::string ItemTopicPath(std::string_view id)
{
    std::string path;
    path.reserve(id.size());
    for (char c : id) {
        auto byte = static_cast<unsigned char>(c);
        if (c == '.') {
            path += '/';
        } else if (NeedsEscape(byte)) {
            path += '%';
            path += kHex[byte >> 4];
            path += kHex[byte & 0x0F];
        } else {
            path += c;
        }
    }
    return path;
}

bool ItemIdOfTopicPath(std::string_view path, std::string &id)
{
    std::string result;
    result.reserve(path.size());
    for (size_t i = 0; i < path.size(); ++i) {
        char c = path[i];
        if (c == '/') {
            result += '.';
        } else if (c == '%') {
            // The '%' and two digits must remain: in "50%2" only 2 characters are left at the '%',
            // so the path is refused before reading past its end.
            if (path.size() - i < 3) {
                return false;
            }
            int high = HexValue(path[i + 1]);
            int low = high < 0 ? -1 : HexValue(path[i + 2]);
            if (low < 0) {
                return false;
            }
            auto byte = static_cast<unsigned char>(high * 16 + low);
            if (!NeedsEscape(byte)) {
                return false;
            }
            result += static_cast<char>(byte);
            i += 2;
        } else if (c == '.' || NeedsEscape(static_cast<unsigned char>(c))) {
            return false;
        } else {
            result += c;
        }
    }
    // The caller's id is assigned only on success and is untouched by a refusal.
    id = std::move(result);
    return true;
}

ValueInput SetPayloadToValue(std::string_view payload, VARTYPE type, VARIANT &value)
{
    // Comes before every return, so the caller can clear the value whatever the result.
    VariantInit(&value);
    if (payload.find('\0') != std::string_view::npos) {
        return {E_INVALIDARG, "the payload holds a NUL byte"};
    }
    size_t start = payload.find_first_not_of(" \t\r\n");
    if (start == std::string_view::npos) {
        return {E_INVALIDARG, "the payload is empty"};
    }
    // Parsing without exceptions yields a discarded value on bad JSON, which lets plain text
    // through: true is a JSON boolean, while on fails to parse and goes to TextToValue.
    nlohmann::json json = nlohmann::json::parse(payload.begin(), payload.end(), nullptr, false);
    if (json.is_discarded()) {
        if (payload[start] == '{' || payload[start] == '[') {
            return {E_INVALIDARG, "the payload is not valid JSON"};
        }
        return TextToValue(payload, type, value);
    }
    // What remains to refuse here is well-formed JSON of another kind: null, objects and arrays.
    if (!json.is_number() && !json.is_boolean() && !json.is_string()) {
        return {E_INVALIDARG, "the payload must be a JSON number, boolean or string, or plain "
                              "text"};
    }
    return JsonToValue(json, type, value);
}

} // namespace quenlor::client
