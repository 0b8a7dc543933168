#include "tests/support/temp_file.h"

#include <unistd.h>

#include <fstream>
#include <stdexcept>

namespace test_support {

TempFile::TempFile(std::string_view name, const Bytes& contents)
    : FPath(std::filesystem::temp_directory_path() /
            ("vx26_test_" + std::to_string(getpid()) + "_" + std::string(name))) {
    std::ofstream(FPath, std::ios::binary)
        .write(reinterpret_cast<const char*>(contents.data()), std::streamsize(contents.size()));
}

TempFile::~TempFile() {
    std::filesystem::remove(FPath);
}

TempDirectory::TempDirectory() {
    std::string name = (std::filesystem::temp_directory_path() / "vx26_test_XXXXXX").string();
    if (!mkdtemp(name.data())) {
        throw std::runtime_error("cannot make a directory in " + name);
    }
    FPath = name;
}

TempDirectory::~TempDirectory() {
    std::filesystem::remove_all(FPath);
}

}  // namespace test_support
