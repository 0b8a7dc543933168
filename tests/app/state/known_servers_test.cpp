/*
 * Checks TKnownServers, which keeps one line per server in a file under a state directory:
 * HOST:PORT and the SHA-256 fingerprint of its certificate. Record creates the directory and file,
 * writes the header once, and logs each record through the callback given to the constructor.
 * Recorded reads the file at each look-up, so hand edits count, and HowToAccept tells the user
 * which line to replace. File failures raise EInOutError with the path in the message.
 */
#include "app/state/known_servers.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <cctype>
#include <string>
#include <vector>

#include "platform/exceptions.h"
#include "tests/support/raised_message.h"

namespace {

using platform::TCertificateFingerprint;
using test_support::RaisedMessage;

// Builds a distinct fingerprint whose bytes count up from first; 0xA0 gives A0, A1, A2, A3, as the
// text check below expects.
TCertificateFingerprint Fingerprint(std::uint8_t first) {
    TCertificateFingerprint fingerprint;
    for (std::size_t i = 0; i < fingerprint.size(); ++i) {
        fingerprint[i] = std::uint8_t(first + i);
    }
    return fingerprint;
}

// Returns '(none)' when the file cannot be opened, so a missing file shows plainly in a failed
// comparison.
QByteArray Contents(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(none)");
}

class KnownServers : public testing::Test {
protected:
    QTemporaryDir directory;
    // The state directory does not exist yet, as on a new machine.
    const QString path = app::KnownServersPath(QDir(directory.path()).filePath("vx26"));
    std::vector<QString> logged;
    // Every logged message is collected so tests can check what was reported and how often.
    app::TKnownServers known{path, [this](const QString& text) { logged.push_back(text); }};
};

TEST_F(KnownServers, TheFirstCertificateOfEachServerIsRecordedAsALineAndFoundAgain) {
    // A look-up on a missing file finds nothing and does not create the file.
    EXPECT_EQ(known.Recorded("10.0.0.2", 3306), std::nullopt);
    EXPECT_FALSE(QFile::exists(path));

    known.Record("10.0.0.2", 3306, Fingerprint(0xA0));
    known.Record("::1", 3307, Fingerprint(0x01));
    const std::string first = platform::FingerprintText(Fingerprint(0xA0));
    EXPECT_EQ(first.substr(0, 12), "A0:A1:A2:A3:");
    // The header appears once for two records, and the IPv6 host is written as [::1]:3307 so its
    // port can be split off.
    EXPECT_EQ(Contents(path).toStdString(),
              "# Database servers whose TLS certificate vx26 took on trust at the first login "
              "that had\n"
              "# to hand it the password: HOST:PORT and the certificate's SHA-256 fingerprint, as\n"
              "# 'openssl x509 -noout -fingerprint -sha256 -in CERTIFICATE' prints it. Later "
              "logins give\n"
              "# the password only to the certificate recorded here.\n"
              "10.0.0.2:3306 " +
                  first + "\n[::1]:3307 " + platform::FingerprintText(Fingerprint(0x01)) + "\n");
    // Masks out owner read and write; any bit left means group or others have access.
    EXPECT_EQ(QFile::permissions(path) & ~(QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                           QFileDevice::ReadUser | QFileDevice::WriteUser),
              QFileDevice::Permissions());
    EXPECT_EQ(known.Recorded("10.0.0.2", 3306), Fingerprint(0xA0));
    EXPECT_EQ(known.Recorded("::1", 3307), Fingerprint(0x01));
    // The same host on another port is a separate entry.
    EXPECT_EQ(known.Recorded("10.0.0.2", 3307), std::nullopt);
    // One log line per Record call.
    ASSERT_EQ(logged.size(), 2u);
    EXPECT_EQ(logged.front().toStdString(),
              "recorded the TLS certificate of 10.0.0.2:3306 (SHA-256 " + first + ") in " +
                  path.toStdString() +
                  " on first use; the password goes only to this certificate from now on");
    EXPECT_EQ(known.HowToAccept("10.0.0.2", 3306, Fingerprint(0x10)),
              "replace the line of 10.0.0.2:3306 in " + path.toStdString() +
                  " with: 10.0.0.2:3306 " + platform::FingerprintText(Fingerprint(0x10)));
}

// What the user writes by hand counts at the next look-up: the fingerprint as openssl prints it
// or as bare hex in either case, comments and blank lines; a line of another form refuses the
// look-up rather than being passed over.
TEST_F(KnownServers, ALineEditedByHandCountsAndAMalformedOneIsAnError) {
    // The fixture leaves the directory absent, and this test writes the file directly, so it
    // creates the directory itself.
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // Turns the openssl form into lowercase hex without colons, to show that form is read as well.
    const std::string hex = [] {
        std::string text = platform::FingerprintText(Fingerprint(0x30));
        std::erase(text, ':');
        for (char& c : text) {
            c = char(std::tolower(c));
        }
        return text;
    }();
    // Leading, trailing and repeated spaces, a CR before the LF, a comment and a blank line are
    // all accepted.
    file.write(QByteArray::fromStdString("# by hand\n\n  db1:3306   " + hex + "  \r\n"));
    file.close();
    EXPECT_EQ(known.Recorded("db1", 3306), Fingerprint(0x30));

    for (const char* line : {"db2:3306\n", "db2:3306 AB:CD\n", "db2:3306 zz x\n"}) {
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray("# by hand\n") + line);
        file.close();
        EXPECT_EQ(
            RaisedMessage<platform::EInOutError>([&] { known.Recorded("db1", 3306); }),
            path.toStdString() + " line 2: not 'HOST:PORT FINGERPRINT' (the SHA-256 as AB:CD:...)")
            << line;
    }
}

TEST_F(KnownServers, AFileThatCannotBeWrittenRefusesTheRecord) {
    // The state directory's place is taken by a file.
    QFile blocker(QFileInfo(path).path());
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    EXPECT_EQ(RaisedMessage<platform::EInOutError>(
                  [&] { known.Record("10.0.0.2", 3306, Fingerprint(0)); }),
              path.toStdString() + ": cannot record the server's certificate (Not a directory)");
    // A failed record logs nothing.
    EXPECT_TRUE(logged.empty());
}

}  // namespace
