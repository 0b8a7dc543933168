#include "tests/support/login_checks.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <stdexcept>

namespace test_support {

struct RsaKeyPair::Key {
    EVP_PKEY* pkey = nullptr;
    ~Key() { EVP_PKEY_free(pkey); }
};

RsaKeyPair::RsaKeyPair(int bits) : FKey(std::make_unique<Key>()) {
    FKey->pkey = EVP_RSA_gen(unsigned(bits));
    BIO* bio = BIO_new(BIO_s_mem());
    if (!FKey->pkey || !bio || PEM_write_bio_PUBKEY(bio, FKey->pkey) != 1) {
        BIO_free(bio);
        throw std::runtime_error("cannot make a test RSA key");
    }
    char* data = nullptr;
    const long length = BIO_get_mem_data(bio, &data);
    FPublicPem.assign(data, std::size_t(length));
    BIO_free(bio);
}

RsaKeyPair::~RsaKeyPair() = default;

std::optional<Bytes> RsaKeyPair::Decrypt(const Bytes& cipher) const {
    EVP_PKEY_CTX* context = EVP_PKEY_CTX_new(FKey->pkey, nullptr);
    Bytes plain(std::size_t(EVP_PKEY_get_size(FKey->pkey)));
    std::size_t length = plain.size();
    const bool decrypted =
        context && EVP_PKEY_decrypt_init(context) == 1 &&
        EVP_PKEY_CTX_set_rsa_padding(context, RSA_PKCS1_OAEP_PADDING) == 1 &&
        EVP_PKEY_CTX_set_rsa_oaep_md(context, EVP_sha1()) == 1 &&
        EVP_PKEY_CTX_set_rsa_mgf1_md(context, EVP_sha1()) == 1 &&
        EVP_PKEY_decrypt(context, plain.data(), &length, cipher.data(), cipher.size()) == 1;
    EVP_PKEY_CTX_free(context);
    ERR_clear_error();
    if (!decrypted) {
        return std::nullopt;
    }
    plain.resize(length);
    return plain;
}

FullAuthentication PlayFullAuthentication(FakeConnection& peer, const RsaKeyPair& key) {
    GreetingFields fields;
    fields.upperCapabilities = 0x0008;  // the plugin named
    fields.authPlugin = "caching_sha2_password";
    peer.SendPacket(0, Greeting(fields));
    peer.ReceivePacket();
    peer.SendPacket(2, {0x01, 0x04});
    FullAuthentication seen;
    Bytes answer = peer.ReceivePacket();
    if (peer.Closed() || peer.LastSequence() != 3) {
        peer.OnlyQuitFollows();
        return seen;
    }
    seen.keyRequested = answer == Bytes{0x02};
    if (seen.keyRequested) {
        peer.SendPacket(4, Concat({{0x01}, ToBytes(key.PublicPem())}));
        answer = peer.ReceivePacket();
    }
    seen.password = key.Decrypt(answer);
    const std::uint8_t sequence = std::uint8_t(peer.LastSequence() + 1);
    peer.SendPacket(sequence,
                    seen.password ? OkPacket() : ErrorPacket(1045, "#28000Access denied"));
    return seen;
}

bool Ed25519Verifies(const Bytes& publicKey, const Bytes& signature, const Bytes& message) {
    EVP_PKEY* key =
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, publicKey.data(), publicKey.size());
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    const bool verified = key && context &&
                          EVP_DigestVerifyInit(context, nullptr, nullptr, nullptr, key) == 1 &&
                          EVP_DigestVerify(context, signature.data(), signature.size(),
                                           message.data(), message.size()) == 1;
    EVP_MD_CTX_free(context);
    EVP_PKEY_free(key);
    ERR_clear_error();
    return verified;
}

Bytes ParsecPublicKey(std::string_view password, const Bytes& salt, int factor) {
    Bytes seed(32);
    Bytes publicKey(32);
    std::size_t length = publicKey.size();
    EVP_PKEY* key = nullptr;
    const bool derived =
        PKCS5_PBKDF2_HMAC(password.data(), int(password.size()), salt.data(), int(salt.size()),
                          1024 << factor, EVP_sha512(), int(seed.size()), seed.data()) == 1 &&
        (key = EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed.data(), seed.size())) !=
            nullptr &&
        EVP_PKEY_get_raw_public_key(key, publicKey.data(), &length) == 1;
    EVP_PKEY_free(key);
    if (!derived) {
        throw std::runtime_error("cannot derive a parsec public key");
    }
    return publicKey;
}

}  // namespace test_support
