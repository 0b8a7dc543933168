#include "app/settings/secrets.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/fake_server.h"
#include "tests/support/raised_message.h"

namespace {

using test_support::RaisedMessage;

// Arguments as main receives them: strings the program may write into.
class Arguments {
public:
    explicit Arguments(const std::vector<std::string>& arguments) {
        for (const std::string& argument : arguments) {
            FStorage.emplace_back(argument.begin(), argument.end());
            FStorage.back().push_back('\0');
        }
        for (std::vector<char>& argument : FStorage) {
            FPointers.push_back(argument.data());
        }
    }

    int Count() const { return int(FPointers.size()); }
    char** Values() { return FPointers.data(); }
    std::vector<std::string> Texts() const { return {FPointers.begin(), FPointers.end()}; }

private:
    std::vector<std::vector<char>> FStorage;
    std::vector<char*> FPointers;
};

TEST(PasswordArguments, TheValuesOfPasswordAreOverwrittenAndNothingElse) {
    const struct {
        std::vector<std::string> given;
        std::vector<std::string> left;
    } cases[] = {
        {{"vx26", "--password", "s3cret", "--user", "root"},
         {"vx26", "--password", "xxxxxx", "--user", "root"}},
        {{"vx26-query", "--password=s3cret", "select 1"},
         {"vx26-query", "--password=xxxxxx", "select 1"}},
        {{"vx26", "--password=", "--password"}, {"vx26", "--password=", "--password"}},
        {{"vx26", "--password-file", "/run/pw", "--passwords", "a"},
         {"vx26", "--password-file", "/run/pw", "--passwords", "a"}},
        {{"vx26", "--user", "password", "--password", "a", "--password", "bc"},
         {"vx26", "--user", "password", "--password", "x", "--password", "xx"}},
    };
    for (const auto& c : cases) {
        Arguments arguments(c.given);
        app::HidePasswordArguments(arguments.Count(), arguments.Values());
        EXPECT_EQ(arguments.Texts(), c.left) << c.given[1];
    }
}

// The program hides the password before it does anything that takes time, such as connecting.
TEST(PasswordArguments, OtherUsersNoLongerSeeItInTheRunningProgramsArguments) {
    auto connected = std::make_shared<std::atomic<bool>>(false);
    test_support::FakeServer server([connected](test_support::FakeConnection& connection) {
        *connected = true;
        connection.AwaitClose(std::chrono::seconds(20));
    });
    const std::string port = std::to_string(server.Port());
    const pid_t child = fork();
    if (child == 0) {
        // No configuration file.
        char* const environment[] = {const_cast<char*>("XDG_CONFIG_HOME=/nonexistent"),
                                     const_cast<char*>("XDG_CONFIG_DIRS=/nonexistent"), nullptr};
        execle(VX26_QUERY_BINARY, "vx26-query", "--server", "127.0.0.1", "--port", port.c_str(),
               "--password", "visible-secret", "select 1", static_cast<char*>(nullptr),
               environment);
        _exit(127);
    }
    ASSERT_GT(child, 0);
    for (int waited = 0; !*connected && waited < 20000; waited += 10) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::ifstream file("/proc/" + std::to_string(child) + "/cmdline", std::ios::binary);
    std::stringstream shown;
    shown << file.rdbuf();
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    ASSERT_TRUE(*connected) << "the program did not connect";
    std::string arguments = shown.str();
    std::replace(arguments.begin(), arguments.end(), '\0', ' ');
    EXPECT_EQ(arguments.find("visible-secret"), std::string::npos) << arguments;
    EXPECT_NE(arguments.find("--password xxxxxxxxxxxxxx "), std::string::npos) << arguments;
}

TEST(PasswordFile, TheFirstLineWithoutItsLineBreak) {
    QTemporaryDir directory;
    const struct {
        QByteArray contents;
        std::string password;
    } cases[] = {
        {"s3cret\n", "s3cret"},
        {"s3cret", "s3cret"},
        {"s3cret\r\n", "s3cret"},
        {"s3cret\nsecond line\n", "s3cret"},
        {" spaced out \n", " spaced out "},
        {"\n", ""},
        {"пароль\n", "пароль"},
        {"", ""},
        {QByteArray(4096, 'p') + "\nrest", std::string(4096, 'p')},
    };
    int count = 0;
    for (const auto& c : cases) {
        const QString path = directory.filePath(QString::number(++count));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(c.contents);
        file.close();
        EXPECT_EQ(app::ReadPasswordFile(path)->View(), c.password) << c.contents.toStdString();
    }
    const QString missing = directory.filePath(QStringLiteral("missing"));
    EXPECT_EQ(
        RaisedMessage<app::EConfigFile>([&] { app::ReadPasswordFile(missing); }),
        missing.toStdString() + ": cannot read the password file (No such file or directory)");
}

TEST(ConfigurationFile, APasswordOthersCanReadIsWarnedOfOnce) {
    QTemporaryDir directory;
    const QString path = directory.filePath(QStringLiteral("vx26.conf"));
    const struct {
        QByteArray contents;
        QFileDevice::Permissions permissions;
        bool warned;
    } cases[] = {
        {"[database]\npassword=s3cret\n",
         QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup |
             QFileDevice::ReadOther,
         true},
        {"[database]\npassword=s3cret\n",
         QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup, true},
        {"[database]\npassword=s3cret\n", QFileDevice::ReadOwner | QFileDevice::WriteOwner, false},
        {"[database]\npassword=\n", QFileDevice::ReadOwner | QFileDevice::ReadOther, false},
        {"[database]\npassword-file=/run/pw\n", QFileDevice::ReadOwner | QFileDevice::ReadOther,
         false},
    };
    for (const auto& c : cases) {
        QFile::remove(path);
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(c.contents);
        file.close();
        ASSERT_TRUE(file.setPermissions(c.permissions));
        const std::optional<QString> warning =
            app::ExposedPasswordWarning(app::ReadConfigFile(path));
        ASSERT_EQ(warning.has_value(), c.warned) << c.contents.toStdString();
        if (warning) {
            EXPECT_EQ(*warning, path +
                                    QStringLiteral(" holds a password that other users of this "
                                                   "machine can read; make the file private: "
                                                   "chmod 600 ") +
                                    path);
        }
    }
}

}  // namespace
