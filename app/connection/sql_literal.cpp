#include "app/connection/sql_literal.h"

namespace app {

TSqlText::TSqlText(const char16_t* text) : TSqlText(platform::String(text)) {}

TSqlText::TSqlText(platform::String text) {
    if (!text.empty()) {
        FPieces.push_back({std::move(text), false});
    }
}

TSqlText& TSqlText::operator+=(const TSqlText& more) {
    for (const TPiece& piece : more.FPieces) {
        // Texts side by side are one piece.
        if (!piece.IsValue && !FPieces.empty() && !FPieces.back().IsValue) {
            FPieces.back().Text += piece.Text;
        } else {
            FPieces.push_back(piece);
        }
    }
    return *this;
}

platform::String TSqlText::For(data_access::TCustomDAConnection& connection) const {
    if (!connection.Connected()) {
        connection.Connect();
    }
    platform::String text;
    for (const TPiece& piece : FPieces) {
        text += piece.IsValue ? connection.StringLiteral(piece.Text) : piece.Text;
    }
    return text;
}

TSqlText SqlQuoted(platform::StringView value) {
    TSqlText text;
    text.FPieces.push_back({platform::String(value), true});
    return text;
}

void QuoteForEachSession(data_access::TUniConnection& connection) {
    connection.SpecificOptions().Add(u"MySQL.CheckBackslashes=True");
}

}  // namespace app
