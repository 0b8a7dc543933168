#include "tests/support/system_authorities.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace test_support {

namespace {

std::optional<std::string> Variable(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::optional<std::string>(value) : std::nullopt;
}

void Restore(const char* name, const std::optional<std::string>& value) {
    if (value) {
        setenv(name, value->c_str(), 1);
    } else {
        unsetenv(name);
    }
}

}  // namespace

SystemAuthorities::SystemAuthorities(const std::string& authorityFile)
    : FFile(Variable("SSL_CERT_FILE")), FDir(Variable("SSL_CERT_DIR")) {
    std::string file = authorityFile;
    if (file.empty()) {
        file = (FDirectory.Path() / "none.pem").string();
        std::ofstream{file};
    }
    const std::filesystem::path directory = FDirectory.Path() / "certs";
    std::filesystem::create_directory(directory);
    setenv("SSL_CERT_FILE", file.c_str(), 1);
    setenv("SSL_CERT_DIR", directory.c_str(), 1);
}

SystemAuthorities::~SystemAuthorities() {
    Restore("SSL_CERT_FILE", FFile);
    Restore("SSL_CERT_DIR", FDir);
}

}  // namespace test_support
