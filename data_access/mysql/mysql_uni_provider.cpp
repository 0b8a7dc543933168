/*
 * Supplies the MySQL provider to the generic layer: factories for its connection and record set
 * objects, the tables of options it accepts, and its SQL formatter. Each table and the formatter
 * are function-local statics, built once on first call (initialisation is thread-safe in C++) and
 * then shared by reference by every caller. The helpers build TOption entries pairing a name, a
 * kind, a default value, a mask of the objects the option applies to, and the property id it sets.
 * RegisterMySQLUniProvider adds one provider instance to TUniProviders however often it is called.
 */
#include "data_access/mysql/mysql_uni_provider.h"

#include <mutex>

#include "data_access/mysql/my_connection.h"
#include "data_access/mysql/my_props.h"
#include "data_access/mysql/my_record_set.h"
#include "data_access/mysql/my_uni_sql_formatter.h"

namespace data_access::mysql {

namespace {

// The trailing empty list is the enumeration values, which only EnumerationOption fills.
TOption IntegerOption(const char16_t* name, int value, unsigned targets, int prop) {
    return TOption{name, TOptionKind::Integer, TPropValue(value), targets, prop, {}};
}

TOption StringOption(const char16_t* name, const char16_t* value, unsigned targets, int prop) {
    return TOption{name, TOptionKind::String, TPropValue(value), targets, prop, {}};
}

TOption BooleanOption(const char16_t* name, bool value, unsigned targets, int prop) {
    return TOption{name, TOptionKind::Boolean, TPropValue(value), targets, prop, {}};
}

// The value names are listed in order, and value is the default; the list is moved into the
// option.
TOption EnumerationOption(const char16_t* name, std::vector<platform::String> values, int value,
                          unsigned targets, int prop) {
    return TOption{name, TOptionKind::Enumeration, TPropValue(value), targets,
                   prop, std::move(values)};
}

}  // namespace

// Each call returns a new object owned by the caller.
std::unique_ptr<TCRConnection> TMySQLUniProvider::CreateConnection() const {
    return std::make_unique<TMySQLConnection>();
}

std::unique_ptr<TCRRecordSet> TMySQLUniProvider::CreateRecordSet() const {
    return std::make_unique<TMySQLRecordset>();
}

const TOptionsList& TMySQLUniProvider::ConnectionOptions() const {
    // Embedded is the only entry that also targets otConnectDialog. Defaults worth noting: a
    // 15-second connection timeout, MaxAllowedPacket 1073741824 (2^30), and Direct on.
    static const TOptionsList options{
        IntegerOption(u"ConnectionTimeout", 15, otConnection, prConnectionTimeout),
        IntegerOption(u"MaxAllowedPacket", 1073741824, otConnection, prMaxAllowedPacket),
        BooleanOption(u"GetServerPublicKey", false, otConnection, prGetServerPublicKey),
        StringOption(u"ServerPublicKey", u"", otConnection, prServerPublicKey),
        BooleanOption(u"EnableCleartextPlugin", false, otConnection, prEnableCleartextPlugin),
        StringOption(u"Charset", u"", otConnection, prCharset),
        BooleanOption(u"UseUnicode", false, otConnection, prUseUnicode),
        // Each connect asks the session's sql_mode whether literals take backslash escapes.
        BooleanOption(u"CheckBackslashes", false, otConnection, prCheckBackslashes),
        BooleanOption(u"OptimizedBigint", false, otConnection, prOptimizedBigInt),
        BooleanOption(u"NullForZeroDelphiDate", false, otConnection, prNullForZeroDelphiDate),
        BooleanOption(u"Compress", false, otConnection, prCompress),
        EnumerationOption(
            u"Protocol",
            {u"mpDefault", u"mpTCP", u"mpSocket", u"mpPipe", u"mpMemory", u"mpSSL", u"mpHttp"},
            mpDefault, otConnection, prProtocol),
        BooleanOption(u"Embedded", false, otConnection | otConnectDialog, prEmbedded),
        BooleanOption(u"Direct", true, otConnection, prDirect),
        StringOption(u"EmbeddedParams", u"", otConnection, prEmbParams),
        BooleanOption(u"Interactive", false, otConnection, prInteractive),
        // The misspelling is the option's name: settings already written use it.
        StringOption(u"SSLChipherList", u"", otConnection, prSSL_Cipher),
        StringOption(u"SSLCACert", u"", otConnection, prSSL_CA),
        StringOption(u"SSLKey", u"", otConnection, prSSL_Key),
        StringOption(u"SSLCert", u"", otConnection, prSSL_Cert),
        EnumerationOption(u"SSLMode",
                          {u"smDefault", u"smDisabled", u"smPreferred", u"smRequired",
                           u"smVerifyCA", u"smVerifyIdentity"},
                          smDefault, otConnection, prSSL_Mode),
        StringOption(u"UnixSocket", u"", otConnection, prUnixSocket),
        StringOption(u"HttpUrl", u"", otConnection, prHttpUrl),
        StringOption(u"HttpUsername", u"", otConnection, prHttpUsername),
        StringOption(u"HttpPassword", u"", otConnection, prHttpPassword),
        StringOption(u"ProxyHostname", u"", otConnection, prProxyHostname),
        IntegerOption(u"ProxyPort", 0, otConnection, prProxyPort),
        StringOption(u"ProxyUsername", u"", otConnection, prProxyUsername),
        StringOption(u"ProxyPassword", u"", otConnection, prProxyPassword),
    };
    return options;
}

const TOptionsList& TMySQLUniProvider::SQLOptions() const {
    // The CommandTimeout here targets commands; DataSetOptions declares an option of the same name
    // for record sets.
    static const TOptionsList options{
        IntegerOption(u"CommandTimeout", 0, otCommand, prCommandTimeout),
    };
    return options;
}

const TOptionsList& TMySQLUniProvider::DataSetOptions() const {
    // The NullForZeroDate default of true matches the default in TValueStoreOptions.
    // CheckRowVersion has property id 0 because it targets only otDataSetService.
    static const TOptionsList options{
        BooleanOption(u"FetchAll", true, otRecordSet, prFetchAll),
        IntegerOption(u"CommandTimeout", 0, otRecordSet, prCommandTimeout),
        BooleanOption(u"FieldsAsString", false, otRecordSet, prFieldsAsString),
        BooleanOption(u"NullForZeroDate", true, otRecordSet, prNullForZeroDate),
        BooleanOption(u"EnableBoolean", true, otRecordSet, prEnableBoolean),
        BooleanOption(u"CreateConnection", true, otRecordSet, prCreateConnection),
        BooleanOption(u"BinaryAsString", true, otRecordSet, prBinaryAsString),
        // Read by the data set's update service, never handed to a provider object.
        BooleanOption(u"CheckRowVersion", false, otDataSetService, 0),
    };
    return options;
}

const TUniSqlFormatter& TMySQLUniProvider::SqlFormatter() const {
    // One stateless formatter is shared by every caller.
    static const TMyUniSqlFormatter formatter;
    return formatter;
}

void RegisterMySQLUniProvider() {
    // call_once makes concurrent first calls wait for one registration and later calls do nothing;
    // if registration throws, the flag stays unset and the next call tries again.
    static std::once_flag once;
    std::call_once(once,
                   [] { TUniProviders::RegisterProvider(std::make_unique<TMySQLUniProvider>()); });
}

}  // namespace data_access::mysql
