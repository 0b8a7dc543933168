/*
 * Builds the client's answers for each login plugin the server may name. CreateAuthPlugin maps the
 * name to a class; the session calls Start with the challenge, then Continue for each packet while
 * ExpectsMoreData is true. caching_sha2_password and sha256_password share a PasswordTransfer,
 * which decides how the password may leave, or throws with advice when it may not. Every plugin
 * holds a reference to the LoginContext, so the context must outlive the plugin. Digests and
 * signatures made from the password sit in local arrays that TWipeAtExit wipes once the returned
 * vector has been built from them.
 */
#include "mysql_client/auth_plugins.h"

#include <fstream>

#include "mysql_client/digests.h"
#include "mysql_client/mysql_errors.h"
#include "mysql_client/stack_wipe.h"
#include "platform/format.h"
#include "platform/secret.h"

namespace mysql_client {

namespace {

// More than any RSA public key in PEM: a file this large is not one.
constexpr std::size_t MaxKeyFileSize = 64 * 1024;
// parsec's rounds are 1024 << factor; the server's own factors go up to 3.
constexpr int MaxParsecIterationFactor = 3;

// Reads into a buffer one byte larger than the limit, so a read that fills the extra byte means
// the file is too large. A file that did not open, or a read error (bad), also throws. A short
// read only sets eof and failbit, which is the normal case. Example: a 450-byte file gives gcount
// 450 and the buffer is cut to 450 bytes. An empty file returns an empty string, which
// RsaOaepEncrypt later rejects as not being a key.
std::string ReadKeyFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::string text(MaxKeyFileSize + 1, '\0');
    if (file) {
        file.read(text.data(), std::streamsize(text.size()));
    }
    if (!file.is_open() || file.bad() || std::size_t(file.gcount()) > MaxKeyFileSize) {
        throw EMySqlException(CR_AUTH_PLUGIN_ERR,
                              "Cannot read the server's public key file '" + path + "'");
    }
    text.resize(std::size_t(file.gcount()));
    return text;
}

// Why the password itself may not go to the server on this transport, and what would let it.
std::string UnprovenServerAdvice(LoginTransport transport) {
    switch (transport) {
        case LoginTransport::Tls:
            return "no authority vouches for the server's certificate: give the file of the "
                   "certificate's authority (--tls-ca)";
        case LoginTransport::Socket:
            return "the server behind the socket file runs neither as root nor as the "
                   "database's account (mysql)";
        // PlainTcp leaves the switch and shares the final return, and so would any value outside
        // the three listed.
        case LoginTransport::PlainTcp:
            break;
    }
    return "the connection is not even encrypted: connect over TLS with a certificate the "
           "authorities of --tls-ca vouch for (or one the system's authorities issued for the "
           "server's name), or through the server's socket file (--socket)";
}

// How caching_sha2_password's full authentication and sha256_password hand the password over:
// as it is to a server that proved who it is; else encrypted with the server's RSA public key
// the user pinned in a file; else, inside TLS, as it is to the certificate pinned for the
// server; else, over plain TCP, encrypted with the key the user allowed the client to fetch.
// Without any of these nothing is sent and the error says how to go on.
class PasswordTransfer {
public:
    // plugin only names the plugin in error messages; keyRequest is the single byte sent to ask
    // the server for its key.
    PasswordTransfer(const LoginContext& context, const char* plugin, std::uint8_t keyRequest)
        : FContext(context), FPlugin(plugin), FKeyRequest(keyRequest) {}

    // The password, or the request for the key.
    std::vector<std::uint8_t> Begin(const Scramble20& nonce) {
        // The nonce is kept because Encrypt may run later, in AnswerKey, and XORs the password
        // with this same nonce.
        FNonce = nonce;
        if (FContext.serverProven) {
            return EncodeClearPassword(FContext.password);
        }
        if (!FContext.serverPublicKeyFile.empty()) {
            const std::string& path = FContext.serverPublicKeyFile;
            return Encrypt(ReadKeyFile(path), "the public key file '" + path + "'");
        }
        // Per LoginContext, the callback raises when the server's certificate is not the pinned
        // one, so the clear password goes only when it returns.
        if (FContext.admitPinnedCertificate) {
            FContext.admitPinnedCertificate();
            return EncodeClearPassword(FContext.password);
        }
        // A pinned key file was already preferred above. Fetching is only for plain TCP and only
        // when the user allows it. The one-byte request sets FAwaitingKey, so ExpectsMoreData
        // stays true until the key arrives.
        if (FContext.transport == LoginTransport::PlainTcp && FContext.getServerPublicKey) {
            FAwaitingKey = true;
            return {FKeyRequest};
        }
        // Plain TCP without permission to fetch; TLS and socket logins fall through to the next
        // error, which explains why the server is unproven.
        if (FContext.transport == LoginTransport::PlainTcp) {
            throw EMySqlException(
                CR_AUTH_PLUGIN_ERR,
                platform::Format("The server asks %s for the password itself, which this client "
                                 "sends over plain TCP only encrypted with the server's RSA "
                                 "public key: allow fetching that key from the server "
                                 "(--get-server-public-key), give its file (--server-public-key "
                                 "FILE), or connect over TLS",
                                 FPlugin));
        }
        throw EMySqlException(
            CR_AUTH_PLUGIN_ERR,
            platform::Format("The server asks %s for the password itself, which this client sends "
                             "only to a server that has proven who it is, and %s; or give the "
                             "server's RSA public key (--server-public-key FILE)",
                             FPlugin, UnprovenServerAdvice(FContext.transport).c_str()));
    }

    bool AwaitingKey() const { return FAwaitingKey; }

    // The password encrypted with the key the server sent.
    std::vector<std::uint8_t> AnswerKey(std::span<const std::uint8_t> data) {
        // Cleared before encrypting, so the exchange ends after this answer even when Encrypt
        // throws.
        FAwaitingKey = false;
        return Encrypt(ParsePublicKey(data), "the key the server sent");
    }

private:
    // The password is XORed with the nonce, and the XORed buffer is wiped when the function
    // leaves, after RsaOaepEncrypt has produced the ciphertext. keyName appears in the errors
    // about a bad key or an overlong password.
    std::vector<std::uint8_t> Encrypt(std::string_view pem, const std::string& keyName) const {
        std::vector<std::uint8_t> xored = EncodeXoredPassword(FContext.password, FNonce);
        const platform::TWipeAtExit wipe(xored);
        return RsaOaepEncrypt(pem, xored, keyName);
    }

    const LoginContext& FContext;
    const char* FPlugin;
    std::uint8_t FKeyRequest;
    // All zero until Begin stores the server's nonce.
    Scramble20 FNonce{};
    bool FAwaitingKey = false;
};

class NativePassword final : public AuthPlugin {
public:
    explicit NativePassword(const LoginContext& context) : FContext(context) {}

    const char* Name() const override { return NativePasswordPlugin; }

    // The scramble is parsed and kept even for an empty password, because Scramble() reports it to
    // the session; an empty password is answered with an empty reply.
    std::vector<std::uint8_t> Start(std::span<const std::uint8_t> challenge) override {
        FScramble = ParseScrambleChallenge(Name(), challenge);
        if (FContext.password.empty()) {
            return {};
        }
        Sha1Digest reply = ComputeScramble41(FContext.password, FScramble.data());
        const platform::TWipeAtExit wipe(reply);
        return {reply.begin(), reply.end()};
    }

    std::optional<Scramble20> Scramble() const override { return FScramble; }

    bool ProvesCertificate() const override { return true; }

    // Double SHA-1 of the password. stage1 is wiped, and stage2 is wiped only after the returned
    // vector has been copied from it; the caller owns that copy.
    std::vector<std::uint8_t> ProofKey() const override {
        Sha1Digest stage1 = Sha1({AsBytes(FContext.password)});
        const platform::TWipeAtExit wipe(stage1);
        Sha1Digest stage2 = Sha1({stage1});
        const platform::TWipeAtExit wipeStage2(stage2);
        return {stage2.begin(), stage2.end()};
    }

private:
    const LoginContext& FContext;
    Scramble20 FScramble{};
};

class CachingSha2Password final : public AuthPlugin {
public:
    explicit CachingSha2Password(const LoginContext& context)
        : FContext(context), FTransfer(context, CachingSha2Plugin, CachingSha2KeyRequest) {}

    const char* Name() const override { return CachingSha2Plugin; }

    // FAwaitingResult is set even for an empty password, so ExpectsMoreData stays true until
    // Continue has read the fast-auth result packet.
    std::vector<std::uint8_t> Start(std::span<const std::uint8_t> challenge) override {
        FScramble = ParseScrambleChallenge(Name(), challenge);
        FAwaitingResult = true;
        if (FContext.password.empty()) {
            return {};
        }
        Sha256Digest reply = CachingSha2Scramble(FContext.password, FScramble);
        const platform::TWipeAtExit wipe(reply);
        return {reply.begin(), reply.end()};
    }

    bool ExpectsMoreData() const override { return FAwaitingResult || FTransfer.AwaitingKey(); }

    // A pending key request comes first, because that packet carries the key. Otherwise the packet
    // is the fast-auth result: Success needs no answer (nullopt), and any other result starts the
    // full transfer. That transfer may reply with the password, its encryption, or the key
    // request.
    std::optional<std::vector<std::uint8_t>> Continue(std::span<const std::uint8_t> data) override {
        if (FTransfer.AwaitingKey()) {
            return FTransfer.AnswerKey(data);
        }
        FAwaitingResult = false;
        if (ParseFastAuthResult(data) == FastAuthResult::Success) {
            return std::nullopt;
        }
        return FTransfer.Begin(FScramble);
    }

    std::optional<Scramble20> Scramble() const override { return FScramble; }

private:
    const LoginContext& FContext;
    PasswordTransfer FTransfer;
    Scramble20 FScramble{};
    bool FAwaitingResult = false;
};

class Sha256Password final : public AuthPlugin {
public:
    explicit Sha256Password(const LoginContext& context)
        : FContext(context), FTransfer(context, Sha256PasswordPlugin, Sha256KeyRequest) {}

    const char* Name() const override { return Sha256PasswordPlugin; }

    // This plugin has no fast path, so the transfer starts at once with the scramble as the XOR
    // nonce.
    std::vector<std::uint8_t> Start(std::span<const std::uint8_t> challenge) override {
        FScramble = ParseScrambleChallenge(Name(), challenge);
        if (FContext.password.empty()) {
            // The plugin's own word for no password, which reveals nothing.
            return {0};
        }
        return FTransfer.Begin(FScramble);
    }

    bool ExpectsMoreData() const override { return FTransfer.AwaitingKey(); }

    // Called only while the transfer awaits the key (ExpectsMoreData), so the data is the server's
    // public key.
    std::optional<std::vector<std::uint8_t>> Continue(std::span<const std::uint8_t> data) override {
        return FTransfer.AnswerKey(data);
    }

    std::optional<Scramble20> Scramble() const override { return FScramble; }

private:
    const LoginContext& FContext;
    PasswordTransfer FTransfer;
    Scramble20 FScramble{};
};

class Ed25519Password final : public AuthPlugin {
public:
    explicit Ed25519Password(const LoginContext& context) : FContext(context) {}

    const char* Name() const override { return Ed25519Plugin; }

    // Signs the 32-byte nonce with a key pair derived from the password. An empty password is not
    // special-cased and still yields a signature.
    std::vector<std::uint8_t> Start(std::span<const std::uint8_t> challenge) override {
        const Nonce32 nonce = ParseNonceChallenge(Name(), challenge);
        Ed25519Signature signature = SignWithPassword(FContext.password, nonce);
        const platform::TWipeAtExit wipe(signature);
        return {signature.begin(), signature.end()};
    }

    bool ProvesCertificate() const override { return true; }

    // The proof key is the public key of that password-derived pair.
    std::vector<std::uint8_t> ProofKey() const override {
        Ed25519PublicKey key = PasswordPublicKey(FContext.password);
        const platform::TWipeAtExit wipe(key);
        return {key.begin(), key.end()};
    }

private:
    const LoginContext& FContext;
};

class ParsecPassword final : public AuthPlugin {
public:
    explicit ParsecPassword(const LoginContext& context) : FContext(context) {}
    // The public key is what the server stores of the password: it would let a reader of this
    // memory try passwords offline.
    ~ParsecPassword() override { platform::WipeAll(FProofKey); }

    const char* Name() const override { return ParsecPlugin; }

    // An empty packet asks for the salt.
    std::vector<std::uint8_t> Start(std::span<const std::uint8_t> challenge) override {
        // The server's nonce is kept for the message signed in Continue, once the salt arrives.
        FServerNonce = ParseNonceChallenge(Name(), challenge);
        FAwaitingSalt = true;
        return {};
    }

    bool ExpectsMoreData() const override { return FAwaitingSalt; }

    // The flag is cleared first, so the exchange ends whatever the salt packet holds. The factor
    // is checked before any PBKDF2 work: factor 3 gives 1024 << 3 = 8192 rounds, while 4 (16384)
    // is refused.
    std::optional<std::vector<std::uint8_t>> Continue(std::span<const std::uint8_t> data) override {
        FAwaitingSalt = false;
        const ParsecSalt salt = ParseParsecSalt(data);
        if (salt.iterationFactor > MaxParsecIterationFactor) {
            // Each step doubles the client's work; a server asking for more may be stalling it.
            throw EMySqlException(
                CR_AUTH_PLUGIN_ERR,
                platform::Format("The server asks parsec for 1024 << %u rounds; at most 1024 << "
                                 "%d are taken",
                                 unsigned(salt.iterationFactor), MaxParsecIterationFactor));
        }
        // The seed, the key it gives and the signature leave copies in the frames that make the
        // reply: the stack is wiped after it, the nonce with them, so that nothing of a login
        // stays there.
        return WipeStackAfter([&] {
            // PBKDF2 over the password and salt, with 1024 << factor rounds.
            Ed25519Seed seed = ParsecSeed(FContext.password, salt.salt, salt.iterationFactor);
            const platform::TWipeAtExit wipe(seed);
            Nonce32 clientNonce;
            RandomBytes(clientNonce);
            // The signed message is the server's nonce followed by the client's fresh random
            // nonce, 2 * NonceLength bytes.
            std::array<std::uint8_t, 2 * NonceLength> message;
            std::copy(FServerNonce.begin(), FServerNonce.end(), message.begin());
            std::copy(clientNonce.begin(), clientNonce.end(), message.begin() + NonceLength);
            // What the server stores of the password, and proves a certificate with.
            const Ed25519PublicKey publicKey = SeedPublicKey(seed);
            // The proof key is the salt packet exactly as received, followed by the public key.
            // Each Continue replaces it, and the destructor wipes it.
            FProofKey.assign(data.begin(), data.end());
            FProofKey.insert(FProofKey.end(), publicKey.begin(), publicKey.end());
            // The reply carries the client nonce so the server can rebuild the signed message.
            return EncodeParsecReply(clientNonce, SignWithSeed(seed, message));
        });
    }

    bool ProvesCertificate() const override { return true; }

    std::vector<std::uint8_t> ProofKey() const override { return FProofKey; }

private:
    const LoginContext& FContext;
    Nonce32 FServerNonce{};
    bool FAwaitingSalt = false;
    std::vector<std::uint8_t> FProofKey;
};

class ClearPassword final : public AuthPlugin {
public:
    explicit ClearPassword(const LoginContext& context) : FContext(context) {}

    const char* Name() const override { return ClearPasswordPlugin; }

    // Two gates in order: first the user's permission, then a proven server. The challenge is not
    // used.
    std::vector<std::uint8_t> Start(std::span<const std::uint8_t>) override {
        if (!FContext.enableClearPassword) {
            throw EMySqlException(
                CR_AUTH_PLUGIN_ERR,
                "The server asks for the password in clear (mysql_clear_password, as PAM and "
                "LDAP accounts do), which this client sends only when allowed "
                "(--enable-cleartext-password) and only to a server that has proven who it is: "
                "over TLS with a certificate the authorities of --tls-ca vouch for (or one the "
                "system's authorities issued for the server's name), or through the server's "
                "own socket file");
        }
        if (!FContext.serverProven) {
            throw EMySqlException(
                CR_AUTH_PLUGIN_ERR,
                "The server asks for the password in clear (mysql_clear_password), which this "
                "client sends only to a server that has proven who it is, and " +
                    UnprovenServerAdvice(FContext.transport));
        }
        return EncodeClearPassword(FContext.password);
    }

private:
    const LoginContext& FContext;
};

}  // namespace

// The default for plugins with no later step: nothing to send, the client only reads on.
std::optional<std::vector<std::uint8_t>> AuthPlugin::Continue(std::span<const std::uint8_t>) {
    return std::nullopt;
}

// Exact name match; an unknown name returns nullptr, which the caller must handle.
std::unique_ptr<AuthPlugin> CreateAuthPlugin(std::string_view name, const LoginContext& context) {
    if (name == NativePasswordPlugin) {
        return std::make_unique<NativePassword>(context);
    }
    if (name == CachingSha2Plugin) {
        return std::make_unique<CachingSha2Password>(context);
    }
    if (name == Sha256PasswordPlugin) {
        return std::make_unique<Sha256Password>(context);
    }
    if (name == Ed25519Plugin) {
        return std::make_unique<Ed25519Password>(context);
    }
    if (name == ParsecPlugin) {
        return std::make_unique<ParsecPassword>(context);
    }
    if (name == ClearPasswordPlugin) {
        return std::make_unique<ClearPassword>(context);
    }
    return nullptr;
}

// This list must be kept in step with the names CreateAuthPlugin accepts.
const char* KnownAuthPlugins() {
    return "mysql_native_password, caching_sha2_password, sha256_password, client_ed25519, "
           "parsec and mysql_clear_password";
}

}  // namespace mysql_client
