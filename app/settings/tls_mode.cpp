/*
 * Maps the names that --tls and the file's tls setting take to TTlsMode values.
 */
#include "app/settings/tls_mode.h"

namespace app {

std::optional<TTlsMode> ParseTlsMode(std::string_view name) {
    static constexpr struct {
        std::string_view name;
        TTlsMode mode;
    } modes[] = {
        {"off", TTlsMode::Off},
        {"preferred", TTlsMode::Preferred},
        {"required", TTlsMode::Required},
        {"verify-ca", TTlsMode::VerifyCa},
        {"verify-identity", TTlsMode::VerifyIdentity},
    };
    // An exact, case-sensitive match: "Off" or "verify_ca" gives nullopt.
    for (const auto& mode : modes) {
        if (mode.name == name) {
            return mode.mode;
        }
    }
    return std::nullopt;
}

}  // namespace app
