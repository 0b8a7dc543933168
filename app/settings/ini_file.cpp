#include "app/settings/ini_file.h"

#include <algorithm>

#include "platform/text.h"
#include "platform/text_encoding.h"

namespace app {

namespace {

bool IsSpace(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v';
}

std::string_view Trim(std::string_view text) {
    while (!text.empty() && IsSpace(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && IsSpace(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

// Decodes %XX and %UXXXX in a key or section name; a backslash stands for a slash.
std::string DecodeName(std::string_view text) {
    std::string out(3 * text.size(), '\0');
    std::size_t length = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '%' && i + 5 < text.size() && text[i + 1] == 'U' &&
            std::all_of(text.begin() + i + 2, text.begin() + i + 6,
                        [](char d) { return platform::HexDigitValue(d) >= 0; })) {
            char32_t value = 0;
            for (std::size_t k = 2; k < 6; ++k) {
                value = value << 4 | char32_t(platform::HexDigitValue(text[i + k]));
            }
            platform::PutUtf8(value, [&](char b) { out[length++] = b; });
            i += 5;
        } else if (c == '%' && i + 2 < text.size() && platform::HexDigitValue(text[i + 1]) >= 0 &&
                   platform::HexDigitValue(text[i + 2]) >= 0) {
            out[length++] = char(platform::HexDigitValue(text[i + 1]) << 4 |
                                 platform::HexDigitValue(text[i + 2]));
            i += 2;
        } else {
            out[length++] = c == '\\' ? '/' : c;
        }
    }
    out.resize(length);
    return out;
}

// A byte of the file as it stands, marked apart from the code points escapes give.
constexpr char32_t RawByte = 0x80000000u;

// The character an escape stands for, from the character after the backslash; the escape's
// length in *used. Octal and hexadecimal escapes read up to 3 and 4 digits.
char32_t Escaped(std::string_view rest, std::size_t& used) {
    used = 1;
    switch (rest[0]) {
        case 'a':
            return '\a';
        case 'b':
            return '\b';
        case 'f':
            return '\f';
        case 'n':
            return '\n';
        case 'r':
            return '\r';
        case 't':
            return '\t';
        case 'v':
            return '\v';
        case 'x': {
            char32_t value = 0;
            while (used < rest.size() && used < 5 && platform::HexDigitValue(rest[used]) >= 0) {
                value = value << 4 | char32_t(platform::HexDigitValue(rest[used++]));
            }
            return used == 1 ? U'x' : value;
        }
        default:
            break;
    }
    if (rest[0] >= '0' && rest[0] <= '7') {
        char32_t value = 0;
        used = 0;
        while (used < rest.size() && used < 3 && rest[used] >= '0' && rest[used] <= '7') {
            value = value << 3 | char32_t(rest[used++] - '0');
        }
        return value;
    }
    // Any other character stands for itself.
    return char32_t(static_cast<unsigned char>(rest[0])) | RawByte;
}

// Walks a raw value as its reader sees it: put receives each character of the text (escapes
// resolved, as code points; the file's own bytes marked RawByte), comma is told of an unquoted
// comma. Returns false for a double quote
// left open.
template <typename Put, typename Comma>
bool WalkValue(std::string_view raw, Put put, Comma comma) {
    raw = Trim(raw);
    bool quoted = false;
    // Unquoted spaces count only between two unquoted characters.
    std::size_t pendingSpaces = 0;
    bool lastUnquoted = false;
    if (raw.starts_with("@@")) {
        raw.remove_prefix(1);
    }
    for (std::size_t i = 0; i < raw.size(); ++i) {
        const char c = raw[i];
        // A backslash at the end of a line continues the value on the next.
        if (c == '\\' && i + 1 < raw.size() && (raw[i + 1] == '\n' || raw[i + 1] == '\r')) {
            i += raw[i + 1] == '\r' && i + 2 < raw.size() && raw[i + 2] == '\n' ? 2 : 1;
            continue;
        }
        if (quoted) {
            if (c == '"') {
                quoted = false;
            } else if (c == '\\' && i + 1 < raw.size()) {
                std::size_t used = 0;
                put(Escaped(raw.substr(i + 1), used));
                i += used;
            } else {
                put(char32_t(static_cast<unsigned char>(c)) | RawByte);
            }
            continue;
        }
        if (c == ';' || c == '\n') {
            break;
        }
        if (IsSpace(c)) {
            ++pendingSpaces;
            continue;
        }
        if (c == '"') {
            quoted = true;
            pendingSpaces = 0;
            lastUnquoted = false;
            continue;
        }
        if (c == ',') {
            comma();
        }
        if (lastUnquoted) {
            for (; pendingSpaces > 0; --pendingSpaces) {
                put(U' ');
            }
        }
        pendingSpaces = 0;
        lastUnquoted = true;
        if (c == '\\' && i + 1 < raw.size()) {
            std::size_t used = 0;
            put(Escaped(raw.substr(i + 1), used));
            i += used;
        } else {
            put(char32_t(static_cast<unsigned char>(c)) | RawByte);
        }
    }
    return !quoted;
}

}  // namespace

TIniContents ParseIni(std::string_view text) {
    TIniContents contents;
    std::string section;
    int lineNumber = 0;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        if (end == std::string_view::npos) {
            end = text.size();
        }
        ++lineNumber;
        const int firstLine = lineNumber;
        const std::string_view line = Trim(text.substr(at, end - at));
        const std::size_t lineStart = at;
        at = end + 1;
        if (line.empty() || line[0] == ';' || line[0] == '#') {
            continue;
        }
        if (line[0] == '[') {
            if (line.back() != ']') {
                throw EIniSyntax("line " + std::to_string(firstLine) +
                                 ": a section line must end with ']'");
            }
            section = DecodeName(Trim(line.substr(1, line.size() - 2)));
            contents.sections.push_back(section);
            continue;
        }
        const std::size_t equals = line.find('=');
        if (equals == std::string_view::npos) {
            throw EIniSyntax("line " + std::to_string(firstLine) +
                             ": neither a section nor KEY=VALUE");
        }
        // A value continues on the next line after a backslash at the end of its line.
        std::size_t valueEnd = end;
        while (valueEnd < text.size() &&
               Trim(text.substr(lineStart, valueEnd - lineStart)).ends_with('\\')) {
            const std::size_t next = text.find('\n', valueEnd + 1);
            valueEnd = next == std::string_view::npos ? text.size() : next;
            ++lineNumber;
            at = valueEnd + 1;
        }
        const std::size_t valueStart = std::size_t(line.data() - text.data()) + equals + 1;
        contents.entries.push_back({section, DecodeName(Trim(line.substr(0, equals))),
                                    text.substr(valueStart, valueEnd - valueStart)});
    }
    return contents;
}

TIniValueKind IniValueKind(std::string_view raw) {
    const std::string_view value = Trim(raw);
    if (value.starts_with('@') && !value.starts_with("@@")) {
        return TIniValueKind::Typed;
    }
    bool list = false;
    if (!WalkValue(
            value, [](char32_t) {}, [&list] { list = true; })) {
        return TIniValueKind::Unclosed;
    }
    return list ? TIniValueKind::List : TIniValueKind::Text;
}

std::size_t UnquoteIniValue(std::string_view raw, std::span<char> out) {
    std::size_t length = 0;
    WalkValue(
        raw,
        [&](char32_t c) {
            // Bytes of the file pass as they are; escapes give code points.
            if (c & RawByte) {
                out[length++] = char(c & 0xFF);
            } else {
                platform::PutUtf8(c, [&](char b) { out[length++] = b; });
            }
        },
        [] {});
    return length;
}

bool SameIniName(std::string_view a, std::string_view b) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                              [&](char x, char y) { return lower(x) == lower(y); });
}

}  // namespace app
