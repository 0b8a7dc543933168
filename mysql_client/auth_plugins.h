#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "mysql_client/auth_messages.h"

namespace mysql_client {

// How the login reached the server, for what may cross and what errors advise.
enum class LoginTransport { PlainTcp, Tls, Socket };

// What a login plugin may do with the password, from the transport and the user's settings.
struct LoginContext {
    std::string_view password;
    LoginTransport transport = LoginTransport::PlainTcp;
    // The transport proved who the server is (TCRVio::ServerProven): the password may cross as
    // it is.
    bool serverProven = false;
    // The user allows mysql_clear_password (PAM and LDAP accounts) at all.
    bool enableClearPassword = false;
    // Over TLS to a server that proved nothing: lets the password itself go when the server's
    // certificate is the one pinned for it (recording it first when none is), else raises with
    // what changed. Empty where no pin can help.
    std::function<void()> admitPinnedCertificate;
    // Over plain TCP the server's RSA public key may be asked for (a key fetched that way can
    // be replaced on its way, so only when the user allows it).
    bool getServerPublicKey = false;
    // The file of the server's RSA public key (PEM) the user pinned; empty when none.
    std::string serverPublicKeyFile;
};

// The client side of one authentication plugin: its answers to the server's challenge and to
// the server's further packets, up to the final OK. Every plugin is a short sequence of steps;
// a packet where none is due is not the plugin's to answer.
class AuthPlugin {
public:
    virtual ~AuthPlugin() = default;

    virtual const char* Name() const = 0;
    // The first answer: to the greeting's scramble, or to the switch request's plugin data.
    virtual std::vector<std::uint8_t> Start(std::span<const std::uint8_t> challenge) = 0;
    // Whether the plugin waits for another packet of the server's before the OK.
    virtual bool ExpectsMoreData() const { return false; }
    // The answer to the data of the server's packet (AuthMoreData, marker removed); nothing
    // when the client only reads on. Called only while ExpectsMoreData.
    virtual std::optional<std::vector<std::uint8_t>> Continue(std::span<const std::uint8_t> data);
    // The 20-byte scramble this plugin answered, which the session keeps as the connection's.
    virtual std::optional<Scramble20> Scramble() const { return std::nullopt; }
    // Whether a server that logs the client in with this plugin can prove a certificate nobody
    // verified: it must know the password's hash, and the password must not have crossed.
    virtual bool ProvesCertificate() const { return false; }
    // The password hash that proof is made with, once the exchange is through.
    virtual std::vector<std::uint8_t> ProofKey() const { return {}; }
};

// The plugin of this name, or nothing when this client does not have it.
std::unique_ptr<AuthPlugin> CreateAuthPlugin(std::string_view name, const LoginContext& context);

// The names of the plugins CreateAuthPlugin knows, for messages.
const char* KnownAuthPlugins();

}  // namespace mysql_client
