#pragma once

#include <optional>
#include <string>

#include "tests/support/temp_file.h"

namespace test_support {

// Stands in for the system's authorities while it lives: OpenSSL's default paths (the
// SSL_CERT_FILE and SSL_CERT_DIR variables) name the authority file given, or nothing at all,
// so that what the machine happens to trust never decides a test. The variables are restored
// afterwards.
class SystemAuthorities {
public:
    // An empty file: the system trusts no one.
    explicit SystemAuthorities(const std::string& authorityFile = {});
    ~SystemAuthorities();

    SystemAuthorities(const SystemAuthorities&) = delete;
    SystemAuthorities& operator=(const SystemAuthorities&) = delete;

private:
    TempDirectory FDirectory;
    std::optional<std::string> FFile;
    std::optional<std::string> FDir;
};

}  // namespace test_support
