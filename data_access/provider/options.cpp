/*
 * Turns provider option lines of the form "Prefix.Name=Value" into typed property values, and
 * keeps a component's list of such lines. ParseOptionLine splits a line, ConvertOptionValue checks
 * a value against an option's kind and converts it, and ApplyOptions walks a whole option table
 * and hands each applicable option's value or default to a callback. TSpecificOptionsList stores
 * the lines and puts the current provider's name in front of unprefixed ones as they are added or
 * put. When OnChange is set, Clear, Add and Put call it after changing the list. Its Values lookup
 * lets a bare name match both bare lines and lines with the provider's prefix.
 */
#include "data_access/provider/options.h"

#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include "platform/exceptions.h"
#include "platform/text_encoding.h"

namespace data_access {

namespace {

// A decimal integer with an optional sign that fits 32 bits; nothing otherwise.
std::optional<std::int32_t> ParseInt32(platform::StringView text) {
    std::size_t pos = 0;
    bool negative = false;
    // At most one leading sign is taken, and the digits are read after it.
    if (pos < text.size() && (text[pos] == u'+' || text[pos] == u'-')) {
        negative = text[pos] == u'-';
        ++pos;
    }
    // An empty text or a lone sign such as "-" has no digits, so it gives nothing.
    if (pos == text.size()) {
        return std::nullopt;
    }
    // The magnitude is built as a positive number, and the negative limit is one larger:
    // "-2147483648" passes, but "2147483648" fails.
    const std::int64_t limit = negative ? -std::int64_t(std::numeric_limits<std::int32_t>::min())
                                        : std::int64_t(std::numeric_limits<std::int32_t>::max());
    std::int64_t value = 0;
    for (; pos < text.size(); ++pos) {
        const char16_t c = text[pos];
        if (c < u'0' || c > u'9') {
            return std::nullopt;
        }
        value = value * 10 + (c - u'0');
        // Checking after every digit keeps value below about 2.2e10, so the 64-bit accumulator
        // cannot overflow however many digits follow.
        if (value > limit) {
            return std::nullopt;
        }
    }
    // Negating 2147483648 gives -2147483648 in 64 bits, which still fits the 32-bit result.
    return std::int32_t(negative ? -value : value);
}

[[noreturn]] void InvalidValue(const TOption& option, platform::StringView value) {
    throw platform::EDatabaseError("Invalid value: " + platform::Utf16ToUtf8(value) +
                                   " for option " + platform::Utf16ToUtf8(option.Name));
}

}  // namespace

// This is a linear scan, so if a table has two options with the same name, the first one wins.
const TOption* TOptionsList::Find(platform::StringView name) const {
    for (const TOption& option : FOptions) {
        if (platform::AsciiSameText(option.Name, name)) {
            return &option;
        }
    }
    return nullptr;
}

TOptionLine ParseOptionLine(platform::StringView line) {
    TOptionLine result;
    const std::size_t dot = line.find(u'.');
    const std::size_t equals = line.find(u'=');
    // A line with no "=" keeps its whole text as the name, any "." included, and has an empty
    // prefix and value.
    if (equals == platform::StringView::npos) {
        // No value: the whole line names the option.
        result.Name = platform::String(line);
        return result;
    }
    // For "a.b=c.d", dot is 1 and equals is 3, so the result is Prefix "a", Name "b", Value "c.d".
    // For "x=a.b", the dot comes after the "=", so there is no prefix and the name is "x".
    if (dot != platform::StringView::npos && dot < equals) {
        result.Prefix = platform::String(line.substr(0, dot));
        result.Name = platform::String(line.substr(dot + 1, equals - dot - 1));
    } else {
        result.Name = platform::String(line.substr(0, equals));
    }
    result.Value = platform::String(line.substr(equals + 1));
    return result;
}

TPropValue ConvertOptionValue(const TOption& option, platform::StringView value) {
    switch (option.Kind) {
        case TOptionKind::Integer:
            // Surrounding blanks are ignored, so " 42 " gives 42; "4 2" or "abc" fails.
            if (const std::optional<std::int32_t> number = ParseInt32(platform::Trim(value))) {
                return TPropValue(int(*number));
            }
            break;
        case TOptionKind::String:
            // String values are kept exactly as written, blanks included.
            return TPropValue(platform::String(value));
        case TOptionKind::Boolean: {
            const platform::StringView trimmed = platform::Trim(value);
            if (platform::AsciiSameText(trimmed, u"True")) {
                return TPropValue(true);
            }
            if (platform::AsciiSameText(trimmed, u"False")) {
                return TPropValue(false);
            }
            break;
        }
        case TOptionKind::Enumeration:
            // Unlike integers and booleans, the value is not trimmed, so " Yes" matches no value
            // named "Yes". The result is the position in Values.
            for (std::size_t i = 0; i < option.Values.size(); ++i) {
                if (platform::AsciiSameText(option.Values[i], value)) {
                    return TPropValue(int(i));
                }
            }
            break;
    }
    // Only the failing cases get here, through their break.
    InvalidValue(option, value);
}

void ApplyOptions(const TOptionsList& options, unsigned target, platform::StringView providerName,
                  const std::vector<platform::String>& lines,
                  const std::function<void(int prop, const TPropValue& value)>& setProp) {
    // Lines prefixed with another provider are dropped before any matching, so they can never win
    // over a matching line.
    std::vector<TOptionLine> parsed;
    parsed.reserve(lines.size());
    for (const platform::String& line : lines) {
        TOptionLine option = ParseOptionLine(line);
        // Lines of other providers never count.
        if (option.Prefix.empty() || platform::AsciiSameText(option.Prefix, providerName)) {
            parsed.push_back(std::move(option));
        }
    }
    // The table, not the lines, drives the output: each option that applies to target gets exactly
    // one setProp call. Lines naming no option are never looked at.
    for (const TOption& option : options.Options()) {
        if ((option.Targets & target) == 0) {
            continue;
        }
        const TOptionLine* found = nullptr;
        // The first matching line in list order wins, so an earlier "X=1" beats a later
        // "Prov.X=2".
        for (const TOptionLine& line : parsed) {
            if (platform::AsciiSameText(line.Name, option.Name)) {
                found = &line;
                break;
            }
        }
        if (found) {
            // A bad value throws from here, after the options earlier in the table have already
            // been set.
            setProp(option.Prop, ConvertOptionValue(option, found->Value));
        } else {
            setProp(option.Prop, option.Default);
        }
    }
}

// --- TSpecificOptionsList ----------------------------------------------------------------------

void TSpecificOptionsList::Clear() {
    // OnChange runs even when the list was already empty.
    FLines.clear();
    if (OnChange) {
        OnChange();
    }
}

int TSpecificOptionsList::Add(platform::StringView line) {
    // WithPrefix can throw before the push, so a failed Add leaves the list unchanged.
    FLines.push_back(WithPrefix(line));
    if (OnChange) {
        OnChange();
    }
    return Count() - 1;
}

void TSpecificOptionsList::Put(int index, platform::StringView line) {
    (void)operator[](index);
    FLines[std::size_t(index)] = WithPrefix(line);
    if (OnChange) {
        OnChange();
    }
}

const platform::String& TSpecificOptionsList::operator[](int index) const {
    if (index < 0 || index >= Count()) {
        throw platform::EArgumentException("List index out of bounds (" + std::to_string(index) +
                                           ")");
    }
    return FLines[std::size_t(index)];
}

platform::String TSpecificOptionsList::Values(platform::StringView name) const {
    platform::String prefixed;
    // A name that already has a "." is matched only as written. The provider name is read at each
    // call, so it follows the current provider.
    if (name.find(u'.') == platform::StringView::npos && FProviderName) {
        const platform::String provider = FProviderName();
        if (!provider.empty()) {
            prefixed = provider + u"." + platform::String(name);
        }
    }
    for (const platform::String& line : FLines) {
        const std::size_t equals = line.find(u'=');
        // Lines without "=" are never matched.
        if (equals == platform::String::npos) {
            continue;
        }
        const platform::StringView lineName = platform::StringView(line).substr(0, equals);
        if (platform::AsciiSameText(lineName, name) ||
            (!prefixed.empty() && platform::AsciiSameText(lineName, prefixed))) {
            // Everything after the first "=" is the value, so "A=b=c" gives "b=c".
            return line.substr(equals + 1);
        }
    }
    return {};
}

platform::String TSpecificOptionsList::WithPrefix(platform::StringView line) const {
    const std::size_t dot = line.find(u'.');
    const std::size_t equals = line.find(u'=');
    // "Prov.X=1" is kept as it is. "X=a.b" still gets a prefix because its "." comes after the
    // "=", and so does any line without "=".
    if (dot != platform::StringView::npos && equals != platform::StringView::npos && dot < equals) {
        return platform::String(line);
    }
    const platform::String provider = FProviderName ? FProviderName() : platform::String();
    // This throws both when there is no provider callback and when it returns an empty name.
    if (provider.empty()) {
        throw platform::EDatabaseError("Provider is not defined");
    }
    return provider + u"." + platform::String(line);
}

}  // namespace data_access
