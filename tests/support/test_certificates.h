#pragma once

#include <openssl/types.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include "tests/support/protocol_bytes.h"

namespace test_support {

// A certificate and its private key, as PEM files.
struct CertificateFiles {
    std::string certificate;
    std::string key;
};

// What a test certificate is issued for, and when it is valid, counted from now.
struct CertificateRequest {
    std::string commonName;
    // subjectAltName entries, e.g. "IP:127.0.0.1, DNS:localhost"; none when empty.
    std::string altNames;
    std::chrono::seconds validFrom{-3600};
    std::chrono::seconds validUntil{24 * 3600};
};

// Certificates made in the test itself, for what the harness's fixed ones cannot show (expired,
// not yet valid, another authority, a server's self-signed one). An authority writes its own
// certificate and those it issues into the directory given, with small elliptic-curve keys.
class TestAuthority {
public:
    TestAuthority(std::filesystem::path directory, const std::string& name);
    ~TestAuthority();

    TestAuthority(const TestAuthority&) = delete;
    TestAuthority& operator=(const TestAuthority&) = delete;

    // The authority's own certificate file.
    const std::string& CertificateFile() const { return FCertificateFile; }
    // A certificate the authority signs, written as fileName.pem and fileName.key.
    CertificateFiles Issue(const CertificateRequest& request, const std::string& fileName) const;

    // A certificate signed with its own key, as a server makes for itself.
    static CertificateFiles SelfSigned(const std::filesystem::path& directory,
                                       const CertificateRequest& request,
                                       const std::string& fileName);

private:
    struct KeyFree {
        void operator()(EVP_PKEY* key) const noexcept;
    };
    struct CertificateFree {
        void operator()(X509* certificate) const noexcept;
    };

    std::filesystem::path FDirectory;
    std::unique_ptr<EVP_PKEY, KeyFree> FKey;
    std::unique_ptr<X509, CertificateFree> FCertificate;
    std::string FCertificateFile;
};

// The SHA-256 of a PEM certificate file's DER encoding.
Bytes CertificateDigest(const std::string& certificateFile);

}  // namespace test_support
