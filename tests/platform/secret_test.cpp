#include "platform/secret.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>

#include "platform/text_encoding.h"

namespace {

using platform::TSecret;

// The kernel's flags of the mapping that holds address, from /proc/self/smaps ("lo": locked,
// "dd": left out of core dumps, "wf": wiped in a forked child); empty when none holds it.
std::string MappingFlags(const void* address) {
    std::ifstream smaps("/proc/self/smaps");
    const auto wanted = reinterpret_cast<std::uintptr_t>(address);
    bool inside = false;
    for (std::string line; std::getline(smaps, line);) {
        std::uintptr_t start = 0;
        std::uintptr_t end = 0;
        char dash = 0;
        std::istringstream range(line);
        if (range >> std::hex >> start >> dash >> end && dash == '-') {
            inside = start <= wanted && wanted < end;
        } else if (inside && line.starts_with("VmFlags:")) {
            return line.substr(8) + " ";
        }
    }
    return {};
}

TEST(Secret, KeepsItsBytesInLockedPagesLeftOutOfDumpsAndForks) {
    TSecret secret(std::string_view("s3cret"));
    EXPECT_EQ(secret.View(), "s3cret");
    ASSERT_TRUE(secret.Locked()) << "the limit of locked memory refused a page";
    const std::string flags = MappingFlags(secret.View().data());
#ifndef __SANITIZE_ADDRESS__
    // AddressSanitizer takes mlock over and does nothing.
    EXPECT_NE(flags.find(" lo "), std::string::npos) << flags;
#endif
    EXPECT_NE(flags.find(" dd "), std::string::npos) << flags;
    EXPECT_NE(flags.find(" wf "), std::string::npos) << flags;

    const pid_t child = fork();
    if (child == 0) {
        // The child's copy of the page reads as zeros.
        _exit(secret.View() == std::string(6, '\0') ? 0 : 1);
    }
    ASSERT_GT(child, 0);
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child saw the secret";
    EXPECT_EQ(secret.View(), "s3cret");
}

TEST(Secret, TruncatingWipesTheRestAndMovingLeavesNothingBehind) {
    TSecret secret(std::string_view("line\nrest"));
    const std::uint8_t* bytes = secret.Bytes().data();
    secret.Truncate(4);
    EXPECT_EQ(secret.View(), "line");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes) + 4, 5), std::string(5, '\0'));

    TSecret moved = std::move(secret);
    EXPECT_EQ(moved.View(), "line");
    EXPECT_TRUE(secret.Empty());
    EXPECT_EQ(moved.View().data(), reinterpret_cast<const char*>(bytes)) << "copied on moving";
    EXPECT_TRUE(TSecret().Empty());
    EXPECT_TRUE(TSecret(std::string_view()).View().empty());
}

TEST(Secret, TextConversionsGiveWhatTheOrdinaryOnesGive) {
    const platform::String texts[] = {u"",        u"secret", u"пароль-Ё", u"a\xD83D\xDE00z",
                                      u"\xD800x", u"\u20AC1"};
    for (const platform::String& text : texts) {
        EXPECT_EQ(platform::Utf16ToUtf8Secret(text).View(), platform::Utf16ToUtf8(text));
        const std::string utf8 = platform::Utf16ToUtf8(text);
        EXPECT_EQ(platform::Utf8ToAnsiSecret(utf8).View(), platform::Utf16ToAnsi(text));
    }
}

}  // namespace
