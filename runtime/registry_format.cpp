/*
 * Converts between a tree of registry keys and its text form, in both directions. Reading hands
 * the text to a single-use parser that takes one line at a time: a key line selects the current
 * key, creating the path below the root, and the value lines after it add to that key. Writing
 * walks the two root keys recursively and picks for each value the plainest notation that still
 * keeps its type and bytes, with hex as the fallback. The quoting, string and hex helpers come in
 * pairs, so a change to what one side writes needs the matching change on the side that reads it.
 */
#include "runtime/registry_format.h"

#include <cstdio>
#include <unordered_map>
#include <unordered_set>

#include "common/text.h"

namespace quenlor::registry {

namespace {

// The writer breaks hex data before bytes 25, 50 and so on, counting from 0. The reader accepts
// lines of other lengths.
constexpr size_t kHexBytesPerLine = 25;

// Line ends are not counted as space here; NextLine deals with those.
bool IsSpace(char c)
{
    return c == ' ' || c == '\t';
}

std::string_view TrimLeft(std::string_view s)
{
    while (!s.empty() && IsSpace(s.front())) {
        s.remove_prefix(1);
    }
    return s;
}

std::string_view TrimRight(std::string_view s)
{
    while (!s.empty() && IsSpace(s.back())) {
        s.remove_suffix(1);
    }
    return s;
}

// Parses 1 to maxDigits hex digits that make up all of `s`.
bool ParseHexNumber(std::string_view s, size_t maxDigits, DWORD &out)
{
    // The callers' limits of 2, 4 and 8 digits keep the result within a 32-bit DWORD, so the shift
    // below never drops digits.
    if (s.empty() || s.size() > maxDigits) {
        return false;
    }
    out = 0;
    for (char c : s) {
        int d = HexDigitValue(c);
        if (d < 0) {
            return false;
        }
        // Each digit moves the earlier ones up four bits: "1f" gives 1, then 0x1f.
        out = (out << 4) | static_cast<DWORD>(d);
    }
    return true;
}

void AppendCodeEscape(std::string &out, char16_t unit)
{
    static const char kDigits[] = "0123456789abcdef";
    out += "\\u";
    for (int shift = 12; shift >= 0; shift -= 4) {
        out.push_back(kDigits[(unit >> shift) & 0xF]);
    }
}

// Text between quotes, escaped so that any UTF-16 string survives.
std::string QuoteString(std::u16string_view text)
{
    std::string out = "\"";
    std::u16string plain;
    // Ordinary characters gather in `plain` and are converted together. It must be flushed before
    // an escape is appended, or the output would lose its order.
    auto flush = [&] {
        out += ToUtf8(plain);
        plain.clear();
    };
    for (size_t i = 0; i < text.size(); ++i) {
        char16_t c = text[i];
        // A complete surrogate pair is one character and goes out as UTF-8, both halves in the
        // same run so the conversion sees them together.
        if (IsHighSurrogate(c) && i + 1 < text.size() && IsLowSurrogate(text[i + 1])) {
            plain.push_back(c);
            plain.push_back(text[++i]);
            continue;
        }
        const char *escape = nullptr;
        switch (c) {
        case u'\\':
            escape = "\\\\";
            break;
        case u'"':
            escape = "\\\"";
            break;
        case u'\n':
            escape = "\\n";
            break;
        case u'\r':
            escape = "\\r";
            break;
        case u'\t':
            escape = "\\t";
            break;
        default:
            break;
        }
        if (escape != nullptr) {
            flush();
            out += escape;
        } else if (c < 0x20 || c == 0x7F || IsHighSurrogate(c) || IsLowSurrogate(c)) {
            flush();
            AppendCodeEscape(out, c);
        } else {
            plain.push_back(c);
        }
    }
    flush();
    out.push_back('"');
    return out;
}

// Reads a quoted string at the start of `s`; on success `s` is left after
// the closing quote.
bool UnquoteString(std::string_view &s, std::u16string &out, std::string &error)
{
    // `s` is shortened only on success; after a failure `out` may hold part of the text.
    if (s.empty() || s.front() != '"') {
        error = "expected a quoted string";
        return false;
    }
    out.clear();
    std::string plain;
    auto flush = [&] {
        out += ToUtf16(plain);
        plain.clear();
    };
    size_t i = 1;
    while (i < s.size()) {
        // Scanning single bytes is enough, because every byte of a multi-byte UTF-8 character is
        // 0x80 or above and so cannot look like a quote or a backslash.
        char c = s[i];
        if (c == '"') {
            flush();
            s.remove_prefix(i + 1);
            return true;
        }
        if (c != '\\') {
            plain.push_back(c);
            ++i;
            continue;
        }
        if (i + 1 >= s.size()) {
            break;
        }
        char e = s[i + 1];
        i += 2;
        switch (e) {
        case '\\':
            plain.push_back('\\');
            break;
        case '"':
            plain.push_back('"');
            break;
        case 'n':
            plain.push_back('\n');
            break;
        case 'r':
            plain.push_back('\r');
            break;
        case 't':
            plain.push_back('\t');
            break;
        case 'u': {
            DWORD unit = 0;
            // The length test is needed as well, since ParseHexNumber alone would accept fewer
            // than four digits.
            if (i + 4 > s.size() || !ParseHexNumber(s.substr(i, 4), 4, unit)) {
                error = "\\u must be followed by four hex digits";
                return false;
            }
            // The unit goes straight into the UTF-16 output, so pending text must be converted
            // first to stay in front of it. Two escapes in a row can form a surrogate pair.
            flush();
            out.push_back(static_cast<char16_t>(unit));
            i += 4;
            break;
        }
        default:
            error = std::string("unknown escape \\") + e;
            return false;
        }
    }
    error = "unterminated quoted string";
    return false;
}

// Lays text out as REG_SZ bytes, low byte first, with a closing zero unit: "A" becomes 41 00 00 00
// and empty text becomes 00 00.
std::vector<BYTE> StringData(std::u16string_view text)
{
    std::vector<BYTE> data;
    data.reserve((text.size() + 1) * 2);
    for (char16_t c : text) {
        data.push_back(static_cast<BYTE>(c & 0xFF));
        data.push_back(static_cast<BYTE>(c >> 8));
    }
    data.push_back(0);
    data.push_back(0);
    return data;
}

// A REG_SZ that is exactly one zero-terminated string is written as text.
bool AsQuotableString(const RegValue &value, std::u16string &text)
{
    const auto &d = value.data;
    if (value.type != REG_SZ || d.size() < 2 || d.size() % 2 != 0) {
        return false;
    }
    size_t units = d.size() / 2;
    text.clear();
    for (size_t i = 0; i < units; ++i) {
        char16_t c = static_cast<char16_t>(d[2 * i] | (d[2 * i + 1] << 8));
        // The first zero must also be the last unit. 41 00 00 00 passes as "A"; 41 00 has no
        // terminator and 41 00 00 00 00 00 has one too many, so both are left to the hex form,
        // which keeps their bytes exactly.
        if (c == 0) {
            return i == units - 1;
        }
        text.push_back(c);
    }
    return false;
}

// Tries quoted text, then dword:, then hex. A REG_SZ or REG_DWORD whose bytes don't fit the short
// form comes out as hex(1): or hex(4):, so no data is altered to suit the notation.
std::string FormatData(const RegValue &value)
{
    std::u16string text;
    if (AsQuotableString(value, text)) {
        return QuoteString(text);
    }
    static const char kDigits[] = "0123456789abcdef";
    if (value.type == REG_DWORD && value.data.size() == 4) {
        // Bytes are stored low first: 2a 01 00 00 gives 0x12a, written dword:0000012a. The top
        // byte is cast before shifting because a set high bit would not fit in a signed int.
        DWORD v = value.data[0] | (value.data[1] << 8) | (value.data[2] << 16) |
                  (static_cast<DWORD>(value.data[3]) << 24);
        std::string out = "dword:";
        for (int shift = 28; shift >= 0; shift -= 4) {
            out.push_back(kDigits[(v >> shift) & 0xF]);
        }
        return out;
    }
    std::string out;
    if (value.type == REG_BINARY) {
        out = "hex:";
    } else {
        // Room enough for the longest prefix, "hex(ffffffff):", which takes 15 characters with its
        // terminator.
        char prefix[24];
        std::snprintf(prefix, sizeof prefix, "hex(%x):", static_cast<unsigned>(value.type));
        out = prefix;
    }
    for (size_t i = 0; i < value.data.size(); ++i) {
        if (i > 0) {
            // The comma stays before the backslash, so that joining the lines again in
            // ParseHexBytes gives an unbroken list.
            out += (i % kHexBytesPerLine == 0) ? ",\\\n  " : ",";
        }
        out.push_back(kDigits[value.data[i] >> 4]);
        out.push_back(kDigits[value.data[i] & 0xF]);
    }
    return out;
}

// Writes a key, then its subkeys depth first, with `path` as the full path of this key.
void FormatKey(const RegKey &key, const std::string &path, bool isRoot, std::string &out)
{
    // A root without values gets no line of its own, as the reader knows both roots anyway. Other
    // keys are written even when empty, or they would vanish on reading back.
    if (!isRoot || !key.values.empty()) {
        out.append("\n[").append(path).append("]\n");
        for (const RegValue &value : key.values) {
            // The default value has an empty name and is written as @.
            out.append(value.name.empty() ? std::string("@") : QuoteString(value.name));
            out.append("=").append(FormatData(value)).append("\n");
        }
    }
    for (const auto &[folded, child] : key.subkeys) {
        std::string childPath = path;
        childPath.append("\\").append(ToUtf8(child->name));
        FormatKey(*child, childPath, false, out);
    }
}

// Holds the reading position and the current key for one pass over the text. Keys and values go
// straight into the caller's tree, so after an error the tree keeps whatever was added before it.
class Parser {
public:
    Parser(std::string_view text, RegTree &tree) : text_(text), tree_(tree) {}

    std::optional<ParseError> Run()
    {
        if (TrimRight(TrimLeft(RemoveLineEnds(text_))).empty()) {
            return std::nullopt; // an empty file is an empty registry
        }
        std::string_view line;
        if (!NextLine(line)) {
            return Fail("missing header line");
        }
        // An editor may put a UTF-8 byte order mark at the start of the file; it is dropped before
        // the header is compared.
        if (line.substr(0, 3) == "\xEF\xBB\xBF") {
            line.remove_prefix(3);
        }
        line = TrimRight(line);
        if (line != kRegistryHeader) {
            // A header that matches up to its version gets its own message: one ending in 2 is
            // reported as unsupported version "2".
            if (line.substr(0, 17) == "Quenlor Registry ") {
                return Fail("unsupported format version \"" + std::string(line.substr(17)) +
                            "\" (this program reads version 1)");
            }
            return Fail("the first line must be \"" + std::string(kRegistryHeader) + "\"");
        }
        while (NextLine(line)) {
            // Checked before any parsing, because names and text from the line are later converted
            // to UTF-16.
            if (!IsValidUtf8(line)) {
                return Fail("the line is not valid UTF-8");
            }
            std::string_view body = TrimRight(TrimLeft(line));
            if (body.empty() || body.front() == ';') {
                continue;
            }
            std::string error;
            // Either call may move the parser on: ParseValue reads further lines when hex data is
            // continued.
            bool ok = body.front() == '[' ? ParseSection(body, error) : ParseValue(body, error);
            if (!ok) {
                return Fail(error);
            }
        }
        return std::nullopt;
    }

private:
    static std::string_view RemoveLineEnds(std::string_view s)
    {
        while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) {
            s.remove_suffix(1);
        }
        return s;
    }

    // Yields the next line without its LF or CRLF, or false at the end of the text. ParseHexBytes
    // calls it too, so lineNumber_ also counts continuation lines.
    bool NextLine(std::string_view &line)
    {
        if (pos_ >= text_.size()) {
            return false;
        }
        size_t end = text_.find('\n', pos_);
        if (end == std::string_view::npos) {
            end = text_.size();
        }
        line = text_.substr(pos_, end - pos_);
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        // After a last line without a newline this lies one past the end, which the >= test above
        // allows for.
        pos_ = end + 1;
        ++lineNumber_;
        return true;
    }

    // Reports the line read last, which for continued hex data is the continuation line reached
    // and not the line with the value name.
    ParseError Fail(std::string message) const
    {
        return ParseError{lineNumber_, std::move(message)};
    }

    bool ParseSection(std::string_view body, std::string &error)
    {
        // Only the last character is tested, so a ']' inside a name doesn't end the path, and text
        // after the closing bracket is refused.
        if (body.size() < 2 || body.back() != ']') {
            error = "a key line must end with ']'";
            return false;
        }
        std::u16string path = ToUtf16(body.substr(1, body.size() - 2));
        size_t start = 0;
        size_t depth = 0;
        RegKey *key = nullptr;
        // Takes one part per turn, split at backslashes. For HKEY_LOCAL_MACHINE\A\B the first turn
        // picks the root, the second adds A below it and the third adds B below A, so parents need
        // no line of their own.
        while (true) {
            size_t end = path.find(u'\\', start);
            std::u16string_view part = std::u16string_view(path).substr(
                start, end == std::u16string::npos ? end : end - start);
            if (key == nullptr) {
                if (EqualsIgnoreCase(part, u"HKEY_LOCAL_MACHINE")) {
                    key = &tree_.localMachine;
                } else if (EqualsIgnoreCase(part, u"HKEY_CLASSES_ROOT")) {
                    key = &tree_.classesRoot;
                } else {
                    error = "unknown root key \"" + ToUtf8(part) +
                            "\" (HKEY_LOCAL_MACHINE or HKEY_CLASSES_ROOT)";
                    return false;
                }
            } else {
                // The root is not counted: the first part below it is level 1.
                if (++depth > kMaxKeyDepth) {
                    error = "the key nests deeper than " + std::to_string(kMaxKeyDepth) +
                            " levels";
                    return false;
                }
                if (!IsValidKeyName(part)) {
                    error = "invalid key name \"" + ToUtf8(part) + "\"";
                    return false;
                }
                key = &key->AddSubkey(part);
            }
            if (end == std::u16string::npos) {
                break;
            }
            start = end + 1;
        }
        // Set only once the whole path is accepted; the value lines that follow go to this key.
        current_ = key;
        currentPath_ = std::string(body.substr(1, body.size() - 2));
        return true;
    }

    bool ParseValue(std::string_view body, std::string &error)
    {
        if (current_ == nullptr) {
            error = "a value line before the first [key] line";
            return false;
        }
        std::u16string name;
        // @ leaves the name empty, the same as writing "" would, so the two count as duplicates of
        // each other.
        if (body.front() == '@') {
            body.remove_prefix(1);
        } else if (!UnquoteString(body, name, error)) {
            error = "value name: " + error;
            return false;
        }
        body = TrimLeft(body);
        if (body.empty() || body.front() != '=') {
            error = "expected '=' after the value name";
            return false;
        }
        body = TrimLeft(body.substr(1));
        RegValue value;
        value.name = name;
        if (!ParseData(body, value, error)) {
            return false;
        }
        // Names are compared in folded form, while the value keeps the spelling from the file. The
        // set belongs to the key's address, not to the section, so it still applies if a later key
        // line leads to the same key.
        if (!valueNames_[current_].insert(FoldedKey(name)).second) {
            error = "value " + (name.empty() ? std::string("@") : "\"" + ToUtf8(name) + "\"") +
                    " appears twice in [" + currentPath_ + "]";
            return false;
        }
        current_->values.push_back(std::move(value));
        return true;
    }

    // Tells the notation by its prefix, which must be in lower case, and fills in the type and the
    // bytes.
    bool ParseData(std::string_view body, RegValue &value, std::string &error)
    {
        if (!body.empty() && body.front() == '"') {
            std::u16string text;
            if (!UnquoteString(body, text, error)) {
                return false;
            }
            // Nothing may follow the quoted text, not even a ';' comment.
            if (!TrimLeft(body).empty()) {
                error = "unexpected text after the closing quote";
                return false;
            }
            value.type = REG_SZ;
            value.data = StringData(text);
            return true;
        }
        if (body.substr(0, 6) == "dword:") {
            DWORD v = 0;
            if (!ParseHexNumber(body.substr(6), 8, v)) {
                error = "dword: must be followed by 1 to 8 hex digits";
                return false;
            }
            value.type = REG_DWORD;
            // Stored low byte first whatever the digit count: dword:1f gives 1f 00 00 00.
            value.data = {static_cast<BYTE>(v), static_cast<BYTE>(v >> 8),
                          static_cast<BYTE>(v >> 16), static_cast<BYTE>(v >> 24)};
            return true;
        }
        if (body.substr(0, 4) == "hex:") {
            value.type = REG_BINARY;
            return ParseHexBytes(body.substr(4), value.data, error);
        }
        if (body.substr(0, 4) == "hex(") {
            // The first four characters are "hex(", so the match cannot lie before index 4 and the
            // subtraction below cannot wrap. An empty type, as in "hex():", fails in
            // ParseHexNumber.
            size_t close = body.find("):");
            if (close == std::string_view::npos ||
                !ParseHexNumber(body.substr(4, close - 4), 8, value.type)) {
                error = "hex(type): needs the type in hex digits";
                return false;
            }
            return ParseHexBytes(body.substr(close + 2), value.data, error);
        }
        error = "unknown value data (expected \"text\", dword:, hex: or hex(type):)";
        return false;
    }

    // Comma-separated bytes; a trailing backslash continues on the next line.
    bool ParseHexBytes(std::string_view s, std::vector<BYTE> &out, std::string &error)
    {
        std::string joined;
        s = TrimRight(s);
        // Drops each trailing backslash and appends the next line, trimmed of its indent, until a
        // line ends without one. Continuation lines bypass the loop in Run, so a blank or ';' line
        // there is taken as data.
        while (!s.empty() && s.back() == '\\') {
            joined.append(s.substr(0, s.size() - 1));
            std::string_view next;
            if (!NextLine(next)) {
                error = "a continued hex line has no next line";
                return false;
            }
            s = TrimRight(TrimLeft(next));
        }
        joined.append(s);
        std::string_view rest = joined;
        // No bytes at all is valid and gives empty data, which is what the writer produces for a
        // value without data.
        if (TrimLeft(rest).empty()) {
            return true;
        }
        while (true) {
            size_t comma = rest.find(',');
            // With no comma left, substr takes the whole rest as the last item. An empty item is
            // an error, so "01,,02" and "01," are both refused.
            std::string_view item = TrimRight(TrimLeft(rest.substr(0, comma)));
            DWORD byte = 0;
            if (!ParseHexNumber(item, 2, byte)) {
                error = "bad hex byte \"" + std::string(item) + "\"";
                return false;
            }
            out.push_back(static_cast<BYTE>(byte));
            if (comma == std::string_view::npos) {
                return true;
            }
            rest.remove_prefix(comma + 1);
        }
    }

    // A view of the caller's text, which must stay alive while Run works.
    std::string_view text_;
    RegTree &tree_;
    size_t pos_ = 0;
    size_t lineNumber_ = 0;
    // Null until the first key line. This pointer and the keys of valueNames_ are addresses inside
    // the tree, so a RegKey must not move while parsing goes on.
    RegKey *current_ = nullptr;
    std::string currentPath_;
    // Folded value names per key, so that duplicates are found in one pass.
    std::unordered_map<const RegKey *, std::unordered_set<std::u16string>> valueNames_;
};

} // namespace

std::optional<ParseError> ParseRegistryText(std::string_view text, RegTree &tree)
{
    // A new parser for each call, as the position and line count are not reset for a second run.
    return Parser(text, tree).Run();
}

// An empty tree gives the header line alone, which reads back as an empty registry.
std::string FormatRegistryText(const RegTree &tree)
{
    std::string out(kRegistryHeader);
    out += "\n";
    FormatKey(tree.classesRoot, "HKEY_CLASSES_ROOT", true, out);
    FormatKey(tree.localMachine, "HKEY_LOCAL_MACHINE", true, out);
    return out;
}

} // namespace quenlor::registry
