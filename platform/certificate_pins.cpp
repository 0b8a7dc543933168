#include "platform/certificate_pins.h"

#include "platform/text.h"

namespace platform {

std::string FingerprintText(const TCertificateFingerprint& fingerprint) {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string text;
    text.reserve(3 * fingerprint.size());
    for (const std::uint8_t b : fingerprint) {
        if (!text.empty()) {
            text += ':';
        }
        text += digits[b >> 4];
        text += digits[b & 15];
    }
    return text;
}

std::optional<TCertificateFingerprint> ParseFingerprint(std::string_view text) {
    TCertificateFingerprint fingerprint;
    std::size_t at = 0;
    for (std::uint8_t& b : fingerprint) {
        if (at > 0 && at < text.size() && text[at] == ':') {
            ++at;
        }
        if (at + 2 > text.size()) {
            return std::nullopt;
        }
        const int high = HexDigitValue(text[at]);
        const int low = HexDigitValue(text[at + 1]);
        if (high < 0 || low < 0) {
            return std::nullopt;
        }
        b = std::uint8_t(high << 4 | low);
        at += 2;
    }
    if (at != text.size()) {
        return std::nullopt;
    }
    return fingerprint;
}

}  // namespace platform
