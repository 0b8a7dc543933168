/*
 * Computes SHA-1 and SHA-256 through OpenSSL's EVP interface. Sha1 and Sha256 only pick the
 * algorithm. DigestOf runs Compute inside WipeStackAfter and turns a library failure into an
 * EMySqlException. Compute feeds the parts, in order, into one context that its deleter frees on
 * every return path.
 */
#include "mysql_client/digests.h"

#include <openssl/err.h>
#include <openssl/evp.h>

#include <memory>
#include <string>

#include "mysql_client/mysql_errors.h"
#include "mysql_client/stack_wipe.h"

namespace mysql_client {

namespace {

struct MdCtxFree {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

// Stops at the first OpenSSL call that fails; out must hold the algorithm's full digest size.
bool Compute(const EVP_MD* algorithm, std::initializer_list<std::span<const std::uint8_t>> parts,
             std::uint8_t* out) {
    const std::unique_ptr<EVP_MD_CTX, MdCtxFree> context(EVP_MD_CTX_new());
    if (!context || EVP_DigestInit_ex2(context.get(), algorithm, nullptr) != 1) {
        return false;
    }
    for (const auto part : parts) {
        if (EVP_DigestUpdate(context.get(), part.data(), part.size()) != 1) {
            return false;
        }
    }
    return EVP_DigestFinal_ex(context.get(), out, nullptr) == 1;
}

template <typename Digest>
Digest DigestOf(const EVP_MD* algorithm, const char* name,
                std::initializer_list<std::span<const std::uint8_t>> parts) {
    return WipeStackAfter([&] {
        Digest digest;
        if (!Compute(algorithm, parts, digest.data())) {
            // A failure of the library itself (out of memory, say): no input leads there.
            ERR_clear_error();
            throw EMySqlException(CR_AUTH_PLUGIN_ERR, std::string(name) + " failed");
        }
        return digest;
    });
}

}  // namespace

Sha1Digest Sha1(std::initializer_list<std::span<const std::uint8_t>> parts) {
    return DigestOf<Sha1Digest>(EVP_sha1(), "SHA-1", parts);
}

Sha256Digest Sha256(std::initializer_list<std::span<const std::uint8_t>> parts) {
    return DigestOf<Sha256Digest>(EVP_sha256(), "SHA-256", parts);
}

}  // namespace mysql_client
