#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// The SHA-256 of a server's TLS certificate (its DER encoding).
using TCertificateFingerprint = std::array<std::uint8_t, 32>;

// The certificates of servers that proved nothing else about themselves, taken on trust at the
// first login that needed them and held to afterwards, as the programs keep them (a file of
// known servers). A login hands the password to such a server only when the certificate it shows
// is the one recorded.
class TCertificatePins {
public:
    virtual ~TCertificatePins() = default;

    // The fingerprint recorded for the server; none when there is none. Raises
    // platform::Exception when the record cannot be read.
    virtual std::optional<TCertificateFingerprint> Recorded(std::string_view host, int port) = 0;
    // Records the server's first certificate, before anything of the password goes to it;
    // raises platform::Exception when the record cannot be kept.
    virtual void Record(std::string_view host, int port,
                        const TCertificateFingerprint& fingerprint) = 0;
    // What the user does to accept the certificate shown instead of the one recorded, once
    // checked on the server, for the error that refuses it.
    virtual std::string HowToAccept(std::string_view host, int port,
                                    const TCertificateFingerprint& shown) const = 0;
};

// The fingerprint as "openssl x509 -noout -fingerprint -sha256" prints it: upper-case hex
// pairs joined by colons.
std::string FingerprintText(const TCertificateFingerprint& fingerprint);

// Reads that form back, with or without the colons, in either case; none for other text.
std::optional<TCertificateFingerprint> ParseFingerprint(std::string_view text);

}  // namespace platform
