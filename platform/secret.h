#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace platform {

// Overwrites bytes that held a secret in a way the compiler may not leave out as a dead store.
void Wipe(void* data, std::size_t size) noexcept;

template <typename Container>
void WipeAll(Container& bytes) noexcept {
    Wipe(bytes.data(), bytes.size() * sizeof(*bytes.data()));
}

// Wipes what a variable holds when the scope ends, however it ends: for the transient copies a
// login makes (hashes of the password, replies, buffers).
template <typename Container>
class TWipeAtExit {
public:
    explicit TWipeAtExit(Container& bytes) noexcept : FBytes(bytes) {}
    ~TWipeAtExit() { WipeAll(FBytes); }

    TWipeAtExit(const TWipeAtExit&) = delete;
    TWipeAtExit& operator=(const TWipeAtExit&) = delete;

private:
    Container& FBytes;
};

// A secret (a password, as UTF-8) in pages of its own: locked so that they never go to swap,
// left out of core dumps and of a forked child's memory, and wiped before they are given back.
// It is moved, never copied: a program keeps its password in one of these and lends views of it
// to whoever needs it for a moment.
class TSecret {
public:
    TSecret() noexcept = default;
    // size bytes, all zero, to be filled through Bytes().
    explicit TSecret(std::size_t size);
    // A copy of the bytes; the caller wipes its own.
    explicit TSecret(std::string_view bytes);
    ~TSecret();

    TSecret(TSecret&& other) noexcept;
    TSecret& operator=(TSecret&& other) noexcept;
    TSecret(const TSecret&) = delete;
    TSecret& operator=(const TSecret&) = delete;

    std::span<std::uint8_t> Bytes() noexcept { return {FData, FSize}; }
    std::string_view View() const noexcept { return {reinterpret_cast<const char*>(FData), FSize}; }
    std::size_t Size() const noexcept { return FSize; }
    bool Empty() const noexcept { return FSize == 0; }
    // Keeps the first size bytes and wipes the rest.
    void Truncate(std::size_t size) noexcept;
    // Whether the system locked the pages (it may refuse beyond the limit of locked memory;
    // the secret is kept all the same).
    bool Locked() const noexcept { return FLocked; }

private:
    void Release() noexcept;

    std::uint8_t* FData = nullptr;
    std::size_t FSize = 0;
    std::size_t FMapped = 0;
    bool FLocked = false;
};

}  // namespace platform
