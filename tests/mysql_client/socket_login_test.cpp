/*
 * Tests that a client logging in over a Unix socket file sends the password itself only when the
 * user listening on the socket is taken for the database's account. This covers both the full
 * caching_sha2_password exchange and mysql_clear_password. SocketServer binds a socket in a
 * temporary directory and plays one scripted connection on its own thread. LogIn gives a session a
 * TCRVioUnix whose check accepts the listener only when the case allows it, and returns any
 * handshake error as an Outcome. Each script stores the packet that would carry the password, for
 * the test to read once the server thread is joined.
 */
#include <gtest/gtest.h>
#include <poll.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "mysql_client/mysql_errors.h"
#include "mysql_client/mysql_session.h"
#include "mysql_client/vio_unix.h"
#include "tests/support/fake_server.h"
#include "tests/support/message_cases.h"
#include "tests/support/protocol_bytes.h"
#include "tests/support/server_login.h"
#include "tests/support/temp_file.h"

// A server reached through its socket file proves who it is when the process listening on it
// runs as root or as the database's own account, as the kernel tells; a socket anyone could have
// put there does not, and gets the password itself no more than an unproven TLS server does.

namespace {

using namespace mysql_client;
using test_support::Bytes;
using test_support::Concat;
using test_support::FakeConnection;
using test_support::Nul;
using test_support::message_cases::Outcome;

const std::string Password = "secret";

// Exact matches only: uid 0 is accepted, and the mysql account's uid is checked only where that
// account exists, with the next uid up refused.
TEST(DatabaseAccount, RootAndTheDatabasesOwnAccountOnly) {
    EXPECT_TRUE(IsDatabaseAccount(0));
    EXPECT_FALSE(IsDatabaseAccount(65534)) << "nobody";
    if (const passwd* mysql = getpwnam("mysql")) {
        EXPECT_TRUE(IsDatabaseAccount(mysql->pw_uid));
        EXPECT_FALSE(IsDatabaseAccount(mysql->pw_uid + 1));
    }
}

// A scripted server on a socket file of its own, one connection.
class SocketServer {
public:
    explicit SocketServer(std::function<void(FakeConnection&)> script)
        : FPath((FDirectory.Path() / "mysqld.sock").string()) {
        FListener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // Copying at most size - 1 bytes into the zeroed address keeps sun_path NUL-terminated,
        // even when the path is long.
        std::strncpy(address.sun_path, FPath.c_str(), sizeof address.sun_path - 1);
        bind(FListener, reinterpret_cast<sockaddr*>(&address), sizeof address);
        // Listening before the thread starts lets the client's connect queue even if the thread
        // has not yet reached accept.
        listen(FListener, 1);
        FThread = std::thread([this, script = std::move(script)] {
            pollfd entry{FListener, POLLIN, 0};
            // After ten seconds with no client, the thread returns without accepting, so the
            // destructor's join cannot hang.
            if (poll(&entry, 1, 10000) != 1) {
                return;
            }
            const int connection = accept(FListener, nullptr, nullptr);
            FakeConnection peer(connection);
            script(peer);
            close(connection);
        });
    }
    ~SocketServer() {
        // The thread is joined before the listener is closed, so it never polls a closed
        // descriptor.
        FThread.join();
        close(FListener);
    }

    const std::string& Path() const { return FPath; }

private:
    // Declared before FPath so it is built first: FPath's initializer reads FDirectory.Path().
    test_support::TempDirectory FDirectory;
    std::string FPath;
    int FListener = -1;
    std::thread FThread;
};

// Over the socket file: the listener's user taken for the database's own, or not.
Outcome LogIn(TMySqlSession& session, const std::string& path, bool databaseAccount,
              bool enableClearPassword) {
    auto vio = std::make_unique<TCRVioUnix>(
        path, [databaseAccount](uid_t uid) { return databaseAccount && uid == getuid(); });
    vio->SetTimeout(5);
    vio->Connect();
    EXPECT_EQ(vio->ListenerUser(), getuid()) << "the kernel's word on the listener";
    session.protocolType = MYSQL_PROTOCOL_SOCKET;
    session.SetEnableClearPassword(enableClearPassword);
    session.net.SetVio(std::move(vio));
    try {
        session.Handshake("app", Password, "shop", 0);
    } catch (const EMySqlException& e) {
        return {e.ErrorCode(), e.Message()};
    }
    return {};
}

TEST(SocketLogin, ThePasswordItselfGoesOnlyToTheDatabasesOwnAccount) {
    const std::string unproven =
        "which this client sends only to a server that has proven who it is, and the server "
        "behind the socket file runs neither as root nor as the database's account (mysql)";
    const struct {
        const char* name;
        const char* plugin;
        bool databaseAccount;
        std::string refusal;  // empty: the password goes
    } cases[] = {
        {"FullAuthenticationToTheDatabasesAccount", "caching_sha2_password", true, ""},
        {"ClearToTheDatabasesAccount", "mysql_clear_password", true, ""},
        {"FullAuthenticationToAnyoneElse", "caching_sha2_password", false,
         "The server asks caching_sha2_password for the password itself, " + unproven +
             "; or give the server's RSA public key (--server-public-key FILE)"},
        {"ClearToAnyoneElse", "mysql_clear_password", false,
         "The server asks for the password in clear (mysql_clear_password), " + unproven},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Shared by the test and the server thread's copy of the script; it stays nullopt when the
        // client closes instead of answering.
        auto received = std::make_shared<std::optional<Bytes>>();
        const std::string plugin = c.plugin;
        auto server = std::make_unique<SocketServer>([plugin, received](FakeConnection& peer) {
            test_support::ServerLogin login(peer);
            login.Greet(test_support::GreetingFor("mysql_native_password"));
            login.Send(test_support::SwitchTo(plugin.c_str(),
                                              Concat({test_support::Pattern(20, 0x61), {0}})));
            // caching_sha2_password needs one more exchange before the password: the client's
            // scramble answer is read and the two-byte request is sent.
            if (plugin == "caching_sha2_password") {
                login.Receive();
                login.Send({0x01, 0x04});
            }
            Bytes answer = peer.ReceivePacket();
            if (!peer.Closed()) {
                *received = answer;
                // The OK takes the sequence number after the client's last packet.
                peer.SendPacket(std::uint8_t(peer.LastSequence() + 1), test_support::OkPacket());
            }
        });
        TMySqlSession session;
        const Outcome outcome = LogIn(session, server->Path(), c.databaseAccount, true);
        // Closing the client's end first lets the script's pending read see the close. Resetting
        // the server then joins its thread before received is read.
        session.net.Close();
        server.reset();
        if (c.refusal.empty()) {
            EXPECT_EQ(outcome, Outcome{});
            // The password followed by its NUL byte, exactly as it would cross.
            EXPECT_EQ(*received, Nul(Password));
        } else {
            EXPECT_EQ(outcome, (Outcome{CR_AUTH_PLUGIN_ERR, c.refusal}));
            EXPECT_EQ(*received, std::nullopt);
        }
    }
}

}  // namespace
