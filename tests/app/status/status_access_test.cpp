/*
 * Checks the gates in front of the status page: how TStatusAccess judges an Authorization header
 * against its token, which Host values NamesLoopback takes for this machine, and how
 * ParseStatusAddress and ReadStatusToken turn option text and a token file into values or refuse
 * them. Each test runs a table of inputs through one function and streams the input into the
 * failure message, so a failing row names itself. Refusals are checked by their exact wording
 * through RaisedMessage, which gives the text of what the call raised.
 */
#include "app/status/status_access.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "app/status/status_options.h"
#include "tests/support/raised_message.h"

namespace {

using test_support::RaisedMessage;

// Base64-encodes the whole user:password text after "Basic ", so a row can put the token on either
// side of the colon and show that only the password side admits.
QByteArray Basic(const QByteArray& credentials) {
    return "Basic " + credentials.toBase64();
}

// Anything in the header that is not the token is a wrong token; only a request without the
// header has none.
TEST(StatusAccess, ATokenIsTakenAsBearerOrAsTheBasicPasswordOnly) {
    using enum app::TStatusAccess::TVerdict;
    // Scheme names are matched without regard to case and spaces around the token are tolerated,
    // but a token one character short or long, a scheme glued to the token, a bare token, a token
    // given as the Basic user, text that is not base64 and any other scheme are all WrongToken.
    const app::TStatusAccess access("s3cret-token");
    const std::pair<QByteArray, app::TStatusAccess::TVerdict> cases[] = {
        {"Bearer s3cret-token", Admitted},
        {"bearer  s3cret-token ", Admitted},
        {Basic("manager:s3cret-token"), Admitted},
        {Basic(":s3cret-token"), Admitted},
        {"basic " + QByteArray("x:s3cret-token").toBase64(), Admitted},
        {"", NoToken},
        {"Bearer", WrongToken},
        {"Bearer s3cret-toke", WrongToken},
        {"Bearer s3cret-token2", WrongToken},
        {"Bearers3cret-token", WrongToken},
        {"s3cret-token", WrongToken},
        {Basic("s3cret-token:x"), WrongToken},
        {Basic("s3cret-token"), WrongToken},
        {"Basic !!not-base64!!", WrongToken},
        {"Digest username=\"x\", response=\"s3cret-token\"", WrongToken},
    };
    for (const auto& [authorization, verdict] : cases) {
        EXPECT_EQ(access.Check(authorization), verdict) << authorization.toStdString();
    }
    EXPECT_TRUE(access.RequiresToken());
    // Built without a token, the access admits every request, with or without a header.
    EXPECT_EQ(app::TStatusAccess().Check(""), Admitted);
    EXPECT_EQ(app::TStatusAccess().Check("Bearer anything"), Admitted);
}

TEST(StatusAccess, OnlyANameOfThisMachineIsALoopbackHost) {
    const std::pair<QByteArray, bool> cases[] = {
        {"", true},
        {"localhost", true},
        {"LocalHost:8026", true},
        {"127.0.0.1:8026", true},
        {"127.3.4.5", true},
        {"[::1]:8026", true},
        {"[::1]", true},
        {"evil.example:8026", false},
        {"localhost.evil.example", false},
        {"10.0.0.2:8026", false},
        {"[::1", false},
        {"127.0.0.1.evil.example", false},
    };
    for (const auto& [host, loopback] : cases) {
        EXPECT_EQ(app::NamesLoopback(host), loopback) << host.toStdString();
    }
}

TEST(StatusOptions, AnAddressIsAnIPAddressAndAPortOrOff) {
    const struct {
        const char* text;
        const char* address;  // as Text() gives it; nullptr for off
        bool loopback;
    } cases[] = {
        {"127.0.0.1:8026", "127.0.0.1:8026", true},
        {"localhost:9000", "127.0.0.1:9000", true},
        {"[::1]:8026", "[::1]:8026", true},
        {"0.0.0.0:8026", "0.0.0.0:8026", false},
        {"[::]:80", "[::]:80", false},
        {"10.0.0.5:0", "10.0.0.5:0", false},
        {"off", nullptr, false},
    };
    for (const auto& c : cases) {
        const std::optional<app::TStatusAddress> address =
            app::ParseStatusAddress(QString::fromUtf8(c.text));
        // ASSERT ends the test before address-> would be used on an empty optional.
        ASSERT_EQ(address.has_value(), c.address != nullptr) << c.text;
        if (address) {
            EXPECT_EQ(address->Text().toStdString(), c.address);
            EXPECT_EQ(address->Loopback(), c.loopback) << c.text;
        }
    }
    // Each message starts with the quoted input; "Off" is refused like any other text without a
    // colon.
    const std::pair<const char*, const char*> refused[] = {
        {"8026", "not ADDRESS:PORT or off"},
        {"127.0.0.1", "not ADDRESS:PORT or off"},
        {"127.0.0.1:80000", "not a port number (0 to 65535)"},
        {"127.0.0.1:", "not a port number (0 to 65535)"},
        {"printer.local:8026", "not an IP address (an IPv6 address goes in brackets)"},
        {"::1:8026", "not an IP address (an IPv6 address goes in brackets)"},
        {"[127.0.0.1]:8026", "not an IP address (an IPv6 address goes in brackets)"},
        {"Off", "not ADDRESS:PORT or off"},
    };
    for (const auto& [text, why] : refused) {
        EXPECT_EQ(RaisedMessage([&] { app::ParseStatusAddress(QString::fromUtf8(text)); }),
                  std::string("invalid status address '") + text + "': " + why);
    }
}

// The token is the first line with spaces and the CR trimmed; 4000 characters are still accepted.
TEST(StatusOptions, TheTokenIsTheFirstLineOfItsFile) {
    QTemporaryDir directory;
    const auto write = [&](const char* name, const QByteArray& text) {
        QFile file(QDir(directory.path()).filePath(QString::fromUtf8(name)));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text);
        return file.fileName();
    };
    EXPECT_EQ(app::ReadStatusToken(write("token", "  0123456789abcdef \r\nsecond line\n")),
              "0123456789abcdef");
    EXPECT_EQ(app::ReadStatusToken(write("long", QByteArray(4000, 't') + '\n')),
              QByteArray(4000, 't'));
    // A token that can be guessed protects nothing: the page does not start with it.
    const std::pair<const char*, QByteArray> refused[] = {
        {"empty", "\n\n"},
        {"short", "0123456789abcde\n"},
        {"one", "x"},
    };
    for (const auto& [name, text] : refused) {
        const QString path = write(name, text);
        // The count in the message is of the trimmed text: "\n\n" gives 0, "0123456789abcde\n"
        // gives 15 and "x" gives 1, the only case with the singular "character".
        const int length = int(text.trimmed().size());
        EXPECT_EQ(RaisedMessage([&] { app::ReadStatusToken(path); }),
                  path.toStdString() + ": the status page's token has " + std::to_string(length) +
                      (length == 1 ? " character" : " characters") +
                      "; it needs at least 16 that cannot be guessed, e.g. "
                      "head -c 24 /dev/urandom | base64 > " +
                      path.toStdString())
            << name;
    }
    // Only the start of the message is checked: rfind at position 0 is a prefix test, and whatever
    // follows the colon is left open.
    const QString missing = QDir(directory.path()).filePath(QStringLiteral("missing"));
    EXPECT_EQ(RaisedMessage([&] {
                  app::ReadStatusToken(missing);
              }).rfind(missing.toStdString() + ": cannot read the status page's token: ", 0),
              0u);
}

}  // namespace
