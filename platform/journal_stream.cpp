#include "platform/journal_stream.h"

#include <sys/stat.h>

#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <optional>

namespace platform {

namespace {

std::optional<std::uintmax_t> Decimal(std::string_view text) {
    std::uintmax_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

}  // namespace

bool IsJournalStream(int fd) {
    return IsJournalStream(fd, std::getenv("JOURNAL_STREAM"));
}

bool IsJournalStream(int fd, const char* journalStream) {
    if (!journalStream) {
        return false;
    }
    const std::string_view text(journalStream);
    const std::size_t colon = text.find(':');
    if (colon == std::string_view::npos) {
        return false;
    }
    const std::optional<std::uintmax_t> device = Decimal(text.substr(0, colon));
    const std::optional<std::uintmax_t> inode = Decimal(text.substr(colon + 1));
    struct stat status {};
    return device && inode && fstat(fd, &status) == 0 && std::uintmax_t(status.st_dev) == *device &&
           std::uintmax_t(status.st_ino) == *inode;
}

}  // namespace platform
