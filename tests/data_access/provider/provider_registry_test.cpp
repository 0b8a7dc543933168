/*
 * Exercises the provider registry TUniProviders: its fixed list of accepted names, the unit and
 * component names built from a description, and what registering and looking up do with duplicate,
 * unknown, blank and unregistered names. The registry is reached only through static calls, so a
 * registration made in one case can still be seen by later cases; each case therefore registers a
 * name that no other case uses. TFakeProvider is the smallest provider that can be registered: its
 * factories return nullptr and all three option accessors share one empty table.
 */
#include "data_access/provider/provider_registry.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/exceptions.h"
#include "tests/support/raised_message.h"

namespace {

using namespace data_access;
using platform::String;
using test_support::RaisedMessage;

// A provider of any name, its option tables empty.
class TFakeProvider final : public TUniProvider {
public:
    // The name is kept exactly as given, case included, which lets a case register a lower-case
    // spelling of a listed name.
    explicit TFakeProvider(String name) : FName(std::move(name)) {}

    String GetProviderName() const override { return FName; }
    // Registering and looking up never create connections or record sets, so a null result from
    // either factory is enough here.
    std::unique_ptr<TCRConnection> CreateConnection() const override { return nullptr; }
    std::unique_ptr<TCRRecordSet> CreateRecordSet() const override { return nullptr; }
    const TOptionsList& ConnectionOptions() const override { return Empty(); }
    const TOptionsList& SQLOptions() const override { return Empty(); }
    const TOptionsList& DataSetOptions() const override { return Empty(); }
    // Registering and looking up never ask a provider for its statement text forms.
    const TUniSqlFormatter& SqlFormatter() const override {
        throw std::logic_error("no statement text forms");
    }

private:
    // A function-local static gives all three option accessors a reference to one table that is
    // built on first use and lives to program end; a local table would leave the returned
    // reference dangling.
    static const TOptionsList& Empty() {
        static const TOptionsList options{};
        return options;
    }

    String FName;
};

// The whole vector is compared, so adding, dropping or reordering a single name makes this case
// fail.
TEST(UniProviders, NamesInTheirFixedOrder) {
    const std::vector<String> expected{u"Access",     u"Advantage",  u"ASE",     u"DB2",  u"DBF",
                                       u"InterBase",  u"MySQL",      u"NexusDB", u"ODBC", u"Oracle",
                                       u"PostgreSQL", u"SQL Server", u"SQLite"};
    EXPECT_EQ(TUniProviders::ProviderNames(), expected);
}

// Both derived names come from the short name alone: "SQLServer" gives the unit name
// "SQLServerUniProvider", and a T prefix on that gives the component name; the space in the
// display name plays no part.
TEST(UniProviders, DescriptionNames) {
    TUniProviderDesc desc;
    desc.ProviderName = u"SQL Server";
    desc.ProviderShortName = u"SQLServer";
    EXPECT_EQ(desc.UnitName(), u"SQLServerUniProvider");
    EXPECT_EQ(desc.ComponentName(), u"TSQLServerUniProvider");
}

// Names are matched ignoring case. The second registration differs from the first only in case, so
// it is dropped without an error, and both lookups, one of them upper-case, return the first
// instance.
TEST(UniProviders, ASecondRegistrationKeepsTheFirstInstance) {
    // NexusDB is used by no other case here.
    auto first = std::make_unique<TFakeProvider>(u"nexusdb");
    // The raw address is taken before the move, because the unique_ptr is null once its contents
    // have been handed to the registry.
    TUniProvider* firstAddress = first.get();
    TUniProviders::RegisterProvider(std::move(first));
    TUniProviders::RegisterProvider(std::make_unique<TFakeProvider>(u"NexusDB"));
    EXPECT_EQ(TUniProviders::GetProvider(u"NexusDB"), firstAddress);
    EXPECT_EQ(&TUniProviders::CheckProvider(u"NEXUSDB"), firstAddress);
}

// A name outside the fixed list raises EDatabaseError. The lookup after it shows that the rejected
// provider was not stored.
TEST(UniProviders, RegisteringAnUnknownNameFails) {
    EXPECT_EQ(RaisedMessage<platform::EDatabaseError>([] {
                  TUniProviders::RegisterProvider(std::make_unique<TFakeProvider>(u"Informix"));
              }),
              "Informix is not a valid provider name");
    EXPECT_EQ(TUniProviders::GetProvider(u"Informix"), nullptr);
}

// GetProvider answers nullptr rather than raising for an unknown name, an empty name and a listed
// but unregistered name alike. The last check shows that lookup goes by the display name, so a
// short name counts as unknown.
TEST(UniProviders, UnknownOrUnregisteredNames) {
    EXPECT_EQ(TUniProviders::GetProvider(u"Informix"), nullptr);
    EXPECT_EQ(TUniProviders::GetProvider(u""), nullptr);
    EXPECT_EQ(TUniProviders::GetProvider(u"Oracle"), nullptr);
    // The name, not the short name.
    EXPECT_EQ(TUniProviders::GetProvider(u"SQLServer"), nullptr);
}

// CheckProvider raises with one of three messages: blank input (empty or spaces only) gives "not
// defined"; an unknown name is echoed back exactly as given; a listed but unregistered name gets
// the list's own spelling plus the unit and component names to add.
TEST(UniProviders, CheckProviderErrors) {
    EXPECT_EQ(RaisedMessage<platform::EDatabaseError>([] { TUniProviders::CheckProvider(u""); }),
              "Provider is not defined");
    EXPECT_EQ(RaisedMessage<platform::EDatabaseError>([] { TUniProviders::CheckProvider(u"   "); }),
              "Provider is not defined");
    EXPECT_EQ(
        RaisedMessage<platform::EDatabaseError>([] { TUniProviders::CheckProvider(u"Informix"); }),
        "Informix is not a valid provider name");
    // A non-ASCII name is echoed unchanged inside the UTF-8 message.
    EXPECT_EQ(
        RaisedMessage<platform::EDatabaseError>([] { TUniProviders::CheckProvider(u"Провайдер"); }),
        "Провайдер is not a valid provider name");
    // Input is trimmed and matched ignoring case before the message is built, so a lower-case name
    // and a name padded with blanks are both reported in the list's spelling.
    EXPECT_EQ(
        RaisedMessage<platform::EDatabaseError>([] { TUniProviders::CheckProvider(u"oracle"); }),
        "Oracle provider is not registered. You should add the OracleUniProvider unit to "
        "the uses clause of any unit in your project or place the TOracleUniProvider "
        "component on the form.");
    EXPECT_EQ(RaisedMessage<platform::EDatabaseError>(
                  [] { TUniProviders::CheckProvider(u" sql server "); }),
              "SQL Server provider is not registered. You should add the SQLServerUniProvider "
              "unit to the uses clause of any unit in your project or place the "
              "TSQLServerUniProvider component on the form.");
}

}  // namespace
