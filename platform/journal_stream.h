#pragma once

#include <string_view>

namespace platform {

// Whether the descriptor is the stream the service manager connected to the journal: the
// manager names that stream's device and inode in JOURNAL_STREAM ("DEVICE:INODE", decimal), so
// that a program can tell it apart from a terminal or a file it was redirected to later.
bool IsJournalStream(int fd);

// The same with the variable's text given (nullptr when it is not set).
bool IsJournalStream(int fd, const char* journalStream);

}  // namespace platform
