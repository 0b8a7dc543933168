#pragma once

#include <cstddef>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace app {

// A line of an INI file that is neither a key nor a section; the message says which line.
class EIniSyntax : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One key of an INI file, in the dialect the configuration file has always been written in:
// "; " and "# " comment lines, [section] lines, KEY=VALUE lines (spaces around either ignored),
// keys percent-encoded where they must be. The value is left as it stands in the file, a view
// into the caller's text, so that a secret one is never copied on the way.
struct TIniEntry {
    // The section as written; empty before the first section line.
    std::string section;
    std::string key;
    std::string_view raw;
};

struct TIniContents {
    std::vector<TIniEntry> entries;
    // Every section line's name, in order, those without keys included.
    std::vector<std::string> sections;
};

// Reads the text's sections and keys; raises EIniSyntax for a line that is neither.
TIniContents ParseIni(std::string_view text);

// What a raw value holds: text; a list (an unquoted comma); a typed value ('@' first, as in
// "@Invalid()"; "@@" stands for a plain '@'); or a double quote left open.
enum class TIniValueKind { Text, List, Typed, Unclosed };

TIniValueKind IniValueKind(std::string_view raw);

// The text of a raw value of kind Text: double quotes removed, escapes (\t, \", \\, \xHHHH, ...)
// and continued lines resolved, unquoted spaces trimmed at both ends, a ';' outside quotes ending
// the value. Written to out, which holds at least raw.size() bytes (the text is never longer);
// returns its length.
std::size_t UnquoteIniValue(std::string_view raw, std::span<char> out);

// Whether two names are the same but for the case of ASCII letters.
bool SameIniName(std::string_view a, std::string_view b);

}  // namespace app
