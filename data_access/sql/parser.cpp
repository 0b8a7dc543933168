/*
 * Splits text into lexemes for SQL statements. TParserSource supplies characters by position, and
 * GetNextToken classes the character at FPos as blank, comment, string, quoted identifier, word,
 * symbol or number, reads to the lexeme's end and stores it through SetLexem. The token code comes
 * from the symbol and keyword lists the parser points at, or is one of the negative lc codes. The
 * start marks of the last two tokens let Back step one lexeme back, and they also bound how much
 * of a streamed text must stay loaded. TSQLParser swaps in the SQL lists and overrides the
 * character classes its dialect reads differently.
 */
#include "data_access/sql/parser.h"

#include <algorithm>
#include <locale>

#include "platform/exceptions.h"
#include "platform/format.h"

namespace data_access {

namespace {

constexpr char16_t CR = u'\r';
constexpr char16_t LF = u'\n';
constexpr std::u16string_view CommentBegin = u"/*";
constexpr std::u16string_view CommentEnd = u"*/";

// Clause keywords in the order they take in a statement; PosClauseLexem returns an index into this
// array, so reordering it changes every clause comparison.
constexpr int SQLClauses[] = {lxWHERE, lxGROUP, lxHAVING, lxUNION, lxINTERSECT, lxMINUS, lxORDER};

// Reads the decimal point of the global C++ locale; the cast through unsigned char keeps a byte
// above 127 from sign-extending into a large char16_t value.
char16_t LocaleDecimalSeparator() {
    return static_cast<unsigned char>(
        std::use_facet<std::numpunct<char>>(std::locale()).decimal_point());
}

}  // namespace

// Codes 1 to 28 follow the order of the characters here, and the codes in CommonKeywordLexems
// continue at 29, so a code is never in both lists.
const TLexemList& CommonSymbolLexems() {
    static const TLexemList list = {
        {u"!", 1},  {u"\"", 2}, {u"#", 3},   {u"$", 4},  {u"%", 5},  {u"&", 6},  {u"'", 7},
        {u"(", 8},  {u")", 9},  {u"*", 10},  {u"+", 11}, {u",", 12}, {u"-", 13}, {u".", 14},
        {u"/", 15}, {u":", 16}, {u";", 17},  {u"<", 18}, {u"=", 19}, {u">", 20}, {u"?", 21},
        {u"@", 22}, {u"[", 23}, {u"\\", 24}, {u"]", 25}, {u"^", 26}, {u"_", 27}, {u"`", 28},
    };
    return list;
}

const TLexemList& CommonKeywordLexems() {
    static const TLexemList list = {{u"AND", 29}, {u"NOT", 30}, {u"OR", 31}};
    return list;
}

// Only these seven characters get codes in the SQL parser; any other symbol character, such as a
// parenthesis or a brace, comes as lcSymbol with its character as the lexeme.
const TLexemList& SQLSymbolLexems() {
    static const TLexemList list = {{u"*", 1}, {u"=", 2}, {u":", 3}, {u",", 4},
                                    {u".", 5}, {u"/", 6}, {u";", 7}};
    return list;
}

// Maps keyword text to the lx codes; a word not listed here lexes as lcIdent even when it has an
// lx code.
const TLexemList& SQLKeywordLexems() {
    static const TLexemList list = {
        {u"ALL", lxALL},
        {u"AND", lxAND},
        {u"AS", lxAS},
        {u"BEGIN", lxBEGIN},
        {u"BY", lxBY},
        {u"COMMIT", lxCOMMIT},
        {u"DELETE", lxDELETE},
        {u"DISTINCT", lxDISTINCT},
        {u"END", lxEND},
        {u"EXECUTE", lxEXECUTE},
        {u"FETCH", lxFETCH},
        {u"FOR", lxFOR},
        {u"FROM", lxFROM},
        {u"FULL", lxFULL},
        {u"GROUP", lxGROUP},
        {u"HAVING", lxHAVING},
        {u"INNER", lxINNER},
        {u"INSERT", lxINSERT},
        {u"INTO", lxINTO},
        {u"IS", lxIS},
        {u"JOIN", lxJOIN},
        {u"LEFT", lxLEFT},
        {u"LIMIT", lxLIMIT},
        {u"LOCK", lxLOCK},
        {u"MINUS", lxMINUS},
        {u"NOT", lxNOT},
        {u"OFFSET", lxOFFSET},
        {u"ON", lxON},
        {u"OR", lxOR},
        {u"ORDER", lxORDER},
        {u"OUTER", lxOUTER},
        {u"RELEASE", lxRELEASE},
        {u"RETURNING", lxRETURNING},
        {u"RIGHT", lxRIGHT},
        {u"ROLLBACK", lxROLLBACK},
        {u"SAVEPOINT", lxSAVEPOINT},
        {u"SELECT", lxSELECT},
        {u"SET", lxSET},
        {u"TO", lxTO},
        {u"TRANSACTION", lxTRANSACTION},
        {u"UNION", lxUNION},
        {u"UPDATE", lxUPDATE},
        {u"WHERE", lxWHERE},
        {u"WITH", lxWITH},
    };
    return list;
}

// TParser

TParser::TParser(std::u16string_view text) : FSource(text) {
    InitParser();
}

TParser::TParser(std::istream& stream, TParserEncoding encoding) : FSource(stream, encoding) {
    InitParser();
}

// Sets the base lists and separator; TSQLParser's constructors run this through TParser's
// constructor first and then replace the values with their own, since this method is not virtual.
void TParser::InitParser() {
    FSymbolLexems = &CommonSymbolLexems();
    FKeywordLexems = &CommonKeywordLexems();
    FDecSeparator = LocaleDecimalSeparator();
}

// Replaces any stream source with the text, so a parser built on a stream reads only the new text
// from then on; ToBegin then resets the position, line and last-token state.
void TParser::SetText(std::u16string_view text) {
    FSource = TParserSource(text);
    ToBegin();
}

// The source is rewound first, so a stream whose start was released is read again from where it
// began; the marks are cleared so a Back right after this lands on position 0.
void TParser::ToBegin() {
    FSource.Rewind();
    FPos = 0;
    FOld = {};
    FOldOld = {};
    FCurrLine = 0;
    FCurrBegLine = 0;
    FToken = lcBlank;
    FLexem.clear();
    FLexemPos = 0;
}

// FOld takes FOldOld's value, so a second Back steps one more token back, and a third lands where
// the second did.
void TParser::Back() {
    FPos = FOld.Pos;
    FCurrLine = FOld.Line;
    FCurrBegLine = FOld.BegLine;
    FOld = FOldOld;
}

int TParser::GetNext(std::u16string& lexem) {
    const int token = GetNextToken();
    lexem = FLexem;
    return token;
}

// Releasing before FOldOld.Pos keeps the token before last loaded; the marks then shift, and
// SetLexem overwrites FOld with this token's start.
int TParser::GetNextToken() {
    // Back needs the text from the start of the last token on.
    FSource.Release(FOldOld.Pos);
    FOldOld = FOld;
    for (;;) {
        const TMark blankStart = Mark();
        SkipBlanks();
        if (FPos > blankStart.Pos && !FOmitBlank) {
            return SetLexem(lcBlank, blankStart, blankStart.Pos, FPos);
        }
        const TMark commentStart = Mark();
        if (!HasChar(FPos)) {
            return SetLexem(lcEnd, commentStart, FPos, FPos);
        }
        // SkipComment returns false without moving when no comment starts here, so FPos is still
        // the lexeme's start.
        if (!SkipComment()) {
            break;
        }
        if (!FOmitComment) {
            return SetLexem(lcComment, commentStart, commentStart.Pos, FPos);
        }
    }

    const TMark start = Mark();
    const char16_t ch = CharAt(FPos);
    // Unless FQuotedString, the lexeme and LexemPos skip the opening quote, and the closing one is
    // dropped only when it was found. For 'ab' at position 0, FPos ends at 4 and the lexeme is [1,
    // 3); for an unterminated 'ab it is [1, 3) too.
    if (IsStringQuote(ch)) {
        const bool closed = ToRightQuote(ch);
        if (FQuotedString) {
            return SetLexem(lcString, start, start.Pos, FPos);
        }
        return SetLexem(lcString, start, start.Pos + 1, closed ? FPos - 1 : FPos);
    }
    if (IsIdentQuote(ch)) {
        ToRightQuote(ch);
        return SetLexem(lcIdent, start, start.Pos, FPos);
    }
    // A word may start with a letter, any character from 128 up, or an underscore, but never a
    // digit; digits start numbers below.
    if (IsAlpha(ch) || ch == u'_') {
        return ReadWord(start);
    }
    // Symbols are one character each, so "<=" comes as two tokens; a character missing from the
    // symbol list gets lcSymbol.
    if (IsSymbol(ch)) {
        ++FPos;
        const int code = FSymbolLexems->Find(std::u16string_view(&ch, 1));
        return SetLexem(code > 0 ? code : lcSymbol, start, start.Pos, FPos);
    }
    if (IsNumber(ch)) {
        return ReadNumber(start);
    }
    RaiseUnknownSymbol(ch);
}

// Without skipSubQueries the depth stays 0, so the first match anywhere ends the search. The
// matching token is consumed, so Token and Lexem describe it afterwards.
int TParser::ToLexem(int code, bool skipSubQueries) {
    int depth = 0;
    for (;;) {
        const int token = GetNextToken();
        if (token == lcEnd || (token == code && depth == 0)) {
            return token;
        }
        if (skipSubQueries) {
            FollowParentheses(token, depth);
        }
    }
}

// Parentheses are always followed here. With codes {lxFROM}, "SELECT (SELECT a FROM t) FROM u"
// stops at the second FROM, since the first lies at depth 1.
int TParser::ToLexem(std::span<const int> codes) {
    int depth = 0;
    for (;;) {
        const int token = GetNextToken();
        if (token == lcEnd ||
            (depth == 0 && std::find(codes.begin(), codes.end(), token) != codes.end())) {
            return token;
        }
        FollowParentheses(token, depth);
    }
}

bool TParser::ToLexem(std::u16string_view text) {
    for (;;) {
        const int token = GetNextToken();
        if (token == lcEnd) {
            return false;
        }
        // Keywords and listed symbols have positive codes; strings, numbers, blanks and comments
        // never match.
        const bool symbolOrIdent = token > 0 || token == lcSymbol || token == lcIdent;
        if (symbolOrIdent && CompareTextAscii(FLexem, text) == 0) {
            return true;
        }
    }
}

// Depth goes by the lexeme text, so a parenthesis counts whatever code it got; a ")" at depth 0 is
// ignored, so the depth never goes negative.
void TParser::FollowParentheses(int token, int& depth) const noexcept {
    // A string's content may be a lone parenthesis too.
    if (token == lcString) {
        return;
    }
    if (FLexem == u"(") {
        ++depth;
    } else if (FLexem == u")" && depth > 0) {
        --depth;
    }
}

bool TParser::IsSymbolCode(int code) const noexcept {
    return FSymbolLexems->HasCode(code);
}

std::u16string_view TParser::GetSymbolByCode(int code) const noexcept {
    const std::u16string_view symbol = FSymbolLexems->TextOf(code);
    return symbol.empty() ? FKeywordLexems->TextOf(code) : symbol;
}

bool TParser::IsBlank(char16_t ch) const noexcept {
    return ch == u'\t' || ch == LF || ch == CR || ch == u' ';
}

// The printable ASCII punctuation: 33 to 47 is "!" to "/", 58 to 64 ":" to "@", 91 to 94 "[" to
// "^", 96 "`", and 123 to 126 "{" to "~". The underscore, 95, is left out because it starts words.
bool TParser::IsSymbol(char16_t ch) const noexcept {
    return (ch >= 33 && ch <= 47) || (ch >= 58 && ch <= 64) || (ch >= 91 && ch <= 94) || ch == 96 ||
           (ch >= 123 && ch <= 126);
}

bool TParser::IsAlpha(char16_t ch) const noexcept {
    // Every character from 128 up counts as a letter, so non-ASCII text reads as part of
    // identifiers.
    return (ch >= u'A' && ch <= u'Z') || (ch >= u'a' && ch <= u'z') || ch >= 128;
}

bool TParser::IsNumber(char16_t ch) const noexcept {
    return ch >= u'0' && ch <= u'9';
}

bool TParser::IsStringQuote(char16_t ch) const noexcept {
    return ch == u'\'' || ch == u'"';
}

// A doubled quote gets no special meaning: in 'it''s' the first string ends at the second quote
// and the third quote opens another. SkipChar counts line breaks inside the string.
bool TParser::ToRightQuote(char16_t quote) {
    ++FPos;
    while (HasChar(FPos)) {
        if (CharAt(FPos) == quote) {
            ++FPos;
            return true;
        }
        SkipChar();
    }
    return false;
}

// The base parser has no identifier quotes, so a double quote always starts a string there.
bool TParser::IsIdentQuote(char16_t) const noexcept {
    return false;
}

bool TParser::IsInlineComment(std::size_t pos) {
    return TextAt(pos, u"//");
}

bool TParser::TextAt(std::size_t pos, std::u16string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (!HasChar(pos + i) || CharAt(pos + i) != text[i]) {
            return false;
        }
    }
    return true;
}

// For CR LF the CR is passed without counting and the LF counts, so the pair makes one line; a
// lone CR counts by itself. FCurrBegLine becomes the position after the break.
void TParser::SkipChar() {
    const char16_t ch = CharAt(FPos);
    ++FPos;
    if (ch == LF || (ch == CR && !(HasChar(FPos) && CharAt(FPos) == LF))) {
        ++FCurrLine;
        FCurrBegLine = FPos;
    }
}

void TParser::SkipBlanks() {
    while (HasChar(FPos) && IsBlank(CharAt(FPos))) {
        SkipChar();
    }
}

// A line comment stops before its line break, which the next blank run reads and counts; plain
// increments suffice since no break lies inside.
bool TParser::SkipComment() {
    if (IsInlineComment(FPos)) {
        while (HasChar(FPos) && CharAt(FPos) != CR && CharAt(FPos) != LF) {
            ++FPos;
        }
        return true;
    }
    if (!TextAt(FPos, CommentBegin)) {
        return false;
    }
    FPos += CommentBegin.size();
    while (HasChar(FPos)) {
        if (TextAt(FPos, CommentEnd)) {
            FPos += CommentEnd.size();
            break;
        }
        SkipChar();
    }
    return true;
}

int TParser::ReadWord(const TMark& start) {
    ++FPos;
    while (HasChar(FPos)) {
        const char16_t ch = CharAt(FPos);
        if (!IsAlpha(ch) && !IsNumber(ch) && ch != u'_') {
            break;
        }
        ++FPos;
    }
    const int token = SetLexem(lcIdent, start, start.Pos, FPos);
    // The word is first stored as an identifier; only when the keyword list has it are the token
    // and, with FUppered, the lexeme replaced. FOmitKeywords skips the lookup, so every word stays
    // lcIdent.
    const int keyword = FOmitKeywords ? 0 : FKeywordLexems->Find(FLexem);
    if (keyword <= 0) {
        return token;
    }
    if (FUppered) {
        std::transform(FLexem.begin(), FLexem.end(), FLexem.begin(), ToUpperAscii);
    }
    FToken = keyword;
    return keyword;
}

// A separator is taken only once and only with a digit after it: "3.14" is one number, "3." is 3
// followed by the separator as a symbol, and "1.2.3" is 1.2, ".", 3. A number has no sign or
// exponent, and ".5" starts with a symbol.
int TParser::ReadNumber(const TMark& start) {
    const auto skipDigits = [this] {
        while (HasChar(FPos) && IsNumber(CharAt(FPos))) {
            ++FPos;
        }
    };
    skipDigits();
    if (HasChar(FPos + 1) && CharAt(FPos) == FDecSeparator && IsNumber(CharAt(FPos + 1))) {
        ++FPos;
        skipDigits();
    }
    return SetLexem(lcNumber, start, start.Pos, FPos);
}

// FOld gets the caller's start mark, taken after any omitted blanks and comments, so Back returns
// to the token itself; from and to differ from that start only for strings without quotes.
int TParser::SetLexem(int token, const TMark& start, std::size_t from, std::size_t to) {
    FOld = start;
    FToken = token;
    FLexemPos = from;
    FLexem.assign(FSource.Slice(from, to));
    return token;
}

void TParser::RaiseUnknownSymbol(char16_t ch) const {
    // Only control characters and DEL are of no class, so the character is one byte as text.
    throw platform::Exception(std::string("Parser: The unknown symbol '") + char(ch) +
                              platform::Format("'  $%04X", unsigned(ch)));
}

// TSQLParser

TSQLParser::TSQLParser(std::u16string_view text) : TParser(text) {
    InitParser();
}

TSQLParser::TSQLParser(std::istream& stream, TParserEncoding encoding) : TParser(stream, encoding) {
    InitParser();
}

// FClauses views the static SQLClauses array, which lives as long as the program.
void TSQLParser::InitParser() {
    FSymbolLexems = &SQLSymbolLexems();
    FKeywordLexems = &SQLKeywordLexems();
    FDecSeparator = u'.';
    FClauses = SQLClauses;
}

int TSQLParser::PosClauseLexem(int code) const noexcept {
    const auto found = std::find(FClauses.begin(), FClauses.end(), code);
    return found == FClauses.end() ? -1 : int(found - FClauses.begin());
}

// WHERE at index 0 and ORDER at index 6 give -1; a code not in SQLClauses, such as lxSELECT, gives
// -2 whatever the other code is.
int TSQLParser::CompareClauseLexems(int code1, int code2) const noexcept {
    const int pos1 = PosClauseLexem(code1);
    const int pos2 = PosClauseLexem(code2);
    if (pos1 < 0 || pos2 < 0) {
        return -2;
    }
    return pos1 < pos2 ? -1 : (pos1 > pos2 ? 1 : 0);
}

bool TSQLParser::IsFunctionOrConst(std::u16string_view name) const noexcept {
    return CompareTextAscii(name, u"NULL") == 0;
}

// "#" and "$" join the letters, so in SQL they may start and continue identifiers instead of
// coming as symbols.
bool TSQLParser::IsAlpha(char16_t ch) const noexcept {
    return TParser::IsAlpha(ch) || ch == u'#' || ch == u'$';
}

bool TSQLParser::IsStringQuote(char16_t ch) const noexcept {
    return ch == u'\'';
}

bool TSQLParser::IsIdentQuote(char16_t ch) const noexcept {
    return ch == u'"';
}

bool TSQLParser::IsInlineComment(std::size_t pos) {
    return TextAt(pos, u"--");
}

}  // namespace data_access
