#include "tests/support/test_certificates.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <stdexcept>
#include <vector>

namespace test_support {

namespace {

using Key = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using Certificate = std::unique_ptr<X509, decltype(&X509_free)>;

void Check(bool ok, const char* what) {
    if (!ok) {
        throw std::runtime_error(std::string("test certificate: ") + what);
    }
}

Key NewKey() {
    Key key(EVP_EC_gen("P-256"), EVP_PKEY_free);
    Check(key != nullptr, "key generation");
    return key;
}

void AddExtension(X509* certificate, X509* issuer, int nid, const std::string& value) {
    X509V3_CTX context;
    X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value.c_str());
    Check(extension != nullptr, "extension");
    X509_add_ext(certificate, extension, -1);
    X509_EXTENSION_free(extension);
}

// A certificate for key, signed by issuerKey as issuer (itself when issuer is null).
Certificate Make(const CertificateRequest& request, EVP_PKEY* key, X509* issuer,
                 EVP_PKEY* issuerKey, bool authority) {
    static long serial = 1;
    Certificate certificate(X509_new(), X509_free);
    X509* c = certificate.get();
    X509_set_version(c, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(c), serial++);
    X509_gmtime_adj(X509_getm_notBefore(c), long(request.validFrom.count()));
    X509_gmtime_adj(X509_getm_notAfter(c), long(request.validUntil.count()));
    X509_set_pubkey(c, key);
    X509_NAME_add_entry_by_txt(X509_get_subject_name(c), "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>(request.commonName.c_str()),
                               -1, -1, 0);
    X509_set_issuer_name(c, X509_get_subject_name(issuer ? issuer : c));
    X509* signer = issuer ? issuer : c;
    AddExtension(c, signer, NID_basic_constraints, authority ? "critical,CA:TRUE" : "CA:FALSE");
    if (authority) {
        AddExtension(c, signer, NID_key_usage, "critical,keyCertSign,cRLSign");
    }
    if (!request.altNames.empty()) {
        AddExtension(c, signer, NID_subject_alt_name, request.altNames);
    }
    Check(X509_sign(c, issuerKey, EVP_sha256()) > 0, "signing");
    return certificate;
}

template <typename Write>
void WriteFile(const std::string& path, Write write) {
    FILE* file = std::fopen(path.c_str(), "w");
    Check(file != nullptr, "file");
    const bool written = write(file) == 1;
    std::fclose(file);
    Check(written, "writing PEM");
}

CertificateFiles Write(const std::filesystem::path& directory, const std::string& fileName,
                       X509* certificate, EVP_PKEY* key) {
    CertificateFiles files{(directory / (fileName + ".pem")).string(),
                           (directory / (fileName + ".key")).string()};
    WriteFile(files.certificate, [&](FILE* f) { return PEM_write_X509(f, certificate); });
    WriteFile(files.key, [&](FILE* f) {
        return PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr);
    });
    return files;
}

}  // namespace

void TestAuthority::KeyFree::operator()(EVP_PKEY* key) const noexcept {
    EVP_PKEY_free(key);
}

void TestAuthority::CertificateFree::operator()(X509* certificate) const noexcept {
    X509_free(certificate);
}

TestAuthority::TestAuthority(std::filesystem::path directory, const std::string& name)
    : FDirectory(std::move(directory)) {
    Key key = NewKey();
    Certificate certificate =
        Make({name, {}, std::chrono::seconds(-3600), std::chrono::seconds(30 * 24 * 3600)},
             key.get(), nullptr, key.get(), true);
    FCertificateFile = Write(FDirectory, name, certificate.get(), key.get()).certificate;
    FKey.reset(key.release());
    FCertificate.reset(certificate.release());
}

TestAuthority::~TestAuthority() = default;

CertificateFiles TestAuthority::Issue(const CertificateRequest& request,
                                      const std::string& fileName) const {
    Key key = NewKey();
    Certificate certificate = Make(request, key.get(), FCertificate.get(), FKey.get(), false);
    return Write(FDirectory, fileName, certificate.get(), key.get());
}

CertificateFiles TestAuthority::SelfSigned(const std::filesystem::path& directory,
                                           const CertificateRequest& request,
                                           const std::string& fileName) {
    Key key = NewKey();
    Certificate certificate = Make(request, key.get(), nullptr, key.get(), false);
    return Write(directory, fileName, certificate.get(), key.get());
}

Bytes CertificateDigest(const std::string& certificateFile) {
    FILE* file = std::fopen(certificateFile.c_str(), "r");
    Check(file != nullptr, "reading the certificate");
    Certificate certificate(PEM_read_X509(file, nullptr, nullptr, nullptr), X509_free);
    std::fclose(file);
    Check(certificate != nullptr, "parsing the certificate");
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned length = 0;
    Check(X509_digest(certificate.get(), EVP_sha256(), digest, &length) == 1, "digest");
    return Bytes(digest, digest + length);
}

}  // namespace test_support
