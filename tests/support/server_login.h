#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <span>
#include <string>

#include "mysql_client/digests.h"
#include "mysql_client/login_crypto.h"
#include "mysql_client/mysql_errors.h"
#include "mysql_client/packet_reader.h"
#include "mysql_client/protocol_flags.h"
#include "tests/support/fake_server.h"
#include "tests/support/message_cases.h"
#include "tests/support/protocol_bytes.h"

// The server's side of a login, for the scripts of the login tests.
namespace test_support {

// CLIENT_PLUGIN_AUTH among a greeting's upper capabilities.
constexpr std::uint16_t PluginAuthCapability = 0x0008;

// A greeting that names the server's default plugin.
inline GreetingFields GreetingFor(const char* plugin) {
    GreetingFields fields;
    fields.upperCapabilities = PluginAuthCapability;
    fields.authPlugin = plugin;
    return fields;
}

// An auth switch request into the plugin with its data.
inline Bytes SwitchTo(const char* plugin, const Bytes& data) {
    return Concat({{0xFE}, Nul(plugin), data});
}

// What a server reads from a 4.1 handshake response.
struct LoginResponse {
    std::uint32_t flags = 0;
    Bytes auth;
    std::string plugin;
};

inline LoginResponse ReadLoginResponse(const Bytes& payload) {
    mysql_client::PacketReader reader(payload);
    LoginResponse response;
    response.flags = std::uint32_t(reader.ReadInt32());
    reader.Skip(4 + 1 + 23);
    reader.ReadString();  // user
    const std::span<const std::uint8_t> auth = reader.ReadBytes(reader.ReadByte());
    response.auth.assign(auth.begin(), auth.end());
    reader.ReadString();  // database
    if (response.flags & mysql_client::CLIENT_PLUGIN_AUTH) {
        response.plugin = reader.ReadString();
    }
    return response;
}

// The hash a server keeps of a mysql_native_password account's password.
inline Bytes NativeProofKey(const std::string& password) {
    const mysql_client::Sha1Digest stage1 = mysql_client::Sha1({mysql_client::AsBytes(password)});
    const mysql_client::Sha1Digest stage2 = mysql_client::Sha1({stage1});
    return Bytes(stage2.begin(), stage2.end());
}

// The info of a final OK that proves the server's certificate: 01 and the hex of
// SHA-256(the password's hash, the scramble, the certificate's SHA-256).
inline std::string CertificateProof(const Bytes& hash, const Bytes& scramble,
                                    const Bytes& certificate, bool upperCase = false) {
    const mysql_client::Sha256Digest digest = mysql_client::Sha256({hash, scramble, certificate});
    const char* digits = upperCase ? "0123456789ABCDEF" : "0123456789abcdef";
    std::string text = "\x01";
    for (const std::uint8_t b : digest) {
        text += digits[b >> 4];
        text += digits[b & 15];
    }
    return text;
}

// What the client raises as it closes the connection to a server whose own certificate nobody
// verified, for the reason given.
inline message_cases::Outcome UnprovenServer(const std::string& reason) {
    return {
        mysql_client::CR_SSL_CONNECTION_ERROR,
        "SSL connection error\r\nThe server's certificate could not be verified, and " + reason};
}

// ... because the server gave no proof, or one that does not hold.
inline message_cases::Outcome NoProof() {
    return UnprovenServer(
        "the server did not prove that it knows the password: give the file of the "
        "certificate's authority (--tls-ca)");
}

inline message_cases::Outcome WrongProof() {
    return UnprovenServer(
        "the server's proof that it knows the password is wrong: the connection may have been "
        "intercepted");
}

// ... before the login gave anything away, as it cannot make the server prove itself: how is
// "without a password" or "with PLUGIN".
inline message_cases::Outcome LoginCannotProve(const std::string& how) {
    return UnprovenServer("a login " + how +
                          " cannot make the server prove itself: give the file of the "
                          "certificate's authority (--tls-ca)");
}

// A login from the server's side: every packet sent or read continues the sequence.
class ServerLogin {
public:
    explicit ServerLogin(FakeConnection& connection) : FConnection(connection) {}

    void SendGreeting(const GreetingFields& fields) {
        FConnection.SendPacket(0, Greeting(fields));
        FSequence = 1;
    }

    LoginResponse Greet(const GreetingFields& fields) {
        SendGreeting(fields);
        return ReadLoginResponse(Receive());
    }

    void Send(const Bytes& payload) { FConnection.SendPacket(FSequence++, payload); }

    Bytes Receive() {
        Bytes payload = FConnection.ReceivePacket();
        EXPECT_FALSE(FConnection.Closed())
            << "the client closed instead of sending packet " << int(FSequence);
        EXPECT_EQ(FConnection.LastSequence(), FSequence);
        ++FSequence;
        return payload;
    }

    void Ok(const std::string& info = {}) { Send(OkPacket({.info = info})); }

    // The client has given up: at most the quit command follows, nothing of the password.
    void ExpectNothingMore() {
        EXPECT_TRUE(FConnection.OnlyQuitFollows()) << "the client went on after its error";
    }

private:
    FakeConnection& FConnection;
    std::uint8_t FSequence = 0;
};

}  // namespace test_support
