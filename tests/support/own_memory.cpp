#include "tests/support/own_memory.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

namespace test_support {

namespace {

constexpr std::size_t ChunkSize = 1 << 20;

// A mapping of the process: where it lies and whether it can be read.
struct Mapping {
    std::uintptr_t start = 0;
    std::uintptr_t end = 0;
    bool readable = false;
};

std::vector<Mapping> Mappings() {
    std::vector<Mapping> mappings;
    std::ifstream maps("/proc/self/maps");
    for (std::string line; std::getline(maps, line);) {
        Mapping mapping;
        char dash = 0;
        std::string permissions;
        std::istringstream fields(line);
        fields >> std::hex >> mapping.start >> dash >> mapping.end >> permissions;
        mapping.readable = !permissions.empty() && permissions[0] == 'r';
        // The kernel's pages for the clock read as errors, or not at all.
        mapping.readable = mapping.readable && line.find("[vvar]") == std::string::npos &&
                           line.find("[vsyscall]") == std::string::npos;
        mappings.push_back(mapping);
    }
    return mappings;
}

}  // namespace

MaskedBytes::MaskedBytes(std::span<const std::uint8_t> plain) : FMasked(plain.size()) {
    for (std::size_t i = 0; i < plain.size(); ++i) {
        FMasked[i] = plain[i] ^ Mask;
    }
}

std::vector<std::uintptr_t> FindInOwnMemory(const MaskedBytes& needle) {
    const std::size_t length = needle.FMasked.size();
    if (length == 0) {
        throw std::invalid_argument("FindInOwnMemory: nothing to look for");
    }
    // A buffer of its own mapping, left out of the search: it holds copies of what it read.
    void* memory =
        mmap(nullptr, ChunkSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    const int file = open("/proc/self/mem", O_RDONLY | O_CLOEXEC);
    if (memory == MAP_FAILED || file < 0) {
        throw std::runtime_error("FindInOwnMemory: cannot read this process's memory");
    }
    auto* buffer = static_cast<std::uint8_t*>(memory);
    const auto own = reinterpret_cast<std::uintptr_t>(memory);
    std::vector<std::uintptr_t> found;
    for (const Mapping& mapping : Mappings()) {
        if (!mapping.readable || mapping.start == own) {
            continue;
        }
        // Chunks overlap by the needle's length less one, so that no match falls between two.
        for (std::uintptr_t at = mapping.start; at < mapping.end;) {
            const std::size_t wanted = std::min<std::size_t>(ChunkSize, mapping.end - at);
            const ssize_t got = pread(file, buffer, wanted, off_t(at));
            if (got <= 0) {
                break;
            }
            for (std::size_t i = 0; i + length <= std::size_t(got); ++i) {
                std::size_t k = 0;
                while (k < length && (buffer[i + k] ^ MaskedBytes::Mask) == needle.FMasked[k]) {
                    ++k;
                }
                if (k == length) {
                    found.push_back(at + i);
                }
            }
            if (std::size_t(got) < length || at + std::size_t(got) >= mapping.end) {
                break;
            }
            at += std::size_t(got) - (length - 1);
        }
    }
    close(file);
    // The buffer's last reads may hold the needle: wiped before it goes back.
    explicit_bzero(buffer, ChunkSize);
    munmap(memory, ChunkSize);
    return found;
}

}  // namespace test_support
