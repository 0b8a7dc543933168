#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/connection/connection_options.h"
#include "app/settings/command_line.h"
#include "app/settings/config_file.h"
#include "app/settings/secrets.h"
#include "app/settings/service_settings.h"
#include "data_access/components/uni.h"
#include "mysql_client/digests.h"
#include "mysql_client/login_crypto.h"
#include "mysql_client/mysql_api.h"
#include "platform/secret.h"
#include "tests/support/own_memory.h"
#include "tests/support/server_test.h"

// From the command line, the password file or the configuration file to a login on the test
// server: afterwards the password lies in the process's memory once, in the locked place the
// settings keep it, and nowhere as UTF-16 text nor as its SHA-1 (which logs in as well as the
// password itself); once the settings and the connection are gone, nowhere at all.

namespace {

using test_support::FindInOwnMemory;
using test_support::MaskedBytes;

// Where the test gives the password from.
enum class Source { PasswordFile, Arguments, ConfigurationFile };
// How the account logs in.
enum class Plugin { Native, Ed25519 };

// Long enough that a copy the allocator took back still shows its tail: it writes its own
// pointers over the first bytes of a freed block.
constexpr std::size_t PasswordLength = 64;
constexpr std::size_t TailStart = 32;

// A password of letters and digits made for the test, never held in clear by the test itself.
MaskedBytes NewPassword() {
    static constexpr char letters[] =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::vector<std::uint8_t> random(PasswordLength);
    mysql_client::RandomBytes(random);
    for (std::uint8_t& b : random) {
        b = std::uint8_t(letters[b % (sizeof letters - 1)]);
    }
    const MaskedBytes password(random);
    platform::WipeAll(random);
    return password;
}

// The password in clear in a secret of its own, for the moments it must be written out.
platform::TSecret Plain(const MaskedBytes& password) {
    platform::TSecret secret(password.Size());
    for (std::size_t i = 0; i < password.Size(); ++i) {
        secret.Bytes()[i] = password.At(i);
    }
    return secret;
}

// The password's tail, which every copy holds, freed or not.
MaskedBytes TailOf(const MaskedBytes& password) {
    std::vector<std::uint8_t> tail;
    for (std::size_t i = TailStart; i < password.Size(); ++i) {
        tail.push_back(password.At(i));
    }
    const MaskedBytes masked(tail);
    platform::WipeAll(tail);
    return masked;
}

// The tail as UTF-16 text.
MaskedBytes Utf16TailOf(const MaskedBytes& password) {
    std::vector<std::uint8_t> wide(2 * (password.Size() - TailStart), 0);
    for (std::size_t i = TailStart; i < password.Size(); ++i) {
        wide[2 * (i - TailStart)] = password.At(i);
    }
    const MaskedBytes masked(wide);
    platform::WipeAll(wide);
    return masked;
}

MaskedBytes Sha1Of(const MaskedBytes& password) {
    const platform::TSecret plain = Plain(password);
    mysql_client::Sha1Digest stage1 = mysql_client::Sha1({mysql_client::AsBytes(plain.View())});
    const MaskedBytes masked(stage1);
    platform::WipeAll(stage1);
    return masked;
}

std::string Hex(std::span<const std::uint8_t> bytes) {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string text;
    for (const std::uint8_t b : bytes) {
        text += digits[b >> 4];
        text += digits[b & 15];
    }
    return text;
}

std::string Base64WithoutPadding(std::span<const std::uint8_t> bytes) {
    static constexpr char digits[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string text;
    std::uint32_t bits = 0;
    int count = 0;
    for (const std::uint8_t b : bytes) {
        bits = bits << 8 | b;
        count += 8;
        while (count >= 6) {
            count -= 6;
            text += digits[(bits >> count) & 63];
        }
    }
    if (count > 0) {
        text += digits[(bits << (6 - count)) & 63];
    }
    return text;
}

// What the server keeps of the password, for CREATE USER: never the password itself.
std::string StoredForm(Plugin plugin, const MaskedBytes& password) {
    const platform::TSecret plain = Plain(password);
    if (plugin == Plugin::Ed25519) {
        const mysql_client::Ed25519PublicKey key = mysql_client::PasswordPublicKey(plain.View());
        return "VIA ed25519 USING '" + Base64WithoutPadding(key) + "'";
    }
    mysql_client::Sha1Digest stage1 = mysql_client::Sha1({mysql_client::AsBytes(plain.View())});
    const mysql_client::Sha1Digest stage2 = mysql_client::Sha1({stage1});
    platform::WipeAll(stage1);
    return "BY PASSWORD '*" + Hex(stage2) + "'";
}

class PasswordMemory : public test_support::ServerTest {
protected:
    void SetUp() override {
#ifdef __SANITIZE_ADDRESS__
        GTEST_SKIP() << "AddressSanitizer reserves terabytes of shadow memory, too many to read";
#endif
        ServerTest::SetUp();
        if (IsSkipped()) {
            return;
        }
        root = api.mysql_init();
        api.mysql_options(root, mysql_client::MYSQL_OPT_CONNECT_TIMEOUT, 10);
        ASSERT_EQ(api.mysql_real_connect(root, server.host, server.user, "", server.database,
                                         server.port, "", 0),
                  root)
            << api.mysql_error(root);
    }
    void TearDown() override {
        for (const std::string& user : users) {
            Run("DROP USER IF EXISTS '" + user + "'@'127.0.0.1'");
        }
        api.mysql_close(root);
    }

    void Run(const std::string& sql) {
        EXPECT_EQ(api.mysql_real_query(root, sql.data(), sql.size()), 0) << api.mysql_error(root);
    }

    std::string NewAccount(Plugin plugin, const MaskedBytes& password) {
        const std::string user = "memory" + std::to_string(users.size());
        users.push_back(user);
        Run("DROP USER IF EXISTS '" + user + "'@'127.0.0.1'");
        Run("CREATE USER '" + user + "'@'127.0.0.1' IDENTIFIED " + StoredForm(plugin, password));
        Run("GRANT ALL ON " + server.database + ".* TO '" + user + "'@'127.0.0.1'");
        return user;
    }

    // A file of the test's directory for this user alone, with the password written where the
    // text has PASSWORD.
    QString WriteFile(const QString& name, const std::string& before, const MaskedBytes& password,
                      const std::string& after) {
        const QString path = QDir(directory.path()).filePath(name);
        QFile file(path);
        // Unbuffered: a buffer of QFile's would keep a copy.
        EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
        file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        const platform::TSecret plain = Plain(password);
        file.write(before.data(), qint64(before.size()));
        file.write(plain.View().data(), qint64(plain.Size()));
        file.write(after.data(), qint64(after.size()));
        return path;
    }

    mysql_client::TMySQLAPIDirect& api = mysql_client::MyAPIDirect();
    mysql_client::PMYSQL root = nullptr;
    std::vector<std::string> users;
    QTemporaryDir directory;
};

TEST_F(PasswordMemory, AfterTheLoginThePasswordLiesOnceInTheLockedPlaceAndThenNowhere) {
    const struct {
        const char* name;
        Source source;
        Plugin plugin;
    } cases[] = {
        {"PasswordFile", Source::PasswordFile, Plugin::Native},
        {"Arguments", Source::Arguments, Plugin::Ed25519},
        {"ConfigurationFile", Source::ConfigurationFile, Plugin::Native},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const MaskedBytes password = NewPassword();
        const MaskedBytes tail = TailOf(password);
        const MaskedBytes wide = Utf16TailOf(password);
        const MaskedBytes sha1 = Sha1Of(password);
        const std::string user = NewAccount(c.plugin, password);
        std::vector<std::string> args = {
            "--server", server.host, "--port",     std::to_string(server.port),
            "--user",   user,        "--database", server.database};
        std::shared_ptr<const platform::TSecret> taken;
        app::TConfigFile file;
        if (c.source == Source::PasswordFile) {
            args.push_back("--password-file");
            args.push_back(WriteFile(QStringLiteral("password"), "", password, "\n").toStdString());
        } else if (c.source == Source::ConfigurationFile) {
            file = app::ReadConfigFile(WriteFile(QStringLiteral("vx26.conf"),
                                                 "[database]\nPassword=\"", password, "\"\n"));
        } else {
            // The program's own arguments, in which it overwrites the password.
            std::vector<std::vector<char>> storage = {
                {'v', 'x', '2', '6', 0}, {'-', '-', 'p', 'a', 's', 's', 'w', 'o', 'r', 'd', 0}};
            storage.emplace_back(password.Size() + 1, '\0');
            for (std::size_t i = 0; i < password.Size(); ++i) {
                storage.back()[i] = char(password.At(i));
            }
            std::vector<char*> argv;
            for (std::vector<char>& argument : storage) {
                argv.push_back(argument.data());
            }
            taken = app::HidePasswordArguments(int(argv.size()), argv.data());
            args.insert(args.end(), argv.begin() + 1, argv.end());
        }
        {
            app::TCommandLine line = app::TCommandLine::Parse(
                args,
                {"--server", "--port", "--user", "--password", "--password-file", "--database"});
            line.PasswordArgument = std::move(taken);
            const app::TServiceSettings settings = app::DatabaseSettings(line, file);
            file = {};
            data_access::TUniConnection connection(u"UniConnection1");
            app::SetUpConnection(connection, settings);
            connection.Connect();
            ASSERT_TRUE(connection.Connected());

            const std::vector<std::uintptr_t> found = FindInOwnMemory(tail);
            ASSERT_EQ(found.size(), 1u) << "copies of the password after the login";
            EXPECT_EQ(
                found.front(),
                reinterpret_cast<std::uintptr_t>(settings.Password->View().data()) + TailStart);
            EXPECT_TRUE(settings.Password->Locked());
            EXPECT_TRUE(FindInOwnMemory(wide).empty()) << "the password as UTF-16 text";
            EXPECT_TRUE(FindInOwnMemory(sha1).empty()) << "the password's SHA-1";
            connection.Disconnect();
        }
        EXPECT_TRUE(FindInOwnMemory(tail).empty()) << "left behind";
    }
}

}  // namespace
