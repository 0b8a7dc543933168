#include "app/settings/config_file.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "app/settings/service_settings.h"
#include "platform/text_encoding.h"
#include "tests/support/raised_message.h"

namespace {

using test_support::RaisedMessage;

// A password as the settings hold it.
std::string Text(const std::shared_ptr<const platform::TSecret>& secret) {
    return secret ? std::string(secret->View()) : "(none)";
}

// Configuration files in a directory of the test's own; each file is new, so that no cached
// reading of an earlier one can answer.
class ConfigFile : public testing::Test {
protected:
    QString Write(const QString& relative, const QByteArray& text) {
        const QString path = QDir(directory.path()).filePath(relative);
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text);
        return path;
    }
    QString Write(const QByteArray& text) {
        return Write(QStringLiteral("case%1.conf").arg(++count), text);
    }
    QString Path(const QString& relative) const {
        return QDir(directory.path()).filePath(relative);
    }

    QTemporaryDir directory;
    int count = 0;
};

TEST_F(ConfigFile, ReadsTheDatabaseAndThePrintersAndTheCommandLineOverridesThem) {
    const QString path = Write(
        "; the restaurant's settings\n"
        "[database]\n"
        "server=10.0.0.2\n"
        "port=3307\n"
        "user=vx26\n"
        "password=\"se,cr;et\"\n"
        "database=screen2\n"
        "command-timeout=45\n"
        "get-server-public-key=true\n"
        "server-public-key=/etc/vx26/server-key.pem\n"
        "\n"
        "[printers]\n"
        "10=virtual:/tmp/10\n"
        "0=escpos://10.0.0.5\n"
        "1=escpos://10.0.0.6:9100?width=512&cut=full\n"
        "2=virtual:/tmp/2\n3=virtual:/tmp/3\n4=virtual:/tmp/4\n5=virtual:/tmp/5\n"
        "6=virtual:/tmp/6\n7=virtual:/tmp/7\n8=virtual:/tmp/8\n9=virtual:/tmp/9\n");
    const app::TConfigFile file = app::ReadConfigFile(path);
    EXPECT_EQ(file.Path, path);
    EXPECT_EQ(file.Server, QStringLiteral("10.0.0.2"));
    EXPECT_EQ(file.Port, 3307);
    EXPECT_EQ(file.User, QStringLiteral("vx26"));
    EXPECT_EQ(Text(file.Password), "se,cr;et");
    EXPECT_EQ(file.Database, QStringLiteral("screen2"));
    EXPECT_EQ(file.CommandTimeout, 45);
    EXPECT_EQ(file.GetServerPublicKey, true);
    EXPECT_EQ(file.ServerPublicKey, QStringLiteral("/etc/vx26/server-key.pem"));
    ASSERT_EQ(file.Printers.size(), 11u);
    EXPECT_EQ(file.Printers[0].Text, QStringLiteral("escpos://10.0.0.5"));
    EXPECT_EQ(file.Printers[1].Text, QStringLiteral("escpos://10.0.0.6:9100?width=512&cut=full"));
    EXPECT_EQ(file.Printers[9].Text, QStringLiteral("virtual:/tmp/9"));
    EXPECT_EQ(file.Printers[10].Text, QStringLiteral("virtual:/tmp/10"));

    const app::TServiceSettings fromFile = app::DatabaseSettings({}, file);
    EXPECT_EQ(fromFile.Server, u"10.0.0.2");
    EXPECT_EQ(fromFile.Port, 3307);
    EXPECT_EQ(fromFile.Username, u"vx26");
    EXPECT_EQ(Text(fromFile.Password), "se,cr;et");
    EXPECT_EQ(fromFile.Database, u"screen2");
    EXPECT_EQ(fromFile.CommandTimeout, 45);
    EXPECT_TRUE(fromFile.GetServerPublicKey);
    EXPECT_EQ(fromFile.ServerPublicKey, u"/etc/vx26/server-key.pem");

    const app::TCommandLine line = app::TCommandLine::Parse(
        {"--port", "3310", "--database=Касса", "--password=", "--server-public-key", "key.pem"},
        {"--server", "--port", "--user", "--password", "--database", "--command-timeout",
         "--server-public-key"});
    const app::TServiceSettings overridden = app::DatabaseSettings(line, file);
    EXPECT_EQ(overridden.Server, u"10.0.0.2");
    EXPECT_EQ(overridden.Port, 3310);
    EXPECT_EQ(Text(overridden.Password), "");
    EXPECT_EQ(overridden.Database, u"Касса");
    EXPECT_EQ(overridden.ServerPublicKey, u"key.pem");

    // The switch turns fetching the key on where the file leaves it off.
    const app::TConfigFile off =
        app::ReadConfigFile(Write("[database]\nget-server-public-key=false\n"));
    EXPECT_FALSE(app::DatabaseSettings({}, off).GetServerPublicKey);
    const app::TCommandLine fetch =
        app::TCommandLine::Parse({"--get-server-public-key"}, {}, {"--get-server-public-key"});
    EXPECT_TRUE(app::DatabaseSettings(fetch, off).GetServerPublicKey);
}

TEST_F(ConfigFile, WithoutAFileOrWithAnEmptyOneTheDefaultsHold) {
    const app::TServiceSettings defaults;
    for (const app::TConfigFile& file :
         {app::TConfigFile{}, app::ReadConfigFile(Write("# nothing set\n[database]\n"))}) {
        const app::TServiceSettings settings = app::DatabaseSettings({}, file);
        EXPECT_EQ(settings.Server, defaults.Server);
        EXPECT_EQ(settings.Port, defaults.Port);
        EXPECT_EQ(settings.Username, defaults.Username);
        EXPECT_EQ(Text(settings.Password), Text(defaults.Password));
        EXPECT_EQ(settings.Database, defaults.Database);
        EXPECT_EQ(settings.CommandTimeout, defaults.CommandTimeout);
        EXPECT_FALSE(settings.GetServerPublicKey);
        EXPECT_EQ(settings.ServerPublicKey, u"");
        EXPECT_TRUE(file.Printers.empty());
    }
}

// How the connection is made and where its password is: the file's, else the option's, and the
// TLS mode's default follows whether an authority is given.
TEST_F(ConfigFile, TheWayToTheServerAndThePasswordFile) {
    const QString passwordFile = Write(QStringLiteral("password"), "from-file\n");
    const app::TConfigFile file = app::ReadConfigFile(
        Write("[database]\nsocket=/run/mysqld/mysqld.sock\ntls=verify-identity\n"
              "tls-ca=/etc/vx26/ca.pem\ntls-cert=/etc/vx26/client.pem\ntls-key=/etc/vx26/"
              "client.key\npassword-file=" +
              passwordFile.toUtf8() + "\n"));
    EXPECT_EQ(file.Socket, QStringLiteral("/run/mysqld/mysqld.sock"));
    EXPECT_EQ(file.Tls, app::TTlsMode::VerifyIdentity);
    EXPECT_EQ(file.PasswordFile, passwordFile);
    const app::TServiceSettings fromFile = app::DatabaseSettings({}, file);
    EXPECT_EQ(fromFile.Socket, u"/run/mysqld/mysqld.sock");
    EXPECT_EQ(fromFile.Tls, app::TTlsMode::VerifyIdentity);
    EXPECT_EQ(fromFile.TlsCa, u"/etc/vx26/ca.pem");
    EXPECT_EQ(fromFile.TlsCert, u"/etc/vx26/client.pem");
    EXPECT_EQ(fromFile.TlsKey, u"/etc/vx26/client.key");
    EXPECT_EQ(Text(fromFile.Password), "from-file");

    const std::set<std::string> known = {"--tls", "--tls-ca", "--password", "--password-file",
                                         "--socket"};
    const app::TConfigFile none;
    const struct {
        std::vector<std::string> args;
        const app::TConfigFile* file;
        app::TTlsMode tls;
        std::string password;
    } cases[] = {
        {{"--tls=off", "--password", "given"}, &file, app::TTlsMode::Off, "given"},
        {{"--password-file", passwordFile.toStdString()},
         &none,
         app::TTlsMode::Preferred,
         "from-file"},
        {{"--tls-ca", "/tmp/ca.pem"}, &none, app::TTlsMode::VerifyCa, "(none)"},
        {{"--tls-ca", "/tmp/ca.pem", "--tls", "required"},
         &none,
         app::TTlsMode::Required,
         "(none)"},
    };
    for (const auto& c : cases) {
        const app::TServiceSettings settings =
            app::DatabaseSettings(app::TCommandLine::Parse(c.args, known), *c.file);
        EXPECT_EQ(settings.Tls, c.tls) << c.args.front();
        EXPECT_EQ(Text(settings.Password), c.password) << c.args.front();
    }
    EXPECT_EQ(app::TServiceSettings().Tls, app::TTlsMode::Preferred);
}

// The status page's address is checked by the program that serves it, which names the file,
// the section and the key from the value it is given.
TEST_F(ConfigFile, ReadsTheStatusPageSettingsOfTheService) {
    const QString path = Write(
        "[service]\n"
        "status=0.0.0.0:8026\n"
        "status-token-file=/etc/vx26/status-token\n"
        "status-down-after=600\n");
    const app::TConfigFile file = app::ReadConfigFile(path);
    ASSERT_TRUE(file.Status);
    EXPECT_EQ(file.Status->Text, QStringLiteral("0.0.0.0:8026"));
    EXPECT_EQ(file.Status->Section, QStringLiteral("service"));
    EXPECT_EQ(file.Status->Key, QStringLiteral("status"));
    EXPECT_EQ(file.StatusTokenFile, QStringLiteral("/etc/vx26/status-token"));
    EXPECT_EQ(file.StatusDownAfter, 600);
}

// A list of servers needs no quotes; one on the command line replaces the file's, and a list that
// is not understood stops the start.
TEST_F(ConfigFile, TheServerIsAListOfServers) {
    const app::TConfigFile file =
        app::ReadConfigFile(Write("[database]\nserver=db1, db2:3307,[fd00::7]:3308\n"));
    EXPECT_EQ(file.Server, QStringLiteral("db1,db2:3307,[fd00::7]:3308"));
    EXPECT_EQ(app::DatabaseSettings({}, file).Server, u"db1,db2:3307,[fd00::7]:3308");
    const std::set<std::string> known = {"--server"};
    EXPECT_EQ(app::DatabaseSettings(app::TCommandLine::Parse({"--server", "db3,db4"}, known), file)
                  .Server,
              u"db3,db4");
    EXPECT_EQ(
        RaisedMessage<app::EUsage>([&] {
            app::DatabaseSettings(app::TCommandLine::Parse({"--server", "db3:x"}, known), file);
        }),
        "invalid server list 'db3:x': 'db3:x' has no valid port (1 to 65535)");
}

// A drawer opened for two payment types names them with a comma, in double quotes.
TEST_F(ConfigFile, APrinterURIWithACommaIsReadInDoubleQuotes) {
    const QString path = Write(
        "[printers]\n"
        "0=\"escpos://10.0.0.5?drawer=2&drawer-pay=1,4\"\n"
        "1=escpos://10.0.0.6?beep=esc-b\n");
    const app::TConfigFile file = app::ReadConfigFile(path);
    ASSERT_EQ(file.Printers.size(), 2u);
    EXPECT_EQ(file.Printers[0].Text, QStringLiteral("escpos://10.0.0.5?drawer=2&drawer-pay=1,4"));
    EXPECT_EQ(file.Printers[1].Text, QStringLiteral("escpos://10.0.0.6?beep=esc-b"));
}

TEST_F(ConfigFile, ABadValueIsRefusedNamingTheFileTheKeyAndTheValue) {
    const struct {
        QByteArray text;
        const char* message;  // after "FILE: "
    } cases[] = {
        {"[database]\nport=abc\n", "[database] port=abc: not a port number (0 to 65535)"},
        {"[database]\nport=70000\n", "[database] port=70000: not a port number (0 to 65535)"},
        {"[database]\nport=\n", "[database] port=: not a port number (0 to 65535)"},
        {"[database]\ncommand-timeout=-1\n",
         "[database] command-timeout=-1: not a number of seconds (0 to 31536000)"},
        // A misspelt key may hold the password: its value is never shown.
        {"[database]\nsever=db1\n",
         "[database] sever=(not shown): unknown key (server, port, socket, user, password, "
         "password-file, database, command-timeout, tls, tls-ca, tls-cert, tls-key, "
         "get-server-public-key, server-public-key and enable-cleartext-password are known)"},
        {"[database]\npasword=s3cret\n",
         "[database] pasword=(not shown): unknown key (server, port, socket, user, password, "
         "password-file, database, command-timeout, tls, tls-ca, tls-cert, tls-key, "
         "get-server-public-key, server-public-key and enable-cleartext-password are known)"},
        {"[database]\nPassword=\"s3cret\n",
         "[database] Password=(not shown): a double quote is "
         "not closed"},
        {"[database]\nenable-cleartext-password=yes\n",
         "[database] enable-cleartext-password=yes: not true or false"},
        {"[database]\nget-server-public-key=yes\n",
         "[database] get-server-public-key=yes: not true or false"},
        {"[database]\ntls=on\n",
         "[database] tls=on: not a TLS mode (off, preferred, required, verify-ca or "
         "verify-identity)"},
        {"[database]\npassword=a\npassword-file=/run/pw\n",
         "[database] password-file=/run/pw: give either password or password-file"},
        {"[database]\npassword=a,b\n",
         "[database] password=(not shown): a value with a comma must be put in double quotes"},
        {"[database]\nserver=db1,,db2\n",
         "[database] server=db1,,db2: invalid server list 'db1,,db2': '' names no server"},
        {"[database]\nuser=@Invalid()\n",
         "[database] user=@Invalid(): not a plain text (put it in double quotes)"},
        {"[database]\nports/main=1\n", "[database] ports/...: a key may not contain '/'"},
        {"password=s3cret\n[database]\n",
         "password=(not shown): every key belongs under [database], [printers] or [service]"},
        {"[database]\nthis line\n", "line 2: neither a section nor KEY=VALUE"},
        {"[printer]\n0=cups:A\n",
         "[printer]: unknown section ([database], [printers] and [service] are known)"},
        {"[service]\nstatus-token=/etc/vx26/token\n",
         "[service] status-token=(not shown): unknown key (status, status-token-file and "
         "status-down-after are known)"},
        {"[service]\nstatus-down-after=5m\n",
         "[service] status-down-after=5m: not a number of seconds (0 to 31536000)"},
        {"[printers]\nkitchen=cups:A\n",
         "[printers] kitchen=cups:A: printer keys are the indexes 0, 1, 2, ..."},
        {"[printers]\n01=cups:A\n",
         "[printers] 01=cups:A: printer keys are the indexes 0, 1, 2, ..."},
        {"[printers]\n0=cups:A\n2=cups:C\n",
         "[printers] 2=cups:C: printer 1 is missing: the indexes go from 0 without gaps"},
        {"[printers]\n1=cups:B\n",
         "[printers] 1=cups:B: printer 0 is missing: the indexes go from 0 without gaps"},
        {"[printers]\n0=escpos://10.0.0.5?drawer=2&drawer-pay=1,4\n",
         "[printers] 0=escpos://10.0.0.5?drawer=2&drawer-pay=1,4: a value with a comma must be "
         "put in double quotes"},
    };
    for (const auto& c : cases) {
        const QString path = Write(c.text);
        EXPECT_EQ(RaisedMessage([&] { app::ReadConfigFile(path); }),
                  path.toStdString() + ": " + c.message)
            << c.text.toStdString();
    }
}

// Sections and keys whatever the case of their letters, values as the file's INI dialect has
// them: quotes, escapes, comments, continued lines.
TEST_F(ConfigFile, KeysInAnyCaseAndValuesAsTheDialectWritesThem) {
    const app::TConfigFile file =
        app::ReadConfigFile(Write("# comment\n"
                                  "[DATABASE]\n"
                                  "Server = db1 \n"
                                  "PASSWORD=\"a \\\"b\\\" ;c\" ; comment\n"
                                  "User=caf\\xe9\n"
                                  "Database=scr\\\n"
                                  "een\n"
                                  "Enable-Cleartext-Password=true\n"
                                  "[Printers]\n"
                                  "0=\"cups:A\" ; the bar\n"));
    EXPECT_EQ(file.Server, QStringLiteral("db1"));
    EXPECT_EQ(Text(file.Password), "a \"b\" ;c");
    EXPECT_EQ(file.User, QStringLiteral("café"));
    EXPECT_EQ(file.Database, QStringLiteral("screen"));
    EXPECT_EQ(file.EnableCleartextPassword, true);
    ASSERT_EQ(file.Printers.size(), 1u);
    EXPECT_EQ(file.Printers[0].Text, QStringLiteral("cups:A"));
    EXPECT_TRUE(app::DatabaseSettings({}, file).EnableCleartextPassword);
    EXPECT_FALSE(app::DatabaseSettings({}, app::TConfigFile{}).EnableCleartextPassword);
    EXPECT_TRUE(app::DatabaseSettings(app::TCommandLine::Parse({"--enable-cleartext-password"}, {},
                                                               {"--enable-cleartext-password"}),
                                      app::TConfigFile{})
                    .EnableCleartextPassword);
}

TEST_F(ConfigFile, AFileThatCannotBeReadIsAnError) {
    const app::TCommandLine line =
        app::TCommandLine::Parse({"--config", Path("missing.conf").toStdString()}, {"--config"});
    EXPECT_EQ(
        RaisedMessage([&] { app::LoadConfigFile(line, [](const char*) { return QString(); }); }),
        Path("missing.conf").toStdString() + ": cannot read the configuration file");
    EXPECT_EQ(RaisedMessage([&] { app::ReadConfigFile(directory.path()); }),
              directory.path().toStdString() + ": cannot read the configuration file");
}

// Which file the programs read without --config, from the XDG base directory variables.
TEST_F(ConfigFile, TheUsersFileComesBeforeTheSystemsFirstOne) {
    const QString user = Write(QStringLiteral("user/vx26/vx26.conf"), "");
    const QString home = Write(QStringLiteral("home/.config/vx26/vx26.conf"), "");
    const QString first = Write(QStringLiteral("first/vx26/vx26.conf"), "");
    const QString second = Write(QStringLiteral("second/vx26/vx26.conf"), "");
    const struct {
        std::map<std::string, QString> environment;
        std::optional<QString> found;
    } cases[] = {
        {{{"XDG_CONFIG_HOME", Path("user")}, {"HOME", Path("home")}}, user},
        {{{"HOME", Path("home")}, {"XDG_CONFIG_DIRS", Path("first")}}, home},
        {{{"XDG_CONFIG_HOME", Path("none")},
          {"HOME", Path("home")},
          {"XDG_CONFIG_DIRS", Path("none") + ":" + Path("second") + ":" + Path("first")}},
         second},
        // Relative directories are ignored.
        {{{"XDG_CONFIG_HOME", QStringLiteral("user")},
          {"XDG_CONFIG_DIRS", QStringLiteral("first:") + Path("second")}},
         second},
        {{{"XDG_CONFIG_HOME", Path("none")}, {"XDG_CONFIG_DIRS", Path("none")}}, std::nullopt},
    };
    for (const auto& c : cases) {
        const std::optional<QString> found = app::FindConfigFile([&](const char* name) {
            const auto value = c.environment.find(name);
            return value == c.environment.end() ? QString() : value->second;
        });
        EXPECT_EQ(found, c.found) << (found ? found->toStdString() : "none");
    }
    const app::TConfigFile given = app::LoadConfigFile(
        app::TCommandLine::Parse({"--config=" + first.toStdString()}, {"--config"}),
        [&](const char* name) {
            return name == std::string("XDG_CONFIG_HOME") ? Path("user") : QString();
        });
    EXPECT_EQ(given.Path, first);
}

}  // namespace
