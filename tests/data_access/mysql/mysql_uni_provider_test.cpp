#include "data_access/mysql/mysql_uni_provider.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "data_access/mysql/my_command.h"
#include "data_access/mysql/my_connection.h"
#include "data_access/mysql/my_props.h"
#include "data_access/mysql/my_record_set.h"
#include "platform/exceptions.h"
#include "platform/text_encoding.h"
#include "tests/data_access/provider/applied_options.h"
#include "tests/support/raised_message.h"

namespace {

using namespace data_access;
using namespace data_access::mysql;
using platform::String;
using test_support::Applied;
using test_support::RaisedMessage;

std::string U8(platform::StringView text) {
    return platform::Utf16ToUtf8(text);
}

const TMySQLUniProvider& Provider() {
    static const TMySQLUniProvider provider;
    return provider;
}

// --- the MySQL option tables through the option lines -------------------------------------------

TEST(UniOptionValue, ErrorTextIsExact) {
    const TOption& useUnicode = *Provider().ConnectionOptions().Find(u"useunicode");
    EXPECT_EQ(
        RaisedMessage<platform::EDatabaseError>([&] { ConvertOptionValue(useUnicode, u"Yes"); }),
        "Invalid value: Yes for option UseUnicode");
    const TOption& timeout = *Provider().ConnectionOptions().Find(u"ConnectionTimeout");
    EXPECT_EQ(
        RaisedMessage<platform::EDatabaseError>([&] { ConvertOptionValue(timeout, u" 15x "); }),
        "Invalid value:  15x  for option ConnectionTimeout");
    EXPECT_EQ(RaisedMessage<platform::EDatabaseError>(
                  [&] { ConvertOptionValue(timeout, u"Пятнадцать"); }),
              "Invalid value: Пятнадцать for option ConnectionTimeout");
}

TEST(UniApplyOptions, LinesOfThisProviderOrWithoutPrefixSwitchTheOptionOn) {
    const TOptionsList& options = Provider().ConnectionOptions();
    for (const char16_t* line : {u"MySQL.UseUnicode=True", u"UseUnicode=True",
                                 u"mysql.useunicode= true", u"MYSQL.USEUNICODE=TRUE "}) {
        SCOPED_TRACE(U8(line));
        const std::map<int, TPropValue> props = Applied(options, otConnection, {line});
        EXPECT_EQ(props.at(prUseUnicode), TPropValue(true));
    }
}

TEST(UniApplyOptions, LinesOfOtherProvidersAreIgnored) {
    const TOptionsList& options = Provider().ConnectionOptions();
    const std::map<int, TPropValue> props =
        Applied(options, otConnection,
                {u"Oracle.UseUnicode=True", u"MySQL2.UseUnicode=True", u"My SQL.Compress=True",
                 u"Oracle.ConnectionTimeout=nonsense"});
    EXPECT_EQ(props.at(prUseUnicode), TPropValue(false));
    EXPECT_EQ(props.at(prCompress), TPropValue(false));
    EXPECT_EQ(props.at(prConnectionTimeout), TPropValue(15));
}

TEST(UniApplyOptions, EveryOtherOptionStaysAtItsDefault) {
    const TOptionsList& options = Provider().ConnectionOptions();
    const std::map<int, TPropValue> props = Applied(
        options, otConnection, {u"MySQL.UseUnicode=True", u"Protocol=mpSSL", u"ProxyPort= 8080"});
    ASSERT_EQ(props.size(), options.Options().size());
    for (const TOption& option : options.Options()) {
        SCOPED_TRACE(U8(option.Name));
        if (option.Prop == prUseUnicode) {
            EXPECT_EQ(props.at(option.Prop), TPropValue(true));
        } else if (option.Prop == prProtocol) {
            EXPECT_EQ(props.at(option.Prop), TPropValue(int(mpSSL)));
        } else if (option.Prop == prProxyPort) {
            EXPECT_EQ(props.at(option.Prop), TPropValue(8080));
        } else {
            EXPECT_EQ(props.at(option.Prop), option.Default);
        }
    }
}

TEST(UniApplyOptions, AnInvalidValueStopsWithTheError) {
    EXPECT_EQ(RaisedMessage<platform::EDatabaseError>([] {
                  Applied(Provider().ConnectionOptions(), otConnection,
                          {u"MySQL.ConnectionTimeout=15x"});
              }),
              "Invalid value: 15x for option ConnectionTimeout");
    EXPECT_EQ(RaisedMessage<platform::EDatabaseError>(
                  [] { Applied(Provider().ConnectionOptions(), otConnection, {u"protocol=TCP"}); }),
              "Invalid value: TCP for option Protocol");
}

// --- the registry -----------------------------------------------------------------------------

TEST(UniProviders, MySQLAfterRegistration) {
    RegisterMySQLUniProvider();
    TUniProvider* provider = TUniProviders::GetProvider(u"  mysql ");
    ASSERT_NE(provider, nullptr);
    EXPECT_EQ(provider->GetProviderName(), u"MySQL");
    EXPECT_NE(dynamic_cast<TMySQLUniProvider*>(provider), nullptr);
    EXPECT_EQ(TUniProviders::GetProvider(u"MYSQL"), provider);
    EXPECT_EQ(&TUniProviders::CheckProvider(u" MySql\t"), provider);
    // Later calls keep the first instance.
    RegisterMySQLUniProvider();
    EXPECT_EQ(TUniProviders::GetProvider(u"MySQL"), provider);
    TUniProviders::RegisterProvider(std::make_unique<TMySQLUniProvider>());
    EXPECT_EQ(TUniProviders::GetProvider(u"MySQL"), provider);
}

TEST(UniProviders, RegistrationFromSeveralThreadsRegistersOnce) {
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) {
        threads.emplace_back([] {
            RegisterMySQLUniProvider();
            EXPECT_NE(TUniProviders::GetProvider(u"MySQL"), nullptr);
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_NE(TUniProviders::GetProvider(u"mysql"), nullptr);
}

// --- the MySQL provider -----------------------------------------------------------------------

TEST(MySQLUniProvider, NameAndObjects) {
    const TMySQLUniProvider& provider = Provider();
    EXPECT_EQ(provider.GetProviderName(), u"MySQL");
    EXPECT_TRUE(provider.IsDatabaseSupported());
    EXPECT_TRUE(provider.IsPortSupported());
    const std::unique_ptr<TCRConnection> connection = provider.CreateConnection();
    EXPECT_NE(dynamic_cast<TMySQLConnection*>(connection.get()), nullptr);
    const std::unique_ptr<TCRRecordSet> recordSet = provider.CreateRecordSet();
    EXPECT_NE(dynamic_cast<TMySQLRecordset*>(recordSet.get()), nullptr);
    EXPECT_EQ(&provider.SqlFormatter(), &TMySQLUniProvider().SqlFormatter());
}

struct TExpectedOption {
    const char16_t* name;
    TOptionKind kind;
    TPropValue value;
    unsigned targets;
    int prop;
};

void ExpectTable(const TOptionsList& options, const std::vector<TExpectedOption>& expected) {
    ASSERT_EQ(options.Options().size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const TOption& option = options.Options()[i];
        const TExpectedOption& e = expected[i];
        SCOPED_TRACE(U8(e.name));
        EXPECT_EQ(option.Name, e.name);
        EXPECT_EQ(int(option.Kind), int(e.kind));
        EXPECT_EQ(option.Default, e.value);
        EXPECT_EQ(option.Targets, e.targets);
        EXPECT_EQ(option.Prop, e.prop);
        EXPECT_EQ(option.Values.empty(), e.kind != TOptionKind::Enumeration);
    }
}

TEST(MySQLUniProvider, ConnectionOptionsTable) {
    using K = TOptionKind;
    ExpectTable(
        Provider().ConnectionOptions(),
        {
            {u"ConnectionTimeout", K::Integer, TPropValue(15), otConnection, 1001},
            {u"MaxAllowedPacket", K::Integer, TPropValue(1073741824), otConnection, 1043},
            {u"GetServerPublicKey", K::Boolean, TPropValue(false), otConnection, 1044},
            {u"ServerPublicKey", K::String, TPropValue(u""), otConnection, 1045},
            {u"EnableCleartextPlugin", K::Boolean, TPropValue(false), otConnection, 1046},
            {u"Charset", K::String, TPropValue(u""), otConnection, 1009},
            {u"UseUnicode", K::Boolean, TPropValue(false), otConnection, 1018},
            {u"CheckBackslashes", K::Boolean, TPropValue(false), otConnection, 1035},
            {u"OptimizedBigint", K::Boolean, TPropValue(false), otConnection, 1033},
            {u"NullForZeroDelphiDate", K::Boolean, TPropValue(false), otConnection, 1041},
            {u"Compress", K::Boolean, TPropValue(false), otConnection, 1007},
            {u"Protocol", K::Enumeration, TPropValue(0), otConnection, 1011},
            {u"Embedded", K::Boolean, TPropValue(false), otConnection | otConnectDialog, 1030},
            {u"Direct", K::Boolean, TPropValue(true), otConnection, 1031},
            {u"EmbeddedParams", K::String, TPropValue(u""), otConnection, 1019},
            {u"Interactive", K::Boolean, TPropValue(false), otConnection, 1042},
            {u"SSLChipherList", K::String, TPropValue(u""), otConnection, 1020},
            {u"SSLCACert", K::String, TPropValue(u""), otConnection, 1021},
            {u"SSLKey", K::String, TPropValue(u""), otConnection, 1022},
            {u"SSLCert", K::String, TPropValue(u""), otConnection, 1023},
            {u"SSLMode", K::Enumeration, TPropValue(0), otConnection, 1024},
            {u"UnixSocket", K::String, TPropValue(u""), otConnection, 1026},
            {u"HttpUrl", K::String, TPropValue(u""), otConnection, 57},
            {u"HttpUsername", K::String, TPropValue(u""), otConnection, 58},
            {u"HttpPassword", K::String, TPropValue(u""), otConnection, 59},
            {u"ProxyHostname", K::String, TPropValue(u""), otConnection, 60},
            {u"ProxyPort", K::Integer, TPropValue(0), otConnection, 61},
            {u"ProxyUsername", K::String, TPropValue(u""), otConnection, 62},
            {u"ProxyPassword", K::String, TPropValue(u""), otConnection, 63},
        });
    const std::vector<String> protocols{u"mpDefault", u"mpTCP", u"mpSocket", u"mpPipe",
                                        u"mpMemory",  u"mpSSL", u"mpHttp"};
    EXPECT_EQ(Provider().ConnectionOptions().Find(u"Protocol")->Values, protocols);
    const std::vector<String> sslModes{u"smDefault",  u"smDisabled", u"smPreferred",
                                       u"smRequired", u"smVerifyCA", u"smVerifyIdentity"};
    EXPECT_EQ(Provider().ConnectionOptions().Find(u"SSLMode")->Values, sslModes);
    // Built once.
    EXPECT_EQ(&Provider().ConnectionOptions(), &TMySQLUniProvider().ConnectionOptions());
}

TEST(MySQLUniProvider, DataSetAndSQLOptionsTables) {
    using K = TOptionKind;
    ExpectTable(Provider().DataSetOptions(),
                {
                    {u"FetchAll", K::Boolean, TPropValue(true), otRecordSet, 22},
                    {u"CommandTimeout", K::Integer, TPropValue(0), otRecordSet, 1016},
                    {u"FieldsAsString", K::Boolean, TPropValue(false), otRecordSet, 1005},
                    {u"NullForZeroDate", K::Boolean, TPropValue(true), otRecordSet, 1006},
                    {u"EnableBoolean", K::Boolean, TPropValue(true), otRecordSet, 1014},
                    {u"CreateConnection", K::Boolean, TPropValue(true), otRecordSet, 1015},
                    {u"BinaryAsString", K::Boolean, TPropValue(true), otRecordSet, 1034},
                    {u"CheckRowVersion", K::Boolean, TPropValue(false), otDataSetService, 0},
                });
    ExpectTable(Provider().SQLOptions(),
                {{u"CommandTimeout", K::Integer, TPropValue(0), otCommand, 1016}});
}

TEST(MySQLUniProvider, ConnectionOptionsReachTheConnection) {
    TMySQLConnection connection;
    Provider().SetConnectionProps(connection, {u"MySQL.UseUnicode=True", u"Oracle.Compress=True"});
    TPropValue value;
    ASSERT_TRUE(connection.GetProp(prUseUnicode, value));
    EXPECT_TRUE(value.AsBoolean());
    ASSERT_TRUE(connection.GetProp(prConnectionTimeout, value));
    EXPECT_EQ(value.AsInteger(), 15);
    ASSERT_TRUE(connection.GetProp(prCompress, value));
    EXPECT_FALSE(value.AsBoolean());
    ASSERT_TRUE(connection.GetProp(prCharset, value));
    EXPECT_EQ(value.AsString(), u"");
    ASSERT_TRUE(connection.GetProp(prInteractive, value));
    EXPECT_FALSE(value.AsBoolean());
    ASSERT_TRUE(connection.GetProp(prMaxAllowedPacket, value));
    EXPECT_EQ(value.AsInteger(), 1073741824);

    Provider().SetConnectionProps(
        connection,
        {u"ConnectionTimeout=30", u"Compress=True", u"Charset=cp1251", u"Interactive=True",
         u"Protocol=mpTCP", u"SSLChipherList=AES", u"MaxAllowedPacket=67108864",
         u"GetServerPublicKey=True", u"ServerPublicKey=/etc/vx26/server-key.pem"});
    ASSERT_TRUE(connection.GetProp(prUseUnicode, value));
    EXPECT_FALSE(value.AsBoolean());
    ASSERT_TRUE(connection.GetProp(prConnectionTimeout, value));
    EXPECT_EQ(value.AsInteger(), 30);
    ASSERT_TRUE(connection.GetProp(prCompress, value));
    EXPECT_TRUE(value.AsBoolean());
    ASSERT_TRUE(connection.GetProp(prCharset, value));
    EXPECT_EQ(value.AsString(), u"cp1251");
    ASSERT_TRUE(connection.GetProp(prInteractive, value));
    EXPECT_TRUE(value.AsBoolean());
    ASSERT_TRUE(connection.GetProp(prMaxAllowedPacket, value));
    EXPECT_EQ(value.AsInteger(), 67108864);
    ASSERT_TRUE(connection.GetProp(prGetServerPublicKey, value));
    EXPECT_TRUE(value.AsBoolean());
    ASSERT_TRUE(connection.GetProp(prServerPublicKey, value));
    EXPECT_EQ(value.AsString(), u"/etc/vx26/server-key.pem");

    // A limit below one byte is refused; the one set before stays.
    EXPECT_EQ(RaisedMessage<platform::EDatabaseError>(
                  [&] { Provider().SetConnectionProps(connection, {u"MaxAllowedPacket=0"}); }),
              "Invalid value: 0 for option MaxAllowedPacket");
    EXPECT_EQ(RaisedMessage<platform::EDatabaseError>(
                  [&] { Provider().SetConnectionProps(connection, {u"MaxAllowedPacket=-1"}); }),
              "Invalid value: -1 for option MaxAllowedPacket");
    ASSERT_TRUE(connection.GetProp(prMaxAllowedPacket, value));
    EXPECT_EQ(value.AsInteger(), 67108864);
}

TEST(MySQLUniProvider, EveryConnectionOptionIsAcceptedAtItsDefault) {
    const std::unique_ptr<TCRConnection> connection = Provider().CreateConnection();
    EXPECT_NO_THROW(Provider().SetConnectionProps(*connection, {}));
    // Through the registry as a component would.
    RegisterMySQLUniProvider();
    const std::unique_ptr<TCRConnection> other =
        TUniProviders::CheckProvider(u"MySQL").CreateConnection();
    EXPECT_NO_THROW(TUniProviders::CheckProvider(u"MySQL").SetConnectionProps(*other, {}));
}

TEST(MySQLUniProvider, DataSetOptionsReachTheRecordSet) {
    TMySQLRecordset recordSet;
    EXPECT_NO_THROW(Provider().SetRecordSetProps(recordSet, {}));
    TPropValue value;
    ASSERT_TRUE(recordSet.GetProp(prFetchAll, value));
    EXPECT_TRUE(value.AsBoolean());
    ASSERT_TRUE(recordSet.GetProp(prFieldsAsString, value));
    EXPECT_FALSE(value.AsBoolean());
    ASSERT_TRUE(recordSet.GetProp(prNullForZeroDate, value));
    EXPECT_TRUE(value.AsBoolean());
    ASSERT_TRUE(recordSet.GetProp(prEnableBoolean, value));
    EXPECT_TRUE(value.AsBoolean());
    ASSERT_TRUE(recordSet.GetProp(prCreateConnection, value));
    EXPECT_TRUE(value.AsBoolean());
    ASSERT_TRUE(recordSet.GetProp(prBinaryAsString, value));
    EXPECT_TRUE(value.AsBoolean());

    Provider().SetRecordSetProps(recordSet, {u"FetchAll=False", u"MySQL.FieldsAsString=True",
                                             u"CommandTimeout=20", u"CheckRowVersion=nonsense"});
    ASSERT_TRUE(recordSet.GetProp(prFetchAll, value));
    EXPECT_FALSE(value.AsBoolean());
    ASSERT_TRUE(recordSet.GetProp(prFieldsAsString, value));
    EXPECT_TRUE(value.AsBoolean());
}

TEST(MySQLUniProvider, CommandOptionsReachTheCommand) {
    TMySQLCommand command;
    EXPECT_NO_THROW(Provider().SetCommandProps(command, {}));
    EXPECT_NO_THROW(Provider().SetCommandProps(command, {u"CommandTimeout=60"}));
    EXPECT_EQ(RaisedMessage<platform::EDatabaseError>(
                  [&] { Provider().SetCommandProps(command, {u"CommandTimeout=x"}); }),
              "Invalid value: x for option CommandTimeout");
}

}  // namespace
