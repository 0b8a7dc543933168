/*
 * Opens and manages a MySQL session through a client facade that SetMySQLAPI selects from the
 * Embedded and Direct settings, and turns client error codes into EMyError. SetProp stores most
 * settings for Connect to use; Connect creates the handle, sets options and TLS files, logs in,
 * then reads the server version, applies the character set and asks the SQL mode whether
 * backslashes escape. Database, Charset, UseUnicode and CheckBackslashes also take effect while
 * connected. AssignConnect lets one object borrow another's open handle, and FNativeConnection
 * decides whether Disconnect closes the handle. Failed calls go through Check to MySQLError, where
 * OnError may turn the error into a silent EAbort.
 */
#include "data_access/mysql/my_connection.h"

#include <algorithm>

#include "data_access/mysql/my_command.h"
#include "data_access/mysql/my_error.h"
#include "data_access/provider/cr_errors.h"
#include "platform/exceptions.h"
#include "platform/format_settings.h"
#include "platform/secret.h"
#include "platform/text_encoding.h"

namespace data_access::mysql {

using namespace mysql_client;

namespace {

// Host used when Server is empty.
constexpr const char* LocalHost = "localhost";

// The end of the run of digits that starts at from.
std::size_t DigitsEnd(platform::StringView text, std::size_t from) {
    // Returns from unchanged when no digit starts there, including when from equals the text size.
    while (from < text.size() && text[from] >= u'0' && text[from] <= u'9') {
        ++from;
    }
    return from;
}

}  // namespace

TMySQLConnection::~TMySQLConnection() {
    // Closes the handle only if this object opened it (see Disconnect).
    Disconnect();
}

std::unique_ptr<TCRCommand> TMySQLConnection::CreateCommand() {
    return std::make_unique<TMySQLCommand>();
}

void TMySQLConnection::SetMySQLAPI() {
    // Runs again each time Embedded or Direct changes, so the facade always matches the last pair
    // of values set.
    FMySQLAPI = &SelectMySQLAPI(FEmbedded, FDirect);
}

bool TMySQLConnection::GetIsClient41() const {
    platform::Assert(FMySQLAPI != nullptr, "No MySQL client facade");
    return FMySQLAPI->IsClient41();
}

bool TMySQLConnection::GetIsServer41() const {
    platform::Assert(FMySQLAPI != nullptr, "No MySQL client facade");
    // Uses the version parsed at connect: 4.1 and later count, 4.0 and 3.x do not, and before any
    // connect both parts are 0, so the result is false.
    return FServerPrimaryVer > 4 || (FServerPrimaryVer == 4 && FServerMinorVer > 0);
}

std::string TMySQLConnection::EncodeName(platform::StringView text, bool utf8) const {
    return utf8 ? platform::Utf16ToUtf8(text) : platform::Utf16ToAnsi(text);
}

void TMySQLConnection::Connect(platform::StringView) {
    if (FConnected) {
        return;
    }
    // Cleared first so a failed connect leaves no version from an earlier session.
    FServerVer.clear();
    FServerPrimaryVer = 0;
    FServerMinorVer = 0;
    try {
        FMySQLAPI->CheckMySQLLib();
        // A handle left from AssignConnect or an earlier session is dropped before a new one is
        // made.
        if (FMySQL) {
            Disconnect();
            platform::Assert(FMySQL == nullptr, "MySQL handle left after disconnect");
        }
        FMySQL = FMySQLAPI->mysql_init();
        Check(FMySQL);

        // The user name, password and database go in UTF-8 when Unicode is on or the charset is
        // utf8 in any letter case, otherwise in the ANSI code page.
        const bool utf8 = FUseUnicode || platform::AsciiSameText(FCharset, u"utf8");
        SetConnectOptions(utf8);

        // Found rows is always requested, so affected-row counts include matched rows that were
        // left unchanged.
        std::uint32_t flags = CLIENT_FOUND_ROWS;
        if (FCompress) {
            flags |= CLIENT_COMPRESS;
        }
        if (GetIsClient41()) {
            // Multi statements let one text hold several statements, whose results the command
            // then walks.
            flags |= CLIENT_MULTI_STATEMENTS;
        }
        if (FInteractive) {
            flags |= CLIENT_INTERACTIVE;
        }
        const platform::StringView server = FServer;
        // For "host,base" only the part before the comma is the host; the part after it is the
        // shared-memory base name that SetConnectOptions sends.
        const std::string host = server.empty()
                                     ? std::string(LocalHost)
                                     : EncodeName(server.substr(0, server.find(u',')), false);
        // The password goes as it is kept (UTF-8), or through a copy of its own that is wiped.
        const std::string_view password = FPassword ? FPassword->View() : std::string_view();
        const platform::TSecret ansiPassword =
            utf8 ? platform::TSecret() : platform::Utf8ToAnsiSecret(password);
        Check(FMySQLAPI->mysql_real_connect(
            FMySQL, host, EncodeName(FUsername, utf8), utf8 ? password : ansiPassword.View(),
            EncodeName(FDatabase, utf8), FPort, platform::Utf16ToUtf8(FUnixSocket), flags));
        // Set only after the login succeeds; FNativeConnection marks the handle as this object's
        // to close.
        FConnected = true;
        FNativeConnection = true;
        FConnectionTime = TickCount();
        FIsValid = true;
        // Until a command sets its own, what the connection asks the server itself (the SQL
        // mode, a database change, a ping) waits no longer than the login did.
        FMySQLAPI->SetTimeout(FMySQL, FConnectionTimeout);

        // The version must be parsed before TryToApplyUseUnicode, which decides from it whether
        // SET NAMES can run.
        FServerVer = platform::AnsiToUtf16(FMySQLAPI->mysql_get_server_info(FMySQL));
        ParseServerVersion();
        TryToApplyUseUnicode();
        CheckNoBackslashEscapesMode();
    } catch (const EFailOver&) {
        // EFailOver is rethrown at once, without the disconnect below.
        throw;
    } catch (...) {
        try {
            // Any other failure closes the half-made session before the error is rethrown.
            Disconnect();
        } catch (const platform::Exception&) {
            // The first error is the one to report.
        }
        throw;
    }
}

void TMySQLConnection::SetConnectOptions(bool utf8) {
    // Every option goes on the handle before mysql_real_connect, and any option that fails raises
    // through Check.
    Check(FMySQLAPI->mysql_options(FMySQL, MYSQL_OPT_CONNECT_TIMEOUT, FConnectionTimeout));
    Check(FMySQLAPI->mysql_options(FMySQL, MYSQL_OPT_MAX_ALLOWED_PACKET, FMaxAllowedPacket));
    Check(FMySQLAPI->mysql_options(FMySQL, MYSQL_OPT_GET_SERVER_PUBLIC_KEY,
                                   int(FGetServerPublicKey)));
    Check(FMySQLAPI->mysql_options(FMySQL, MYSQL_ENABLE_CLEARTEXT_PLUGIN,
                                   int(FEnableCleartextPlugin)));
    if (FCertificatePins) {
        Check(FMySQLAPI->mysql_options(FMySQL, MYSQL_OPT_CERTIFICATE_PINS, FCertificatePins));
    }
    if (!FServerPublicKey.empty()) {
        Check(FMySQLAPI->mysql_options(FMySQL, MYSQL_SERVER_PUBLIC_KEY,
                                       platform::Utf16ToUtf8(FServerPublicKey)));
    }
    if (utf8) {
        Check(FMySQLAPI->mysql_options(FMySQL, MYSQL_SET_CHARSET_NAME, std::string("utf8")));
    }
    // mpDefault leaves the transport to the client library and mpSSL sets the TLS files. The
    // explicit transports set MYSQL_OPT_PROTOCOL on a 4.1 client, while an older client knows only
    // the named pipe.
    switch (FProtocol) {
        case mpDefault:
            break;
        case mpSSL:
            SetTlsFiles();
            break;
        case mpHttp:
            // The HTTP tunnel is not part of this client.
            throw platform::EDatabaseError("Wrong protocol");
        case mpTCP:
        case mpSocket:
        case mpPipe:
        case mpMemory:
            if (GetIsClient41()) {
                Check(FMySQLAPI->mysql_options(FMySQL, MYSQL_OPT_PROTOCOL, int(FProtocol)));
                const std::size_t comma = FServer.find(u',');
                if (FProtocol == mpMemory && comma != platform::String::npos) {
                    Check(
                        FMySQLAPI->mysql_options(FMySQL, MYSQL_SHARED_MEMORY_BASE_NAME,
                                                 platform::Utf16ToAnsi(FServer.substr(comma + 1))));
                }
            } else if (FProtocol == mpPipe) {
                Check(FMySQLAPI->mysql_options(FMySQL, MYSQL_OPT_NAMED_PIPE, 0));
            }
            break;
        // An unknown protocol value fails on a 4.1 client and is ignored on an older one.
        default:
            if (GetIsClient41()) {
                throw platform::EDatabaseError("Wrong protocol");
            }
    }
    if (FSSLMode != smDefault) {
        // A mode that asks for TLS over TCP needs the files as much as the TLS protocol does.
        if (FSSLMode != smDisabled && (FProtocol == mpDefault || FProtocol == mpTCP)) {
            SetTlsFiles();
        }
        Check(FMySQLAPI->mysql_options(FMySQL, MYSQL_OPT_SSL_MODE, int(FSSLMode)));
    }
}

void TMySQLConnection::SetTlsFiles() {
    // File names are the system's: UTF-8, whatever the code page of the texts sent.
    auto path = [](platform::String name) {
        // Backslashes become slashes, so "C:\certs\ca.pem" is sent as "C:/certs/ca.pem".
        std::replace(name.begin(), name.end(), u'\\', u'/');
        return platform::Utf16ToUtf8(name);
    };
    // No CA directory is given; only the key, certificate, CA file and cipher list are sent.
    Check(FMySQLAPI->mysql_ssl_set(FMySQL, path(FSSL_Key), path(FSSL_Cert), path(FSSL_CA), {},
                                   platform::Utf16ToAnsi(FSSL_Cipher)));
}

// "5.5.40-log" gives 5, 5 and 40: the text before the first ".", the digits after it, and the
// digits that start one character later. An empty part raises EConvertError.
void TMySQLConnection::ParseServerVersion() {
    const platform::StringView version = FServerVer;
    // min caps a missing '.' at the text size: "8" alone gives dot 1 and an empty minor part,
    // which raises. "8.0.36" gives 8, 0 and 36.
    const std::size_t dot = std::min(version.find(u'.'), version.size());
    const std::size_t minorStart = std::min(dot + 1, version.size());
    const std::size_t minorEnd = DigitsEnd(version, minorStart);
    const std::size_t releaseStart = std::min(minorEnd + 1, version.size());
    const std::size_t releaseEnd = DigitsEnd(version, releaseStart);
    FServerPrimaryVer = platform::StrToInt(version.substr(0, dot));
    FServerMinorVer = platform::StrToInt(version.substr(minorStart, minorEnd - minorStart));
    FServerReleaseVer = platform::StrToInt(version.substr(releaseStart, releaseEnd - releaseStart));
}

void TMySQLConnection::TryToApplyUseUnicode() {
    // Servers before 4.1 have no SET NAMES, so Unicode is switched off there whatever was asked.
    if (FServerPrimaryVer < 4 || (FServerPrimaryVer == 4 && FServerMinorVer == 0)) {
        FUseUnicode = false;
    } else if (FUseUnicode) {
        ExecStatement(u"SET NAMES utf8");
    } else if (!FCharset.empty()) {
        ExecStatement(u"SET NAMES " + FCharset);
    }
}

void TMySQLConnection::CheckNoBackslashEscapesMode() {
    if (!FCheckBackslashes) {
        // When the mode is not asked, the default mode is assumed, in which backslashes escape.
        FNeedBackslashes = true;
        return;
    }
    static constexpr std::string_view query = "SELECT @@session.sql_mode";
    // Runs on the handle directly rather than through ExecStatement so that the returned row can
    // be read.
    Check(FMySQLAPI->mysql_real_query(FMySQL, query.data(), query.size()));
    PMYSQL_RES result = FMySQLAPI->mysql_use_result(FMySQL);
    Check(result);
    std::string mode;
    if (PMYSQL_ROW row = FMySQLAPI->mysql_fetch_row(result)) {
        if (!FMySQLAPI->_mysql_fetch_value_is_null(row, 0)) {
            mode = FMySQLAPI->_mysql_fetch_value_str(row, 0);
        }
    }
    FMySQLAPI->mysql_free_result(result);
    Check();
    // ASCII upper-casing makes the search ignore the letter case of the mode the server reports.
    std::transform(mode.begin(), mode.end(), mode.begin(),
                   [](char c) { return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c; });
    // "STRICT_TRANS_TABLES,NO_BACKSLASH_ESCAPES" gives false; an empty or NULL mode gives true.
    FNeedBackslashes = mode.find("NO_BACKSLASH_ESCAPES") == std::string::npos;
}

platform::String TMySQLConnection::StringLiteral(platform::StringView value) const {
    platform::Assert(
        FCheckBackslashes,
        "A string literal for a session whose SQL mode was not asked (CheckBackslashes)");
    platform::String literal(1, u'\'');
    for (const char16_t c : value) {
        // Quotes are always doubled, and backslashes only while they escape: it's\x becomes
        // 'it''s\\x'.
        if (c == u'\'' || (c == u'\\' && FNeedBackslashes)) {
            literal += c;
        }
        literal += c;
    }
    literal += u'\'';
    return literal;
}

void TMySQLConnection::Disconnect() {
    // A borrowed handle from AssignConnect is only forgotten, not closed.
    if (FMySQL && FNativeConnection) {
        FMySQLAPI->mysql_close(FMySQL);
    }
    FMySQL = nullptr;
    FConnected = false;
}

void TMySQLConnection::Assign(const TCRConnection& source) {
    TCRConnection::Assign(source);
    // Base settings are copied from any source, and the MySQL ones only from a TMySQLConnection.
    const auto* my = dynamic_cast<const TMySQLConnection*>(&source);
    if (!my) {
        return;
    }
    FConnectionTimeout = my->FConnectionTimeout;
    FMaxAllowedPacket = my->FMaxAllowedPacket;
    FGetServerPublicKey = my->FGetServerPublicKey;
    FServerPublicKey = my->FServerPublicKey;
    FEnableCleartextPlugin = my->FEnableCleartextPlugin;
    FDatabase = my->FDatabase;
    FPort = my->FPort;
    FCompress = my->FCompress;
    FUseUnicode = my->FUseUnicode;
    FCharset = my->FCharset;
    FProtocol = my->FProtocol;
    // The facade pointer is shared, so both objects use the same client library choice.
    FMySQLAPI = my->FMySQLAPI;
    FDirect = my->FDirect;
    FEmbedded = my->FEmbedded;
    FOptimizedBigInt = my->FOptimizedBigInt;
    FNullForZeroDelphiDate = my->FNullForZeroDelphiDate;
    FCheckPrecision = my->FCheckPrecision;
    FInteractive = my->FInteractive;
    // An auxiliary connection goes the same way, as well protected.
    FSSL_Cipher = my->FSSL_Cipher;
    FSSL_CA = my->FSSL_CA;
    FSSL_Key = my->FSSL_Key;
    FSSL_Cert = my->FSSL_Cert;
    FSSLMode = my->FSSLMode;
    FUnixSocket = my->FUnixSocket;
}

void TMySQLConnection::AssignConnect(TCRConnection* source) {
    if (source == this || source == nullptr) {
        return;
    }
    // A source of another type throws std::bad_cast.
    auto& my = dynamic_cast<TMySQLConnection&>(*source);
    // This object's own handle is closed first if it opened it. The source's handle and session
    // facts are then taken over without asking the server, and FNativeConnection false keeps this
    // object from closing the handle.
    Disconnect();
    Assign(my);
    FMySQL = my.FMySQL;
    FServerVer = my.FServerVer;
    FServerPrimaryVer = my.FServerPrimaryVer;
    FServerMinorVer = my.FServerMinorVer;
    FServerReleaseVer = my.FServerReleaseVer;
    FNeedBackslashes = my.FNeedBackslashes;
    FConnected = true;
    FNativeConnection = false;
}

bool TMySQLConnection::CheckIsValid() {
    // False without a facade or a handle; otherwise any failed ping makes it false. The result is
    // stored in FIsValid.
    FIsValid = FMySQLAPI && FMySQL && FMySQLAPI->mysql_ping(FMySQL) == 0 &&
               FMySQLAPI->mysql_ping(FMySQL) == 0;
    return FIsValid;
}

platform::String TMySQLConnection::GetServerVersion() {
    // Rebuilt from the parsed numbers, so a suffix is dropped: "5.5.40-log" gives "5.5.40".
    return platform::IntToStr(FServerPrimaryVer) + u"." + platform::IntToStr(FServerMinorVer) +
           u"." + platform::IntToStr(FServerReleaseVer);
}

platform::String TMySQLConnection::GetServerVersionFull() {
    return FServerVer;
}

platform::String TMySQLConnection::GetClientVersion() {
    // When the client library is not yet loaded, it is loaded only for this call and freed again,
    // so the loaded state stays as it was.
    const bool loaded = FMySQLAPI->LoadedMySQLLib();
    if (!loaded) {
        FMySQLAPI->LoadMySQLLib();
    }
    const platform::String version = platform::AnsiToUtf16(FMySQLAPI->mysql_get_client_info());
    if (!loaded) {
        FMySQLAPI->FreeMySQLLib();
    }
    return version;
}

std::uint32_t TMySQLConnection::GetThreadId() {
    // Without a handle this raises through MySQLError.
    Check(FMySQL);
    return FMySQLAPI->mysql_thread_id(FMySQL);
}

void TMySQLConnection::SetDatabase(platform::StringView name) {
    if (name == FDatabase) {
        return;
    }
    FDatabase = name;
    // While offline the name is only stored for Connect; an empty name is stored but not sent.
    if (FConnected && !FDatabase.empty()) {
        const bool utf8 = FUseUnicode || platform::AsciiSameText(FCharset, u"utf8");
        Check(FMySQLAPI->mysql_select_db(FMySQL, EncodeName(FDatabase, utf8)));
    }
}

void TMySQLConnection::ExecStatement(platform::StringView sql) {
    // A temporary command with no record set asking, so every result is drained; it uses the
    // connection timeout as its command timeout.
    TMySQLCommand command;
    command.SetComponent(FComponent);
    command.SetCommandTimeout(FConnectionTimeout);
    command.SetConnection(this);
    command.SetSQL(sql);
    command.Execute();
}

bool TMySQLConnection::SetProp(int prop, const TPropValue& value) {
    switch (prop) {
        case prDatabase:
            SetDatabase(value.AsString());
            return true;
        case prPort:
            FPort = value.AsInteger();
            return true;
        case prHttpUrl:
        case prHttpUsername:
        case prHttpPassword:
        case prProxyHostname:
        case prProxyPort:
        case prProxyUsername:
        case prProxyPassword:
            // Settings of the HTTP tunnel, which this client does not have: asking for that
            // protocol fails at connect.
            return true;
        case prConnectionTimeout:
            FConnectionTimeout = value.AsInteger();
            return true;
        case prMaxAllowedPacket:
            // Zero and negative values are rejected before anything is stored.
            if (value.AsInteger() < 1) {
                throw platform::EDatabaseError(
                    "Invalid value: " + std::to_string(value.AsInteger()) +
                    " for option MaxAllowedPacket");
            }
            FMaxAllowedPacket = value.AsInteger();
            return true;
        case prGetServerPublicKey:
            FGetServerPublicKey = value.AsBoolean();
            return true;
        case prServerPublicKey:
            FServerPublicKey = value.AsString();
            return true;
        case prEnableCleartextPlugin:
            FEnableCleartextPlugin = value.AsBoolean();
            return true;
        case prCompress:
            FCompress = value.AsBoolean();
            return true;
        case prCharset: {
            const platform::String charset = value.AsString();
            if (charset != FCharset) {
                FCharset = charset;
                // While Unicode is on, SET NAMES utf8 stays in force, so a charset change is
                // applied live only when Unicode is off.
                if (FConnected && !FUseUnicode) {
                    TryToApplyUseUnicode();
                }
            }
            return true;
        }
        case prProtocol:
            FProtocol = TMyProtocol(value.AsInteger());
            return true;
        case prUseUnicode: {
            const bool useUnicode = value.AsBoolean();
            if (useUnicode != FUseUnicode) {
                FUseUnicode = useUnicode;
                if (FConnected) {
                    TryToApplyUseUnicode();
                }
            }
            return true;
        }
        case prEmbParams:
            FEmbParams = value.AsString();
            return true;
        case prSSL_Cipher:
            FSSL_Cipher = value.AsString();
            return true;
        case prSSL_CA:
            FSSL_CA = value.AsString();
            return true;
        case prSSL_Key:
            FSSL_Key = value.AsString();
            return true;
        case prSSL_Cert:
            FSSL_Cert = value.AsString();
            return true;
        case prSSL_Mode:
            FSSLMode = TMySSLMode(value.AsInteger());
            return true;
        case prUnixSocket:
            FUnixSocket = value.AsString();
            return true;
        case prEmbedded:
            // Changing either switch selects the facade again at once.
            FEmbedded = value.AsBoolean();
            SetMySQLAPI();
            return true;
        case prDirect:
            FDirect = value.AsBoolean();
            SetMySQLAPI();
            return true;
        case prCheckPrecision:
            FCheckPrecision = value.AsBoolean();
            return true;
        case prOptimizedBigInt:
            FOptimizedBigInt = value.AsBoolean();
            return true;
        case prCheckBackslashes: {
            const bool check = value.AsBoolean();
            if (check != FCheckBackslashes) {
                FCheckBackslashes = check;
                // While connected the server is asked again; switching the check off makes
                // NeedBackslashes true.
                if (FConnected) {
                    CheckNoBackslashEscapesMode();
                }
            }
            return true;
        }
        case prNullForZeroDelphiDate:
            FNullForZeroDelphiDate = value.AsBoolean();
            return true;
        case prInteractive:
            FInteractive = value.AsBoolean();
            return true;
        default:
            return TCRConnection::SetProp(prop, value);
    }
}

bool TMySQLConnection::GetProp(int prop, TPropValue& value) {
    switch (prop) {
        case prDatabase:
            value = FDatabase;
            return true;
        case prPort:
            value = FPort;
            return true;
        case prLastInsertId:
            Check(FMySQL);
            // The id comes from the last statement run on this handle.
            value = FMySQLAPI->mysql_insert_id(FMySQL);
            return true;
        case prConnectionTimeout:
            value = FConnectionTimeout;
            return true;
        case prMaxAllowedPacket:
            value = FMaxAllowedPacket;
            return true;
        case prGetServerPublicKey:
            value = FGetServerPublicKey;
            return true;
        case prServerPublicKey:
            value = FServerPublicKey;
            return true;
        case prEnableCleartextPlugin:
            value = FEnableCleartextPlugin;
            return true;
        case prCompress:
            value = FCompress;
            return true;
        case prCharset:
            value = FCharset;
            return true;
        case prUseUnicode:
            value = FUseUnicode;
            return true;
        case prCheckBackslashes:
            value = FCheckBackslashes;
            return true;
        case prNeedBackslashes:
            value = FNeedBackslashes;
            return true;
        case prInteractive:
            value = FInteractive;
            return true;
        default:
            return TCRConnection::GetProp(prop, value);
    }
}

void TMySQLConnection::Check(const void* handle) {
    // Each of the three forms of Check (a null handle, a nonzero status, or a nonzero error number
    // after a call that reports nothing itself) ends in MySQLError, which always throws.
    if (handle == nullptr) {
        MySQLError();
    }
}

void TMySQLConnection::Check(int status) {
    if (status != 0) {
        MySQLError();
    }
}

void TMySQLConnection::Check() {
    if (FMySQLAPI->mysql_errno(FMySQL) != 0) {
        MySQLError();
    }
}

void TMySQLConnection::MySQLError() {
    const int code = int(FMySQLAPI->mysql_errno(FMySQL));
    const std::string raw = FMySQLAPI->mysql_error(FMySQL);
    // The message arrives in the session charset and is decoded by the same rule that encoded the
    // texts, then stored as UTF-8.
    const platform::String text =
        FUseUnicode ? platform::Utf8ToUtf16(raw) : platform::AnsiToUtf16(raw);
    EMyError error(code, platform::Utf16ToUtf8(text), FMySQLAPI->mysql_sqlstate(FMySQL));
    error.SetComponent(FComponent);
    if (error.IsFatalError()) {
        // A fatal error marks the session invalid for later validity checks.
        FIsValid = false;
    }
    bool fail = true;
    if (OnError) {
        DoError(error, fail);
    }
    // An OnError handler that clears fail turns the error into a silent EAbort.
    if (fail) {
        throw error;
    }
    throw EAbort();
}

void TMySQLConnection::DoError(const EDAError& error, bool& fail) {
    // Regular connections use the base handling; additional ones call OnError directly with
    // reconnect and reexecute both off.
    if (!FAdditional) {
        TCRConnection::DoError(error, fail);
        return;
    }
    bool reconnect = false;
    bool reexecute = false;
    OnError(error, fail, reconnect, reexecute, 0);
}

}  // namespace data_access::mysql
