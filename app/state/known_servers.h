#pragma once

#include <QString>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/certificate_pins.h"

namespace app {

// The servers whose certificates were taken on trust at the first login that had to hand them
// the password, as a list of known hosts: one line per server in the state directory's
// known-servers file, "HOST:PORT FINGERPRINT" with the certificate's SHA-256 as
// "openssl x509 -noout -fingerprint -sha256" prints it; '#' starts a comment line. The file is
// read at each look-up, so that a line edited by hand counts at the next login; a new line is
// added by writing the file anew, whole, for this user only. A file that cannot be read or
// holds a line of another form refuses the login that needs it, saying which line.
class TKnownServers final : public platform::TCertificatePins {
public:
    // log hears of each certificate recorded.
    TKnownServers(QString path, std::function<void(const QString&)> log);

    std::optional<platform::TCertificateFingerprint> Recorded(std::string_view host,
                                                              int port) override;
    void Record(std::string_view host, int port,
                const platform::TCertificateFingerprint& fingerprint) override;
    std::string HowToAccept(std::string_view host, int port,
                            const platform::TCertificateFingerprint& shown) const override;

private:
    // The file's text; empty when there is no file yet.
    QByteArray Contents() const;

    QString FPath;
    std::function<void(const QString&)> FLog;
    // Both connections of the service may log in at once.
    std::mutex FMutex;
};

// The known-servers file in the state directory.
QString KnownServersPath(const QString& stateDirectory);

}  // namespace app
