/*
 * Checks how the program keeps a database password out of sight. HidePasswordArguments takes the
 * value of --password from main's argument strings and overwrites it where it lies. ProtectSecrets
 * stops a crashing process from writing a core, ReadPasswordFile reads the first line of a
 * password file, and two warning functions report a password file or configuration file that
 * others can read. Two tests fork a child: one calls ProtectSecrets and aborts, the other runs the
 * query binary against a FakeServer and reads its /proc cmdline once it has connected. Tables of
 * given and expected values drive the rest.
 */
#include "app/settings/secrets.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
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
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/settings/service_settings.h"
#include "tests/support/fake_server.h"
#include "tests/support/raised_message.h"

namespace {

using test_support::RaisedMessage;

// Arguments as main receives them: strings the program may write into.
class Arguments {
public:
    // Copies each argument into a zero-terminated char buffer of its own, so the code under test
    // can write into it as it would into argv. Pointers are gathered in a second loop, after every
    // buffer is in FStorage.
    explicit Arguments(const std::vector<std::string>& arguments) {
        for (const std::string& argument : arguments) {
            FStorage.emplace_back(argument.begin(), argument.end());
            // The terminator makes each buffer a C string, so even an empty argument has one byte.
            FStorage.back().push_back('\0');
        }
        for (std::vector<char>& argument : FStorage) {
            FPointers.push_back(argument.data());
        }
    }

    int Count() const { return int(FPointers.size()); }
    char** Values() { return FPointers.data(); }
    // Rebuilds strings from the pointers, each read up to its first zero byte, so the test sees
    // what the call left in the buffers.
    std::vector<std::string> Texts() const { return {FPointers.begin(), FPointers.end()}; }

private:
    // Owns the bytes FPointers point into; it must outlive any use of Values().
    std::vector<std::vector<char>> FStorage;
    std::vector<char*> FPointers;
};

// The last value given is the one taken, into a secret of its own; every value is overwritten.
TEST(PasswordArguments, TheValuesOfPasswordAreTakenAndOverwrittenAndNothingElse) {
    // Each case gives the arguments, the arguments expected after the call, and the secret
    // expected back. Each value is masked with one x per character: '--password a --password bc'
    // leaves 'x' and 'xx' and returns 'bc'. '--user password' is kept because 'password' there is
    // a value. '--password=' yields an empty secret, and '--password-file' and '--passwords' are
    // not matched.
    const struct {
        std::vector<std::string> given;
        std::vector<std::string> left;
        const char* taken;  // nullptr: none
    } cases[] = {
        {{"vx26", "--password", "s3cret", "--user", "root"},
         {"vx26", "--password", "xxxxxx", "--user", "root"},
         "s3cret"},
        {{"vx26-query", "--password=s3cret", "select 1"},
         {"vx26-query", "--password=xxxxxx", "select 1"},
         "s3cret"},
        {{"vx26", "--password=", "--password"}, {"vx26", "--password=", "--password"}, ""},
        {{"vx26", "--password-file", "/run/pw", "--passwords", "a"},
         {"vx26", "--password-file", "/run/pw", "--passwords", "a"},
         nullptr},
        {{"vx26", "--user", "password", "--password", "a", "--password", "bc"},
         {"vx26", "--user", "password", "--password", "x", "--password", "xx"},
         "bc"},
    };
    for (const auto& c : cases) {
        Arguments arguments(c.given);
        const std::shared_ptr<const platform::TSecret> taken =
            app::HidePasswordArguments(arguments.Count(), arguments.Values());
        // The second argument names the case in a failure message.
        EXPECT_EQ(arguments.Texts(), c.left) << c.given[1];
        // ASSERT stops the test when presence differs, so taken is dereferenced only when a secret
        // is expected.
        ASSERT_EQ(taken != nullptr, c.taken != nullptr) << c.given[1];
        if (taken) {
            EXPECT_EQ(taken->View(), c.taken);
            // An empty secret may be unlocked; any non-empty one must report Locked.
            EXPECT_TRUE(taken->Empty() || taken->Locked());
        }
    }
}

// A program that holds a password writes no core, even where the limit would allow one, and
// other processes of its user cannot read its memory.
TEST(ProtectSecrets, ACrashWritesNoCore) {
    QTemporaryDir directory;
    const pid_t child = fork();
    // The child crashes on purpose inside the temporary directory, so any core it wrote would land
    // where the parent looks.
    if (child == 0) {
        if (chdir(QFile::encodeName(directory.path()).constData()) != 0) {
            // Distinct exit codes (2 for chdir, 3 for still dumpable) let the parent's message
            // tell a setup failure from the crash.
            _exit(2);
        }
        // With the core limit raised to infinity, the limit cannot be why no core appears; only
        // ProtectSecrets can account for it.
        const rlimit unlimited{RLIM_INFINITY, RLIM_INFINITY};
        setrlimit(RLIMIT_CORE, &unlimited);
        app::ProtectSecrets();
        // A dumpable flag of 0 is the kernel setting that suppresses the core.
        if (prctl(PR_GET_DUMPABLE) != 0) {
            _exit(3);
        }
        abort();
    }
    ASSERT_GT(child, 0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // The child must die by signal; a normal exit means a setup step failed, and its code is
    // printed.
    ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << WEXITSTATUS(status);
    EXPECT_EQ(WTERMSIG(status), SIGABRT);
    EXPECT_FALSE(WCOREDUMP(status)) << "the kernel wrote a core";
    // An empty directory confirms no core file was left where the child ran.
    EXPECT_TRUE(QDir(directory.path()).entryList(QDir::Files).isEmpty());
}

// The program hides the password before it does anything that takes time, such as connecting.
TEST(PasswordArguments, OtherUsersNoLongerSeeItInTheRunningProgramsArguments) {
    // Shared between the test and the server's handler; atomic so the polling loop below can read
    // it while the handler sets it.
    auto connected = std::make_shared<std::atomic<bool>>(false);
    test_support::FakeServer server([connected](test_support::FakeConnection& connection) {
        *connected = true;
        // Holding the connection open keeps the program running mid-login, so its arguments can be
        // read while it is still alive.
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
        // Reached only if execle fails; 127 marks a failed exec.
        _exit(127);
    }
    ASSERT_GT(child, 0);
    // Polls every 10 ms for up to 20000 ms. Once connected, the program is past the point by which
    // it must have hidden the password.
    for (int waited = 0; !*connected && waited < 20000; waited += 10) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // cmdline shows the argument strings as the running process now holds them, each followed by a
    // zero byte.
    std::ifstream file("/proc/" + std::to_string(child) + "/cmdline", std::ios::binary);
    std::stringstream shown;
    shown << file.rdbuf();
    // The child is killed right after the read and before the asserts, so a failing assert cannot
    // leave it running.
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    ASSERT_TRUE(*connected) << "the program did not connect";
    std::string arguments = shown.str();
    // Zero separators become spaces so the expected text can be searched as one string.
    std::replace(arguments.begin(), arguments.end(), '\0', ' ');
    EXPECT_EQ(arguments.find("visible-secret"), std::string::npos) << arguments;
    // 'visible-secret' has 14 characters, so 14 x's, then the separator before 'select 1'.
    EXPECT_NE(arguments.find("--password xxxxxxxxxxxxxx "), std::string::npos) << arguments;
}

TEST(PasswordFile, TheFirstLineWithoutItsLineBreak) {
    QTemporaryDir directory;
    // Only the first line counts: LF and CR LF both end it, and other spaces are kept. A file with
    // no line break gives its whole text, an empty file gives an empty password, and a 4096-byte
    // line is read whole.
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
        // Each case gets a file of its own, named 1, 2 and so on, so an earlier case cannot leak
        // into a later one.
        const QString path = directory.filePath(QString::number(++count));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(c.contents);
        file.close();
        EXPECT_EQ(app::ReadPasswordFile(path)->View(), c.password) << c.contents.toStdString();
    }
    const QString missing = directory.filePath(QStringLiteral("missing"));
    // A missing file raises EConfigFile naming the path and the system's reason.
    EXPECT_EQ(
        RaisedMessage<app::EConfigFile>([&] { app::ReadPasswordFile(missing); }),
        missing.toStdString() + ": cannot read the password file (No such file or directory)");
}

// A password file others can read is warned of like the configuration file; only the file the
// settings read the password from counts.
TEST(PasswordFile, OneOthersCanReadIsWarnedOf) {
    QTemporaryDir directory;
    const QString shared = directory.filePath(QStringLiteral("shared"));
    const QString privateFile = directory.filePath(QStringLiteral("private"));
    // Both files hold the same password; only their permissions differ.
    for (const QString& path : {shared, privateFile}) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("s3cret\n");
    }
    // shared gets owner read-write plus other read (0604); privateFile gets owner read-write only
    // (0600).
    ASSERT_TRUE(QFile::setPermissions(
        shared, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadOther));
    ASSERT_TRUE(
        QFile::setPermissions(privateFile, QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    app::TConfigFile sharedInFile;
    sharedInFile.PasswordFile = shared;
    const std::set<std::string> known = {"--password", "--password-file"};
    // The command line decides which file is in use. A --password-file given there wins over
    // sharedInFile, so Private is not warned of though the configuration names a shared file. With
    // --password, no file is in use at all.
    const struct {
        const char* name;
        std::vector<std::string> args;
        const app::TConfigFile* file;
        std::optional<QString> warnedOf;
    } cases[] = {
        {"GivenOnTheCommandLine", {"--password-file", shared.toStdString()}, nullptr, shared},
        {"NamedInTheConfiguration", {}, &sharedInFile, shared},
        {"Private", {"--password-file", privateFile.toStdString()}, &sharedInFile, std::nullopt},
        {"NotUsed", {"--password", "given"}, &sharedInFile, std::nullopt},
    };
    const app::TConfigFile none;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const app::TCommandLine line = app::TCommandLine::Parse(c.args, known);
        const std::optional<QString> warning =
            app::ExposedPasswordFileWarning(app::PasswordFileInUse(line, c.file ? *c.file : none));
        ASSERT_EQ(warning.has_value(), c.warnedOf.has_value());
        if (warning) {
            EXPECT_EQ(*warning, *c.warnedOf +
                                    QStringLiteral(" holds a password that other users of this "
                                                   "machine can read; make the file private: "
                                                   "chmod 600 ") +
                                    *c.warnedOf);
        }
    }
}

TEST(ConfigurationFile, APasswordOthersCanReadIsWarnedOfOnce) {
    QTemporaryDir directory;
    const QString path = directory.filePath(QStringLiteral("vx26.conf"));
    // A non-empty password with group or other read access is warned of. Owner-only access is not,
    // nor is an empty password or a password-file key, even in a file others can read.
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
        // Removing the file lets each case create it afresh; the previous case may have left it
        // without owner write permission.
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
