/*
 * Exercises TMacros, which finds macro references written as "&" plus a name in SQL text, keeps
 * one TMacro (Name, Value, Active) for each distinct name, and writes values back in Expand. Scan
 * lexes with a parser made by the factory passed to the constructor, so that parser decides what
 * counts as a string, a comment or a name; text with no "&" is never lexed. A rescan keeps the
 * stored macros whose names still appear, drops the rest and adds new ones with an empty value and
 * Active set. Expand puts an active macro's value in place of its reference, drops the reference
 * of an inactive one, and copies everything else unchanged.
 */
#include "data_access/sql/macros.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/exceptions.h"
#include "tests/data_access/sql/lexer_tokens.h"

namespace {

using data_access::TMacro;
using data_access::TMacros;
using data_access::TParser;
using data_access::TSQLParser;
using lexer_test::Show;

// A TSQLParser is returned through the TParser base type, because that is what the factory
// signature requires.
std::unique_ptr<TParser> MakeSQLParser(std::u16string_view text) {
    return std::make_unique<TSQLParser>(text);
}

// The base lexer has "&" in its symbol list, so the marker comes with a positive code there.
std::unique_ptr<TParser> MakeBaseParser(std::u16string_view text) {
    return std::make_unique<TParser>(text);
}

// The names are returned in stored order, which is the order of first appearance in the scanned
// text; Count and operator[] are the only way to walk the list.
std::vector<std::u16string> Names(TMacros& macros) {
    std::vector<std::u16string> names;
    for (int i = 0; i < macros.Count(); ++i) {
        names.push_back(macros[i].Name);
    }
    return names;
}

// One scan input: which lexer to use, the text, and the names expected in order.
struct ScanCase {
    TMacros::TParserFactory Factory;
    std::u16string_view Text;
    std::vector<std::u16string> Expected;
};

// Names that differ only in ASCII case keep their first spelling ("&Tbl &TBL &tbl" gives Tbl),
// while Cyrillic case variants stay separate. "&&x" yields x. Markers inside strings, comments and
// quoted names count for nothing, as do markers followed by a blank or the end of text. An
// all-digit name is refused but "1st" and "1from" are accepted, and keyword names such as order
// are allowed.
TEST(TMacros, ScanFindsNamesOutsideStringsAndComments) {
    const ScanCase cases[] = {
        {MakeSQLParser, u"select * from &tbl where &cond", {u"tbl", u"cond"}},
        {MakeSQLParser, u"&b &a &b &a", {u"b", u"a"}},
        {MakeSQLParser, u"&Tbl &TBL &tbl", {u"Tbl"}},
        {MakeSQLParser, u"&имя &ИМЯ", {u"имя", u"ИМЯ"}},  // only a to z fold
        {MakeSQLParser, u"a&b", {u"b"}},
        {MakeSQLParser, u"&&x", {u"x"}},
        {MakeSQLParser, u"select '&s', 'it''s &t' from &tbl", {u"tbl"}},
        {MakeSQLParser, u"-- &c\n/* &d */ &e", {u"e"}},
        {MakeSQLParser, u"'&unterminated", {}},
        {MakeSQLParser, u"\"&q\" &\"q\"", {}},
        {MakeSQLParser, u"& x &\t&\n&", {}},
        {MakeSQLParser, u"&1st &2 &3 x &4,y", {u"1st"}},
        {MakeSQLParser, u"&order by &Where &_x", {u"order", u"Where", u"_x"}},
        {MakeSQLParser, u"&1from", {u"1from"}},
        {MakeSQLParser, u"select * from orders", {}},
        {MakeSQLParser, u"", {}},
        {MakeBaseParser, u"&x and &and \"&s\" // &c", {u"x", u"and"}},
        {MakeBaseParser, u"&(&_", {u"_"}},
    };
    // Each case starts from a new TMacros, so nothing carries over from an earlier scan.
    for (const ScanCase& c : cases) {
        SCOPED_TRACE(Show(c.Text));
        TMacros macros(c.Factory);
        macros.Scan(c.Text);
        EXPECT_EQ(Names(macros), c.Expected);
        // Every macro that Scan creates starts with an empty value and Active set.
        for (int i = 0; i < macros.Count(); ++i) {
            EXPECT_EQ(macros[i].Value, u"");
            EXPECT_TRUE(macros[i].Active);
        }
    }
}

// The rescan of "&c &A" puts the new c first and keeps a second, with its stored spelling "a", its
// value and its cleared Active flag; b is dropped. A text with no markers then empties the list.
TEST(TMacros, RescanKeepsSurvivingMacrosAndDropsGoneOnes) {
    TMacros macros(MakeSQLParser);
    macros.Scan(u"&a &b");
    macros.MacroByName(u"a").Value = u"1";
    macros.MacroByName(u"a").Active = false;
    macros.MacroByName(u"b").Value = u"2";

    macros.Scan(u"&c &A");
    ASSERT_EQ(Names(macros), (std::vector<std::u16string>{u"c", u"a"}));
    EXPECT_EQ(macros[0].Value, u"");
    EXPECT_TRUE(macros[0].Active);
    EXPECT_EQ(macros[1].Value, u"1");
    EXPECT_FALSE(macros[1].Active);
    EXPECT_EQ(macros.FindMacro(u"b"), nullptr);

    macros.Scan(u"select 1");
    EXPECT_EQ(macros.Count(), 0);
}

// When the set of names is unchanged, the stored TMacro objects stay at the same addresses. "&A"
// matches the stored "a", and repeated references add nothing.
TEST(TMacros, UnchangedRescanKeepsTheVerySameMacros) {
    TMacros macros(MakeSQLParser);
    macros.Scan(u"&a &b");
    const TMacro* first = &macros[0];
    macros.Scan(u"&A and &b or &a");
    EXPECT_EQ(&macros[0], first);
    EXPECT_EQ(Names(macros), (std::vector<std::u16string>{u"a", u"b"}));
}

// The factory counts how many parsers it makes. A text with no "&" makes none, in either Scan or
// Expand, and Expand returns it unchanged; the first text with a marker makes exactly one.
TEST(TMacros, TextWithoutMarkerIsNotLexed) {
    int made = 0;
    TMacros macros([&made](std::u16string_view text) {
        ++made;
        return MakeSQLParser(text);
    });
    // A control character stops the lexer, so lexing this text would raise.
    const std::u16string_view text = u"select \x01 from orders";
    macros.Scan(text);
    EXPECT_EQ(macros.Count(), 0);
    EXPECT_EQ(macros.Expand(text), text);
    EXPECT_EQ(made, 0);
    macros.Scan(u"&a");
    EXPECT_EQ(made, 1);
}

// Six macros are set up: off is inactive, and raw has a value that itself looks like a reference.
class TMacrosExpand : public ::testing::Test {
protected:
    void SetUp() override {
        FMacros.Scan(u"&tbl &cond &off &order &1st &raw");
        FMacros.MacroByName(u"tbl").Value = u"orders";
        FMacros.MacroByName(u"cond").Value = u"id = 1";
        FMacros.MacroByName(u"off").Value = u"limit 1";
        FMacros.MacroByName(u"off").Active = false;
        FMacros.MacroByName(u"order").Value = u"order by id";
        FMacros.MacroByName(u"1st").Value = u"first";
        FMacros.MacroByName(u"raw").Value = u"&tbl";
    }

    // A default member initializer builds the list with the SQL factory before SetUp scans into
    // it.
    TMacros FMacros{MakeSQLParser};
};

// "&&tbl" copies the first "&" and expands the second into "&orders". In "x&tbl.id" the name stops
// at the dot. "&raw" gives "&tbl" because values are inserted without being scanned again.
// Unknown, all-digit and quoted references, and a lone "&", are copied as written, and non-ASCII
// text passes through untouched.
TEST_F(TMacrosExpand, ReplacesKnownReferencesAndCopiesTheRest) {
    struct ExpandCase {
        std::u16string_view Text;
        std::u16string_view Expected;
    };
    const ExpandCase cases[] = {
        {u"select * from &tbl where &cond", u"select * from orders where id = 1"},
        {u"select * from &TBL &Order", u"select * from orders order by id"},
        {u"select 1 from t &off;", u"select 1 from t ;"},
        {u"&&tbl", u"&orders"},
        {u"x&tbl.id", u"xorders.id"},
        {u"&1st", u"first"},
        {u"&raw", u"&tbl"},  // a value is not expanded again
        {u"SeLeCt\t*\r\n  FROM &tbl", u"SeLeCt\t*\r\n  FROM orders"},
        {u"select &unknown, &1 x, & tbl, &", u"select &unknown, &1 x, & tbl, &"},
        {u"&2tbl &\"tbl\" &'tbl'", u"&2tbl &\"tbl\" &'tbl'"},
        {u"select '&tbl', 'it''s' -- &tbl\n/* &cond */ from &tbl",
         u"select '&tbl', 'it''s' -- &tbl\n/* &cond */ from orders"},
        {u"select '&tbl", u"select '&tbl"},
        {u"select 'Заказ №1' as заказ from &tbl -- ёлка",
         u"select 'Заказ №1' as заказ from orders -- ёлка"},
        {u"select 'Заказ' as заказ from orders", u"select 'Заказ' as заказ from orders"},
    };
    for (const ExpandCase& c : cases) {
        SCOPED_TRACE(Show(c.Text));
        EXPECT_EQ(FMacros.Expand(c.Text), c.Expected);
    }
}

// MacroByName matches ignoring ASCII case and returns the same object that FindMacro finds. For a
// missing name FindMacro returns nullptr, while MacroByName raises EDatabaseError with the name in
// quotes.
TEST(TMacros, MacroByNameRaisesForAnUnknownName) {
    TMacros macros(MakeSQLParser);
    macros.Scan(u"&tbl");
    EXPECT_EQ(&macros.MacroByName(u"TBL"), macros.FindMacro(u"tbl"));
    EXPECT_EQ(macros.FindMacro(u"заказ"), nullptr);
    try {
        macros.MacroByName(u"заказ");
        FAIL() << "no exception";
    } catch (const platform::EDatabaseError& error) {
        EXPECT_EQ(error.Message(), "Macro 'заказ' not found");
    }
}

}  // namespace
