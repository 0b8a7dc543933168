/*
 * Runs one SQL statement from the command line against the database the service would use, and
 * writes the answer to out: a tab-separated table for statements that return rows, otherwise a
 * count of the rows changed. ParseArgs builds the connection settings from the command line and
 * the configuration file. RunQueryTool then connects and uses ReturnsRows to choose between a
 * query and a command. PrintRows writes the field names and then the rows, with LineSafe escaping
 * every text. Every caught error goes to err and gives 1; success, including --help, gives 0.
 */
#include "app/query_tool/query_tool.h"

#include <exception>
#include <optional>

#include "app/connection/connection_options.h"
#include "app/settings/command_line.h"
#include "app/settings/secrets.h"
#include "app/settings/service_settings.h"
#include "app/state/known_servers.h"
#include "app/state/state_directory.h"
#include "data_access/components/uni.h"
#include "data_access/mysql/my_parser.h"
#include "platform/field.h"
#include "platform/text_encoding.h"

namespace app {

namespace {

// Printed to out for --help. ParseArgs checks help before it requires a statement, so help works
// without one.
constexpr const char* Usage =
    "Usage: vx26-query [OPTION]... STATEMENT\n"
    "Runs STATEMENT as the print service would and prints the field names, then one line per\n"
    "row with each field's value text, separated by tabs. In values, a backslash, tab, carriage\n"
    "return and line feed are written \\\\, \\t, \\r and \\n so that each row keeps one line.\n"
    "A statement that does not start with SELECT, SHOW, DESC, DESCRIBE, EXPLAIN, WITH, VALUES,\n"
    "TABLE, CALL or a parenthesis is executed as a command and prints the rows it changed.\n"
    "\n"
    "  --server HOST[,HOST...]\n"
    "                     server host (default: the local machine), or a list of them, each\n"
    "                     HOST or HOST:PORT: the first that answers and can serve is used\n"
    "  --port N           TCP port of the servers that name none (default 3306)\n"
    "  --socket PATH      connect through the server's socket file on this machine instead of\n"
    "                     TCP (--server, --port and the TLS options then do not apply)\n"
    "  --user NAME        user name (default root)\n"
    "  --password TEXT    password (default none); other users may see it in the list of\n"
    "                     processes until the program has started: --password-file is safer\n"
    "  --password-file FILE\n"
    "                     the password: the first line of FILE\n"
    "  --database NAME    database (default screen)\n"
    "  --command-timeout SECONDS\n"
    "                     how long to wait for the server's answer to the statement\n"
    "                     (default 30; 0 waits without a limit)\n"
    "  --tls MODE         TLS with the server: off; preferred, whenever the server offers it\n"
    "                     (the default); required; verify-ca, with a certificate the\n"
    "                     authorities vouch for (the default when --tls-ca is given);\n"
    "                     verify-identity, also issued for --server\n"
    "  --tls-ca FILE      the authorities that vouch for the server's certificate (PEM;\n"
    "                     default: the system's)\n"
    "  --tls-cert FILE    the client's own certificate (PEM), for accounts that ask for one\n"
    "  --tls-key FILE     its private key (PEM; default: in the --tls-cert file)\n"
    "  --get-server-public-key\n"
    "                     over plain TCP, let a login that must send the password itself\n"
    "                     (MySQL's caching_sha2_password, sha256_password) fetch the\n"
    "                     server's RSA public key to encrypt it with (a key fetched that way\n"
    "                     can be replaced on its way; --server-public-key is safer)\n"
    "  --server-public-key FILE\n"
    "                     the server's RSA public key (PEM) for that encryption\n"
    "  --enable-cleartext-password\n"
    "                     let a server that proved who it is (a certificate --tls-ca or the\n"
    "                     system's authorities vouch for, or its own socket file) have the\n"
    "                     password in clear, as PAM and LDAP accounts ask (off by default)\n"
    "  --config FILE      the service's configuration file, whose [database] settings are\n"
    "                     used where no option overrides them (default: the one the service\n"
    "                     reads, $XDG_CONFIG_HOME/vx26/vx26.conf, else vx26/vx26.conf in\n"
    "                     $XDG_CONFIG_DIRS, /etc/xdg by default)\n"
    "  --help             show this text\n"
    "\n"
    "A server whose certificate no authority vouches for gets the password itself (MySQL's\n"
    "caching_sha2_password after a restart, sha256_password) only encrypted with\n"
    "--server-public-key, or in TLS to the certificate recorded for it in\n"
    "$XDG_STATE_HOME/vx26/known-servers at the first such login.\n";

// The statement and the connection settings the command line and the configuration file give.
struct TSettings {
    TServiceSettings connection;
    std::string statement;
    bool help = false;
    // About the files that hold the password, for the user to act on.
    std::vector<QString> warnings;
};

// Parses the command line first and returns early on help, without loading the configuration file.
// It then requires exactly one positional argument before loading the file and collecting the
// password warnings.
TSettings ParseArgs(const std::vector<std::string>& args, const TEnvironment& environment,
                    std::shared_ptr<const platform::TSecret> passwordArgument) {
    TCommandLine line =
        TCommandLine::Parse(args,
                            {"--server", "--port", "--user", "--password", "--database",
                             "--command-timeout", "--config", "--socket", "--password-file",
                             "--tls", "--tls-ca", "--tls-cert", "--tls-key", "--server-public-key"},
                            {"--get-server-public-key", "--enable-cleartext-password"});
    line.PasswordArgument = std::move(passwordArgument);
    TSettings settings;
    settings.help = line.Help;
    if (settings.help) {
        return settings;
    }
    // For example, an unquoted SELECT 1 arrives as two arguments and is refused with a hint to
    // quote it.
    if (line.Arguments.size() > 1) {
        throw EUsage("more than one statement given; quote the statement as one argument");
    }
    if (line.Arguments.empty()) {
        throw EUsage("no statement given");
    }
    const TConfigFile file = LoadConfigFile(line, environment);
    for (const std::optional<QString>& warning :
         {ExposedPasswordWarning(file),
          ExposedPasswordFileWarning(PasswordFileInUse(line, file))}) {
        if (warning) {
            settings.warnings.push_back(*warning);
        }
    }
    settings.connection = DatabaseSettings(line, file);
    // The statement is kept as the UTF-8 bytes given and converted to UTF-16 only when it is run.
    settings.statement = line.Arguments.front();
    return settings;
}

// The value text with the characters that would break the line format escaped.
std::string LineSafe(const platform::String& text) {
    // Works on UTF-8 bytes. Multibyte characters pass through unchanged, since none of their bytes
    // equal the four ASCII characters escaped.
    std::string result;
    for (const char c : platform::Utf16ToUtf8(text)) {
        switch (c) {
            // The backslash itself is escaped, so a value holding a backslash followed by t stays
            // distinct from a tab. For example, a tab between a and b is written as a\tb, while a
            // literal backslash before the t is written as a\\tb.
            case '\\':
                result += "\\\\";
                break;
            case '\t':
                result += "\\t";
                break;
            case '\r':
                result += "\\r";
                break;
            case '\n':
                result += "\\n";
                break;
            default:
                result += c;
        }
    }
    return result;
}

// Whether the statement is of a kind that returns rows, judged by its first word: the others
// are run as commands, since a query reports their lack of rows only after they have run.
bool ReturnsRows(const platform::String& statement) {
    // "(" covers statements that open with a parenthesis.
    static constexpr const char16_t* rowKeywords[] = {u"SELECT",  u"SHOW", u"DESC",   u"DESCRIBE",
                                                      u"EXPLAIN", u"WITH", u"VALUES", u"TABLE",
                                                      u"CALL",    u"("};
    // Only the parser's first token is compared, case-insensitively in ASCII, so "select 1" counts
    // as a query. An empty statement matches no keyword and runs as a command.
    data_access::mysql::TMyParser parser(statement);
    parser.SetOmitComment(true);
    platform::String first;
    parser.GetNext(first);
    for (const char16_t* keyword : rowKeywords) {
        if (platform::AsciiSameText(first, keyword)) {
            return true;
        }
    }
    return false;
}

// Writes the field names as the first line. It then walks from First to Eof, writing each row's
// values by AsString in the same field order. A result with no rows prints only the header line.
void PrintRows(data_access::TUniQuery& query, std::ostream& out) {
    const auto& fields = query.Fields();
    for (std::size_t i = 0; i < fields.size(); ++i) {
        out << (i ? "\t" : "") << LineSafe(fields[i]->FieldName());
    }
    out << '\n';
    for (query.First(); !query.Eof(); query.Next()) {
        for (std::size_t i = 0; i < fields.size(); ++i) {
            out << (i ? "\t" : "") << LineSafe(fields[i]->AsString());
        }
        out << '\n';
    }
}

}  // namespace

// Returns 0 after help, a command or a query, and 1 after any caught error. Every diagnostic goes
// to err, so out holds only the answer.
int RunQueryTool(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
                 const TEnvironment& environment,
                 std::shared_ptr<const platform::TSecret> passwordArgument) {
    try {
        TSettings settings = ParseArgs(args, environment, std::move(passwordArgument));
        if (settings.help) {
            out << Usage;
            return 0;
        }
        // Password warnings go to err before connecting and do not stop the run.
        for (const QString& warning : settings.warnings) {
            err << "vx26-query: warning: " << warning.toStdString() << '\n';
        }
        // The pin store lives under the state directory found from the same environment that
        // located the configuration file. Its notes go to err with the tool's prefix.
        settings.connection.CertificatePins = std::make_shared<TKnownServers>(
            KnownServersPath(StateDirectory(environment)),
            [&err](const QString& text) { err << "vx26-query: " << text.toStdString() << '\n'; });
        data_access::TUniConnection connection(u"UniConnection1");
        SetUpConnection(connection, settings.connection);
        // The same timeout option is added to whichever of the command or the query runs.
        const platform::String timeoutOption =
            CommandTimeoutOption(settings.connection.CommandTimeout);

        const platform::String statement = platform::Utf8ToUtf16(settings.statement);
        // Statements that return no rows run as a command, and only the number of rows they
        // affected is printed.
        if (!ReturnsRows(statement)) {
            data_access::TUniSQL command(u"UniSQL1");
            command.SetConnection(&connection);
            command.SpecificOptions().Add(timeoutOption);
            command.SQL().Add(statement);
            command.Execute();
            out << command.RowsAffected() << " rows affected\n";
            return 0;
        }
        data_access::TUniQuery query(u"UniQuery1");
        query.SetConnection(&connection);
        query.SpecificOptions().Add(timeoutOption);
        query.SQL().Add(statement);
        query.Open();
        PrintRows(query, out);
        return 0;
    } catch (const EUsage& error) {
        err << "vx26-query: " << error.what() << "\nTry 'vx26-query --help'.\n";
    } catch (const EConfigFile& error) {
        err << "vx26-query: " << error.what() << '\n';
    } catch (const std::exception& error) {
        err << error.what() << '\n';
    }
    return 1;
}

}  // namespace app
