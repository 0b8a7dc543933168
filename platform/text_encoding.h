#pragma once

#include <string>
#include <string_view>

#include "platform/secret.h"
#include "platform/text.h"

namespace platform {

// UTF-16 <-> UTF-8. Valid text converts without loss both ways. Malformed input never fails and
// never reads past its end: an unpaired surrogate becomes U+FFFD, and so does every malformed
// UTF-8 sequence (a stray continuation byte, an overlong form, an encoded surrogate, a value
// above U+10FFFF, a sequence cut short), one U+FFFD for each maximal malformed part, the byte
// that broke a sequence being read again as the start of the next.
std::string Utf16ToUtf8(StringView text);
String Utf8ToUtf16(std::string_view bytes);
// The text's UTF-8 straight into a secret, with no other copy on the way (a password given as
// text).
TSecret Utf16ToUtf8Secret(StringView text);

// Writes the UTF-8 bytes of c through put, one char at a time, with no copy on the way.
template <typename Put>
void PutUtf8(char32_t c, Put put) {
    if (c < 0x80) {
        put(static_cast<char>(c));
    } else if (c < 0x800) {
        put(static_cast<char>(0xC0 | (c >> 6)));
        put(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        put(static_cast<char>(0xE0 | (c >> 12)));
        put(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        put(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        put(static_cast<char>(0xF0 | (c >> 18)));
        put(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        put(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        put(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

// The system's ANSI code page: a process setting, 1251 (Cyrillic) unless changed. Supported
// pages: 1251 and 1252; any other raises EArgumentException.
void SetAnsiCodePage(unsigned codePage);
unsigned AnsiCodePage() noexcept;

// One byte per character in the current ANSI code page. Bytes the page leaves undefined stand
// for the C1 control of the same number, so every byte string survives the round trip through
// UTF-16. A character the page lacks becomes '?' (one for a surrogate pair).
AnsiString Utf16ToAnsi(StringView text);
String AnsiToUtf16(std::string_view bytes);
// UTF-8 bytes in the ANSI code page, as Utf16ToAnsi has it, into a secret; the copy made on the
// way is wiped.
TSecret Utf8ToAnsiSecret(std::string_view bytes);

}  // namespace platform
