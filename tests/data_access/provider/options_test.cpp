/*
 * Checks how provider options are read from text lines and handed to components. A line splits
 * into prefix, name and value, and the value is converted by the option's kind. ApplyOptions then
 * takes each option whose target bits overlap the requested target and hands its property number
 * with the first line naming it, either unprefixed or under the provider's prefix, or else with
 * its default. TSpecificOptionsList stores lines with the provider's name put in front and reads
 * the provider through its callback, so changing the captured string between calls changes later
 * results.
 */
#include "data_access/provider/options.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "platform/exceptions.h"
#include "platform/text_encoding.h"
#include "tests/data_access/provider/applied_options.h"
#include "tests/support/raised_message.h"

namespace {

using namespace data_access;
using platform::String;
using test_support::Applied;
using test_support::RaisedMessage;

// gtest prints std::string readably, so every UTF-16 text is converted before it is compared or
// traced.
std::string U8(platform::StringView text) {
    return platform::Utf16ToUtf8(text);
}

// A small table of every kind, for the conversions and ApplyOptions.
const TOptionsList& SampleOptions() {
    // Covers one option of every kind, with property numbers 101 to 106 and targets of one or two
    // bits. An enumeration's value is the position of its name in the list, so mpTCP is 1.
    static const TOptionsList options{
        {u"Timeout", TOptionKind::Integer, TPropValue(15), otConnection, 101, {}},
        {u"Name", TOptionKind::String, TPropValue(u"none"), otConnection | otCommand, 102, {}},
        {u"UseUnicode", TOptionKind::Boolean, TPropValue(false), otConnection, 103, {}},
        {u"Protocol",
         TOptionKind::Enumeration,
         TPropValue(0),
         otConnection,
         104,
         {u"mpDefault", u"mpTCP", u"mpSocket"}},
        {u"Dialog", TOptionKind::Boolean, TPropValue(true), otConnectDialog, 105, {}},
        {u"Timeout2", TOptionKind::Integer, TPropValue(0), otCommand | otRecordSet, 106, {}},
    };
    // The table is static, so the references and pointers that SampleOption and Find return stay
    // valid for the whole run.
    return options;
}

// Looks an option up by name; a name missing from the table fails the current test.
const TOption& SampleOption(platform::StringView name) {
    const TOption* option = SampleOptions().Find(name);
    EXPECT_NE(option, nullptr) << U8(name);
    return *option;
}

// --- option lines -----------------------------------------------------------------------------

TEST(UniOptionLine, SplitsAtTheFirstDotAndTheFirstEquals) {
    // Only a dot before the first equals sign splits off a prefix. In "A.B.C=d" the equals sign is
    // at 5 and the first dot at 1, giving prefix A and name B.C. In "Charset=utf8.mb4" the dot
    // comes after the equals sign, so the prefix stays empty. With no equals sign the whole line
    // is the name, dots included, and the value is empty.
    const struct {
        const char16_t* line;
        const char16_t* prefix;
        const char16_t* name;
        const char16_t* value;
    } cases[] = {
        {u"MySQL.UseUnicode=True", u"MySQL", u"UseUnicode", u"True"},
        {u"UseUnicode=True", u"", u"UseUnicode", u"True"},
        {u"mysql.useunicode= true", u"mysql", u"useunicode", u" true"},
        {u"SQL Server.Name=a.b=c", u"SQL Server", u"Name", u"a.b=c"},
        {u"Charset=utf8.mb4", u"", u"Charset", u"utf8.mb4"},
        {u"Name=", u"", u"Name", u""},
        {u"MySQL.Name=", u"MySQL", u"Name", u""},
        {u"=value", u"", u"", u"value"},
        {u".Name=v", u"", u"Name", u"v"},
        {u"A.B.C=d", u"A", u"B.C", u"d"},
        {u"Compress", u"", u"Compress", u""},
        {u"MySQL.Compress", u"", u"MySQL.Compress", u""},
        {u"", u"", u"", u""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(U8(c.line));
        const TOptionLine line = ParseOptionLine(c.line);
        EXPECT_EQ(U8(line.Prefix), U8(c.prefix));
        EXPECT_EQ(U8(line.Name), U8(c.name));
        EXPECT_EQ(U8(line.Value), U8(c.value));
    }
}

// --- value conversion -------------------------------------------------------------------------

TEST(UniOptionValue, ConvertsValidValues) {
    // Integers lose surrounding blanks, tab and line ends, and keep a sign and leading zeros over
    // the full 32-bit range. Strings are kept verbatim. Booleans match true or false in any case
    // after trimming. Enumerations match a listed name in any case, giving its position.
    const struct {
        const char16_t* option;
        const char16_t* value;
        TPropValue expected;
    } cases[] = {
        {u"Timeout", u"15", TPropValue(15)},
        {u"Timeout", u" 15 ", TPropValue(15)},
        {u"Timeout", u"\t30\r\n", TPropValue(30)},
        {u"Timeout", u"0", TPropValue(0)},
        {u"Timeout", u"-7", TPropValue(-7)},
        {u"Timeout", u"+7", TPropValue(7)},
        {u"Timeout", u"007", TPropValue(7)},
        {u"Timeout", u"2147483647", TPropValue(2147483647)},
        {u"Timeout", u"-2147483648", TPropValue(int(-2147483647 - 1))},
        {u"Name", u"", TPropValue(u"")},
        {u"Name", u" as is ", TPropValue(u" as is ")},
        {u"Name", u"Проба=1", TPropValue(u"Проба=1")},
        {u"UseUnicode", u"True", TPropValue(true)},
        {u"UseUnicode", u"true", TPropValue(true)},
        {u"UseUnicode", u" TRUE ", TPropValue(true)},
        {u"UseUnicode", u"False", TPropValue(false)},
        {u"UseUnicode", u"fAlSe", TPropValue(false)},
        {u"UseUnicode", u" false\t", TPropValue(false)},
        {u"Protocol", u"mpDefault", TPropValue(0)},
        {u"Protocol", u"mpTCP", TPropValue(1)},
        {u"Protocol", u"mptcp", TPropValue(1)},
        {u"Protocol", u"MPSOCKET", TPropValue(2)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(U8(c.option) + " = '" + U8(c.value) + "'");
        EXPECT_EQ(ConvertOptionValue(SampleOption(c.option), c.value), c.expected);
    }
}

TEST(UniOptionValue, RejectsInvalidValuesNamingValueAndOption) {
    // 2147483648 and -2147483649 are one past the 32-bit limits. Hex, decimals and exponents are
    // refused, and so are empty or blank text. Booleans accept only the two words. Enumerations
    // refuse positions given as numbers and, unlike the other kinds, a leading blank.
    const struct {
        const char16_t* option;
        const char16_t* value;
    } cases[] = {
        {u"Timeout", u"15x"},
        {u"Timeout", u""},
        {u"Timeout", u"   "},
        {u"Timeout", u"-"},
        {u"Timeout", u"+"},
        {u"Timeout", u"1 5"},
        {u"Timeout", u"0x10"},
        {u"Timeout", u"1.5"},
        {u"Timeout", u"1e3"},
        {u"Timeout", u"--1"},
        {u"Timeout", u"2147483648"},
        {u"Timeout", u"-2147483649"},
        {u"Timeout", u"99999999999999999999999"},
        {u"Timeout", u"１５"},  // full-width digits are not decimal digits here
        {u"UseUnicode", u"Yes"},
        {u"UseUnicode", u"1"},
        {u"UseUnicode", u""},
        {u"UseUnicode", u"Truee"},
        {u"UseUnicode", u"T"},
        {u"Protocol", u"TCP"},
        {u"Protocol", u"1"},
        {u"Protocol", u""},
        {u"Protocol", u" mpTCP"},
        {u"Protocol", u"mpHttp"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(U8(c.option) + " = '" + U8(c.value) + "'");
        // The message quotes the value untrimmed, so an empty value leaves two spaces after the
        // colon.
        EXPECT_EQ(RaisedMessage<platform::EDatabaseError>(
                      [&] { ConvertOptionValue(SampleOption(c.option), c.value); }),
                  "Invalid value: " + U8(c.value) + " for option " + U8(c.option));
    }
}

// Find returns the address of the stored element, so it is compared with the list entries
// themselves. Only a whole name matches; "Time" is a prefix and finds nothing.
TEST(UniOptionsList, FindsByNameIgnoringCase) {
    const TOptionsList& options = SampleOptions();
    EXPECT_EQ(options.Find(u"timeout"), &options.Options()[0]);
    EXPECT_EQ(options.Find(u"USEUNICODE"), &options.Options()[2]);
    EXPECT_EQ(options.Find(u"Timeout2"), &options.Options()[5]);
    EXPECT_EQ(options.Find(u"Time"), nullptr);
    EXPECT_EQ(options.Find(u""), nullptr);
}

// --- applying the lines -----------------------------------------------------------------------

TEST(UniApplyOptions, WithoutLinesHandsEveryDefaultOfTheTarget) {
    // Dialog (connect dialog only) and Timeout2 (command and record set) lack the connection bit,
    // so only 101 to 104 are handed.
    const std::map<int, TPropValue> expected{
        {101, TPropValue(15)},
        {102, TPropValue(u"none")},
        {103, TPropValue(false)},
        {104, TPropValue(0)},
    };
    EXPECT_EQ(Applied(SampleOptions(), otConnection, {}), expected);
}

TEST(UniApplyOptions, FiltersByTarget) {
    // Name carries both the connection and command bits, so it appears for otCommand; for
    // otRecordSet its line is ignored because the option does not belong there.
    EXPECT_EQ(Applied(SampleOptions(), otCommand, {}),
              (std::map<int, TPropValue>{{102, TPropValue(u"none")}, {106, TPropValue(0)}}));
    EXPECT_EQ(Applied(SampleOptions(), otRecordSet, {u"Name=x", u"Timeout2=4"}),
              (std::map<int, TPropValue>{{106, TPropValue(4)}}));
    EXPECT_EQ(Applied(SampleOptions(), otConnectDialog, {}),
              (std::map<int, TPropValue>{{105, TPropValue(true)}}));
    EXPECT_EQ(Applied(SampleOptions(), otDataSetService, {u"Name=x"}),
              (std::map<int, TPropValue>{}));
    // A target of several bits takes every option of any of them.
    EXPECT_EQ(Applied(SampleOptions(), otConnection | otConnectDialog, {}).size(), 5u);
}

// With provider MySQL, an unprefixed line and a line prefixed with mysql in any case both match,
// and the earliest one counts. The Oracle line is skipped.
TEST(UniApplyOptions, TheFirstMatchingLineWins) {
    const TOptionsList& options = SampleOptions();
    EXPECT_EQ(
        Applied(options, otConnection, {u"Timeout=1", u"MySQL.Timeout=2", u"Timeout=3"}).at(101),
        TPropValue(1));
    EXPECT_EQ(
        Applied(options, otConnection, {u"Oracle.Timeout=1", u"mysql.TIMEOUT=2", u"Timeout=3"})
            .at(101),
        TPropValue(2));
    // The first matching line counts even when a later one would be valid.
    EXPECT_EQ(RaisedMessage<platform::EDatabaseError>([&] {
                  // The first UseUnicode line is converted and throws, so the valid second line is
                  // never reached.
                  Applied(options, otConnection, {u"UseUnicode=maybe", u"UseUnicode=True"});
              }),
              "Invalid value: maybe for option UseUnicode");
    // A later valid line does not rescue nor does a later invalid line hurt.
    EXPECT_EQ(Applied(options, otConnection, {u"UseUnicode=True", u"UseUnicode=maybe"}).at(103),
              TPropValue(true));
}

// A blank on either side of the name stops it matching. Dialog and Timeout2 are not connection
// options, so their bad values are never converted. An empty name matches nothing. Every default
// is still handed.
TEST(UniApplyOptions, UnknownOptionsAndOtherLinesAreIgnored) {
    // Unknown names, names with blanks around them, options of other targets: all ignored.
    const std::map<int, TPropValue> props =
        Applied(SampleOptions(), otConnection,
                {u"NoSuchOption=1", u"MySQL.Other=x", u"", u"Timeout =5", u" Timeout=5",
                 u"Dialog=oops", u"Timeout2=bad", u"=True"});
    EXPECT_EQ(props, Applied(SampleOptions(), otConnection, {}));
}

// "Name" alone gives the string option an empty value. "Protocol" alone fails, because an empty
// text is no listed enumeration name.
TEST(UniApplyOptions, ALineWithoutEqualsNamesTheOptionWithAnEmptyValue) {
    EXPECT_EQ(Applied(SampleOptions(), otConnection, {u"Name"}).at(102), TPropValue(u""));
    EXPECT_EQ(RaisedMessage<platform::EDatabaseError>(
                  [] { Applied(SampleOptions(), otConnection, {u"Protocol"}); }),
              "Invalid value:  for option Protocol");
    // With no "=", the "." belongs to the name: no option is named so.
    EXPECT_EQ(Applied(SampleOptions(), otConnection, {u"MySQL.Name"}).at(102), TPropValue(u"none"));
}

// --- the option list of a component -----------------------------------------------------------

TEST(UniSpecificOptionsList, PrefixesLinesWithoutProvider) {
    // The callback captures provider by reference, so the change to Oracle below affects only the
    // calls made after it. Add returns the new index. An unprefixed line gets the current
    // provider: "Compress" becomes MySQL.Compress. ".Empty=1" already has a dot before its equals
    // sign and is kept as written.
    String provider = u"MySQL";
    TSpecificOptionsList list([&] { return provider; });
    EXPECT_EQ(list.Add(u"UseUnicode=True"), 0);
    EXPECT_EQ(list.Add(u"Oracle.Direct=False"), 1);
    EXPECT_EQ(list.Add(u"Charset=utf8.mb4"), 2);
    EXPECT_EQ(list.Add(u"Compress"), 3);
    EXPECT_EQ(list.Add(u".Empty=1"), 4);
    // Lines stored under MySQL keep that prefix; Put at 0 then writes Oracle.Direct=True.
    provider = u"Oracle";
    list.Put(0, u"Direct=True");
    list.Put(1, u"MySQL.Compress=True");
    ASSERT_EQ(list.Count(), 5);
    const std::vector<String> expected{u"Oracle.Direct=True", u"MySQL.Compress=True",
                                       u"MySQL.Charset=utf8.mb4", u"MySQL.Compress", u".Empty=1"};
    EXPECT_EQ(list.Lines(), expected);
    EXPECT_EQ(list[2], u"MySQL.Charset=utf8.mb4");
}

TEST(UniSpecificOptionsList, WithoutProviderAPrefixlessLineFails) {
    // An empty provider makes any line without a prefix fail. The list is left unchanged and
    // OnChange does not run, so changes counts only the one successful Add.
    String provider;
    int changes = 0;
    TSpecificOptionsList list([&] { return provider; });
    list.OnChange = [&] { ++changes; };
    EXPECT_EQ(RaisedMessage<platform::EDatabaseError>([&] { list.Add(u"UseUnicode=True"); }),
              "Provider is not defined");
    EXPECT_EQ(RaisedMessage<platform::EDatabaseError>([&] { list.Add(u"Compress"); }),
              "Provider is not defined");
    EXPECT_EQ(list.Count(), 0);
    EXPECT_EQ(list.Add(u"MySQL.UseUnicode=True"), 0);
    EXPECT_EQ(RaisedMessage<platform::EDatabaseError>([&] { list.Put(0, u"UseUnicode=False"); }),
              "Provider is not defined");
    EXPECT_EQ(list[0], u"MySQL.UseUnicode=True");
    EXPECT_EQ(changes, 1);

    // A null callback acts like an empty provider: only prefixed lines are accepted, and a plain
    // name finds nothing.
    TSpecificOptionsList noCallback(nullptr);
    EXPECT_EQ(RaisedMessage<platform::EDatabaseError>([&] { noCallback.Add(u"A=1"); }),
              "Provider is not defined");
    EXPECT_EQ(noCallback.Add(u"MySQL.A=1"), 0);
    EXPECT_EQ(noCallback.Values(u"A"), u"");
    EXPECT_EQ(noCallback.Values(u"mysql.a"), u"1");
}

// A plain name is looked up under the current provider, and a full name in any case. Charset=a=b
// is stored first as MySQL.Charset=a=b, so it wins over the later MySQL line. Embedded has no
// equals sign, so its value is empty.
TEST(UniSpecificOptionsList, ValuesByFullNameOrByNameUnderTheCurrentProvider) {
    String provider = u"MySQL";
    TSpecificOptionsList list([&] { return provider; });
    list.Add(u"UseUnicode=True");
    list.Add(u"Oracle.UseUnicode=False");
    list.Add(u"Charset=a=b");
    list.Add(u"MySQL.Charset=second");
    list.Add(u"Embedded");
    EXPECT_EQ(list.Values(u"UseUnicode"), u"True");
    EXPECT_EQ(list.Values(u"useunicode"), u"True");
    EXPECT_EQ(list.Values(u"MYSQL.USEUNICODE"), u"True");
    EXPECT_EQ(list.Values(u"Oracle.UseUnicode"), u"False");
    EXPECT_EQ(list.Values(u"Charset"), u"a=b");
    EXPECT_EQ(list.Values(u"Embedded"), u"");
    EXPECT_EQ(list.Values(u"NoSuch"), u"");
    EXPECT_EQ(list.Values(u"SQLite.UseUnicode"), u"");
    // The same plain name now resolves to the Oracle line; no Oracle Charset exists.
    provider = u"Oracle";
    EXPECT_EQ(list.Values(u"UseUnicode"), u"False");
    EXPECT_EQ(list.Values(u"Charset"), u"");
    provider.clear();
    EXPECT_EQ(list.Values(u"UseUnicode"), u"");
    EXPECT_EQ(list.Values(u"MySQL.UseUnicode"), u"True");
}

TEST(UniSpecificOptionsList, OnChangeRunsAfterEveryChange) {
    // Each entry is the count seen inside OnChange, so the handler runs after the change: 1 and 2
    // after the Adds, 2 after Put, 0 after Clear.
    TSpecificOptionsList list([] { return String(u"MySQL"); });
    std::vector<int> counts;
    list.OnChange = [&] { counts.push_back(list.Count()); };
    list.Add(u"A=1");
    list.Add(u"B=2");
    list.Put(1, u"C=3");
    EXPECT_EQ(list[1], u"MySQL.C=3");
    list.Clear();
    EXPECT_EQ(counts, (std::vector<int>{1, 2, 2, 0}));
    EXPECT_EQ(list.Count(), 0);
}

TEST(UniSpecificOptionsList, IndexOutsideTheListFails) {
    // An index outside 0 to Count-1 throws EArgumentException naming that index. A failed Put
    // changes nothing, so changes stays at 1 from the Add.
    TSpecificOptionsList list([] { return String(u"MySQL"); });
    int changes = 0;
    list.OnChange = [&] { ++changes; };
    list.Add(u"A=1");
    auto messageOf = [](auto&& call) -> std::string {
        try {
            call();
        } catch (const platform::EArgumentException& e) {
            return e.Message();
        }
        return "no EArgumentException";
    };
    EXPECT_EQ(messageOf([&] { (void)list[1]; }), "List index out of bounds (1)");
    EXPECT_EQ(messageOf([&] { (void)list[-1]; }), "List index out of bounds (-1)");
    EXPECT_EQ(messageOf([&] { list.Put(3, u"B=2"); }), "List index out of bounds (3)");
    EXPECT_EQ(changes, 1);
}

}  // namespace
