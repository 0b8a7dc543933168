#include "platform/journal_stream.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace {

// A file standing in for the journal's stream, and the JOURNAL_STREAM text that names it.
class JournalStream : public testing::Test {
protected:
    void SetUp() override {
        file = std::tmpfile();
        ASSERT_NE(file, nullptr);
        struct stat status {};
        ASSERT_EQ(fstat(fileno(file), &status), 0);
        device = std::to_string(status.st_dev);
        inode = std::to_string(status.st_ino);
    }
    void TearDown() override {
        if (file) {
            std::fclose(file);
        }
    }

    std::FILE* file = nullptr;
    std::string device;
    std::string inode;
};

TEST_F(JournalStream, OnlyTheStreamTheVariableNamesIsTheJournal) {
    const int fd = fileno(file);
    EXPECT_TRUE(platform::IsJournalStream(fd, (device + ":" + inode).c_str()));

    std::FILE* other = std::tmpfile();
    ASSERT_NE(other, nullptr);
    EXPECT_FALSE(platform::IsJournalStream(fileno(other), (device + ":" + inode).c_str()));
    std::fclose(other);

    const std::string malformed[] = {
        "",
        ":",
        device,
        device + ":",
        ":" + inode,
        device + ":" + inode + "x",
        device + ":-" + inode,
        "x:" + inode,
        device + ":" + inode + ":1",
        device + ":" + std::to_string(std::stoull(inode) + 1),
    };
    for (const std::string& text : malformed) {
        EXPECT_FALSE(platform::IsJournalStream(fd, text.c_str())) << "'" << text << "'";
    }
    EXPECT_FALSE(platform::IsJournalStream(fd, nullptr));
    EXPECT_FALSE(platform::IsJournalStream(-1, (device + ":" + inode).c_str()));
}

}  // namespace
