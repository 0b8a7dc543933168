#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "tests/support/fake_server.h"
#include "tests/support/protocol_bytes.h"

// What a scripted server needs to check a login's cryptography, done with OpenSSL's standard
// calls rather than the client's own code.
namespace test_support {

// An RSA key pair made for the test, standing in for a server's: the public half in PEM for the
// client, the private half to decrypt what the client sent as a server does (OAEP with SHA-1 and
// MGF1 with SHA-1).
class RsaKeyPair {
public:
    explicit RsaKeyPair(int bits = 2048);
    ~RsaKeyPair();

    RsaKeyPair(const RsaKeyPair&) = delete;
    RsaKeyPair& operator=(const RsaKeyPair&) = delete;

    const std::string& PublicPem() const { return FPublicPem; }
    // The plaintext, or nothing when the cipher text does not decrypt with this key.
    std::optional<Bytes> Decrypt(const Bytes& cipher) const;

private:
    struct Key;
    std::unique_ptr<Key> FKey;
    std::string FPublicPem;
};

// What a client did at a MySQL 8 server that wanted its password itself.
struct FullAuthentication {
    // It asked for the server's key.
    bool keyRequested = false;
    // What its password decrypted to (the password and its NUL xor'ed with the greeting's
    // scramble); nothing when it gave up, or sent what does not decrypt.
    std::optional<Bytes> password;
};

// Plays such a server up to the login's OK: a greeting naming caching_sha2_password, the answer
// that asks for the password itself, the key when the client asks for it. A client that gives up
// instead is waited for until it closes.
FullAuthentication PlayFullAuthentication(FakeConnection& peer, const RsaKeyPair& key);

// Whether the standard Ed25519 verification accepts the signature of message under publicKey.
bool Ed25519Verifies(const Bytes& publicKey, const Bytes& signature, const Bytes& message);

// The Ed25519 public key a parsec server stores for the password: of the seed
// PBKDF2-HMAC-SHA512(password, salt, 1024 << factor rounds, 32 bytes).
Bytes ParsecPublicKey(std::string_view password, const Bytes& salt, int factor);

}  // namespace test_support
