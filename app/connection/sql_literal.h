#pragma once

#include <vector>

#include "data_access/components/uni_connection.h"
#include "platform/text.h"

namespace app {

// A statement's text with the values it compares or writes kept apart, each put in as a string
// literal only for the session that runs the statement: a server whose sql_mode has
// NO_BACKSLASH_ESCAPES reads a backslash in a literal as itself, any other as an escape, and a
// connection may reconnect to another server of its list, in another mode, between two
// statements. Texts and values join with +, as strings do; a text without values converts from
// a string.
class TSqlText {
public:
    TSqlText() = default;
    TSqlText(const char16_t* text);
    TSqlText(platform::String text);

    TSqlText& operator+=(const TSqlText& more);
    friend TSqlText operator+(TSqlText left, const TSqlText& right) {
        left += right;
        return left;
    }

    bool empty() const noexcept { return FPieces.empty(); }

    // The statement for the connection's session, each value as the literal that session reads
    // back as the value; the connection connects first when it is closed, so that the text is
    // for the session it then runs on. The connection asks each session its mode
    // (QuoteForEachSession).
    platform::String For(data_access::TCustomDAConnection& connection) const;

private:
    friend TSqlText SqlQuoted(platform::StringView value);

    struct TPiece {
        platform::String Text;
        bool IsValue = false;
    };
    std::vector<TPiece> FPieces;
};

// The value as a whole string literal of the statement, quoted for the session that runs it, so
// that a value read from the database or typed into the panel can never end the literal and
// reaches the server as it is.
TSqlText SqlQuoted(platform::StringView value);

// Has each connect of the connection ask the new session how it reads string literals (its
// sql_mode), which TSqlText::For quotes by.
void QuoteForEachSession(data_access::TUniConnection& connection);

}  // namespace app
