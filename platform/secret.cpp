#include "platform/secret.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <new>
#include <utility>

namespace platform {

void Wipe(void* data, std::size_t size) noexcept {
    if (data && size) {
        explicit_bzero(data, size);
    }
}

TSecret::TSecret(std::size_t size) {
    if (size == 0) {
        return;
    }
    const std::size_t page = std::size_t(sysconf(_SC_PAGESIZE));
    const std::size_t mapped = (size + page - 1) / page * page;
    void* memory =
        mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED) {
        throw std::bad_alloc();
    }
    // Advice the kernel does not take (an older one) leaves the secret less protected, not lost.
    madvise(memory, mapped, MADV_DONTDUMP);
    madvise(memory, mapped, MADV_WIPEONFORK);
    FLocked = mlock(memory, mapped) == 0;
    FData = static_cast<std::uint8_t*>(memory);
    FSize = size;
    FMapped = mapped;
}

TSecret::TSecret(std::string_view bytes) : TSecret(bytes.size()) {
    if (!bytes.empty()) {
        std::memcpy(FData, bytes.data(), bytes.size());
    }
}

TSecret::~TSecret() {
    Release();
}

TSecret::TSecret(TSecret&& other) noexcept
    : FData(std::exchange(other.FData, nullptr)),
      FSize(std::exchange(other.FSize, 0)),
      FMapped(std::exchange(other.FMapped, 0)),
      FLocked(std::exchange(other.FLocked, false)) {}

TSecret& TSecret::operator=(TSecret&& other) noexcept {
    if (this != &other) {
        Release();
        FData = std::exchange(other.FData, nullptr);
        FSize = std::exchange(other.FSize, 0);
        FMapped = std::exchange(other.FMapped, 0);
        FLocked = std::exchange(other.FLocked, false);
    }
    return *this;
}

void TSecret::Truncate(std::size_t size) noexcept {
    if (size < FSize) {
        Wipe(FData + size, FSize - size);
        FSize = size;
    }
}

void TSecret::Release() noexcept {
    if (!FData) {
        return;
    }
    Wipe(FData, FMapped);
    if (FLocked) {
        munlock(FData, FMapped);
    }
    munmap(FData, FMapped);
    FData = nullptr;
    FSize = 0;
    FMapped = 0;
    FLocked = false;
}

}  // namespace platform
