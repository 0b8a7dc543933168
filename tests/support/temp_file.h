#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "tests/support/protocol_bytes.h"

namespace test_support {

// A file in the system's temporary folder, named for the test process and name, holding the
// contents; removed when the object goes.
class TempFile {
public:
    TempFile(std::string_view name, const Bytes& contents);
    ~TempFile();

    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;

    std::string Path() const { return FPath.string(); }

private:
    std::filesystem::path FPath;
};

// A new directory in the system's temporary folder, removed with what it holds when the object
// goes.
class TempDirectory {
public:
    TempDirectory();
    ~TempDirectory();

    TempDirectory(const TempDirectory&) = delete;
    TempDirectory& operator=(const TempDirectory&) = delete;

    const std::filesystem::path& Path() const { return FPath; }

private:
    std::filesystem::path FPath;
};

}  // namespace test_support
