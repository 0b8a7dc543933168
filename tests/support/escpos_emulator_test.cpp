/*
 * Exercises an ESC/POS printer emulator from the client side, over TCP and over a pseudo-terminal,
 * by writing raw command bytes and checking the bytes it answers, the documents it records, and
 * the logs, pictures and counters it keeps. Helpers build byte streams from a known test picture
 * (raster bands, whole receipts, status, completion and automatic status commands). Other helpers
 * open a non-blocking client descriptor and write and read with bounded waits, so a silent or
 * stalled emulator ends a test instead of hanging it. Most tests are parameterised on the
 * transport, two fixtures run on one transport only, and a manual clock drives the printing-time
 * tests. Every emulator test starts its own emulator, which is destroyed when the test returns.
 */
#include "tests/support/escpos_emulator.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "tests/support/bounded_wait.h"
#include "tests/support/escpos_bytes.h"
#include "tests/support/escpos_endpoints.h"

namespace {

using namespace std::chrono_literals;
using test_support::Bytes;
using test_support::TBytes;
using test_support::TEscPosCompletionReply;
using test_support::TEscPosEmulator;
using test_support::TEscPosFault;
using test_support::TEscPosFd;
using test_support::TEscPosReceived;
using test_support::TEscPosState;
using test_support::Within;
using test_support::operator+;
using TLines = std::vector<std::string>;

// Long enough for a loaded machine; every wait below ends there at the latest.
constexpr int ArriveMs = 3000;
// The same limit as a duration, for the emulator's own waits such as WaitForDocuments.
constexpr auto ArriveTime = std::chrono::milliseconds(ArriveMs);
// How long "no answer" is waited for.
constexpr int SilenceMs = 300;

// Command sequences shared by the tests; the emulator must log them as "initialise" and "cut
// partial".
const TBytes Initialise = Bytes({0x1B, 0x40});
const TBytes CutPartial = Bytes({0x1D, 0x56, 0x01});
// All four status queries back to back, 12 bytes. Whether sent whole or split, they must draw four
// answers in order.
const TBytes StatusQueries = Bytes({0x10, 0x04, 1, 0x10, 0x04, 2, 0x10, 0x04, 3, 0x10, 0x04, 4});

// Appends the id's characters as raw bytes after a command prefix. The vector is taken by value,
// so the caller's prefix is left as it was.
TBytes WithId(TBytes bytes, const std::string& id) {
    bytes.insert(bytes.end(), id.begin(), id.end());
    return bytes;
}

TBytes CompletionRequest(const std::string& id) {
    // A seven-byte prefix followed by the id, so CompletionRequest("0042") is 11 bytes long.
    return WithId(Bytes({0x1D, 0x28, 0x48, 0x06, 0x00, 0x30, 0x30}), id);
}

TBytes CompletionAnswer(const std::string& id) {
    // Two lead bytes, the id, then a zero byte: 7 bytes for a four-character id, which is why the
    // tests read 7 bytes for it.
    return WithId(Bytes({0x37, 0x22}), id) + Bytes({0x00});
}

// A test picture: diagonal stripes and a frame, so that shifted rows or mirrored bytes show.
bool Black(int x, int y, int width, int height) {
    // A dot is black where x + 2y is a multiple of 7, or on the outermost rows and columns. For
    // example, (3, 2) is black by the stripe, since 3 + 4 = 7, and (0, 5) is black by the frame.
    return (x + 2 * y) % 7 == 0 || x == 0 || y == 0 || x == width - 1 || y == height - 1;
}

// A raster command for the picture's rows [top, top + rows), bytes packed leftmost dot first.
TBytes Band(int widthBytes, int top, int rows, int height) {
    // The header holds widthBytes and rows each in one low byte with a zero high byte, so both
    // must stay under 256. Receipt keeps rows at 24 or fewer.
    TBytes bytes = Bytes({0x1D, 0x76, 0x30, 0, widthBytes, 0, rows, 0});
    // Rows are numbered in the whole picture, from top onward, and the full height is passed, so
    // each band's dots match the same rows in ExpectPicture and the bottom frame falls in the last
    // band.
    for (int y = top; y < top + rows; ++y) {
        for (int byte = 0; byte < widthBytes; ++byte) {
            std::uint8_t bits = 0;
            for (int bit = 0; bit < 8; ++bit) {
                if (Black(byte * 8 + bit, y, widthBytes * 8, height)) {
                    // Dot 0 of a byte takes bit 0x80 and dot 7 takes bit 0x01. Black dots 0 and 2
                    // give 0xA0, the order the image test checks.
                    bits |= std::uint8_t(0x80 >> bit);
                }
            }
            bytes.push_back(bits);
        }
    }
    return bytes;
}

// Compares a decoded image with Black dot by dot: one grey byte per pixel, 0 for black and 255 for
// white.
void ExpectPicture(const QImage& image, int width, int height) {
    ASSERT_EQ(image.format(), QImage::Format_Grayscale8);
    ASSERT_EQ(image.width(), width);
    ASSERT_EQ(image.height(), height);
    // Counting mismatches instead of asserting per pixel keeps a wrong picture to a single failure
    // line.
    int wrong = 0;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const int expected = Black(x, y, width, height) ? 0 : 255;
            wrong += image.constScanLine(y)[x] != expected;
        }
    }
    EXPECT_EQ(wrong, 0);
}

// The picture in bands of 24 rows, initialised and cut: what a client prints.
TBytes Receipt(int widthBytes, int height) {
    // Every band is 24 rows except possibly the last. Height 50 gives bands starting at rows 0, 24
    // and 48 with 24, 24 and 2 rows, logged for width 9 as "raster 9x24" twice and "raster 9x2".
    TBytes bytes = Initialise;
    for (int top = 0; top < height; top += 24) {
        bytes = bytes + Band(widthBytes, top, std::min(24, height - top), height);
    }
    return bytes + CutPartial;
}

// The transport a parameterised test runs on.
enum class TTransport { Tcp, Pty };

// Google Test finds this by argument-dependent lookup to print the parameter. Name reuses it, so
// the instances are suffixed Tcp and Pty.
void PrintTo(TTransport transport, std::ostream* out) {
    *out << (transport == TTransport::Tcp ? "Tcp" : "Pty");
}

std::string Name(const testing::TestParamInfo<TTransport>& info) {
    return testing::PrintToString(info.param);
}

// An empty out is passed on as it is. Tests that check PNG and log files pass a temporary
// directory instead.
std::unique_ptr<TEscPosEmulator> Start(TTransport transport, std::string out = {}) {
    return transport == TTransport::Tcp ? TEscPosEmulator::OnTcp(std::move(out))
                                        : TEscPosEmulator::OnPty(std::move(out));
}

// Starts a non-blocking connect to 127.0.0.1:port; errno says why when it fails at once.
TEscPosFd StartConnect(int port) {
    // SOCK_NONBLOCK makes connect return at once, so FinishConnect can bound the wait for the
    // handshake.
    TEscPosFd fd(socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(std::uint16_t(port));
    // A non-blocking connect normally reports EINPROGRESS while the handshake runs. Any other
    // failure gives an empty descriptor.
    if (connect(fd.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 &&
        errno != EINPROGRESS) {
        return {};
    }
    return fd;
}

// The connect's outcome within the time: 0 connected, an errno, or ETIMEDOUT.
int FinishConnect(const TEscPosFd& fd, int timeoutMs) {
    // Readiness to write or an error flag means the handshake has ended, either way. If neither
    // comes within the time, the result is ETIMEDOUT.
    if (!(test_support::PollEscPosFd(fd.Get(), POLLOUT, timeoutMs) & (POLLOUT | POLLERR))) {
        return ETIMEDOUT;
    }
    int error = 0;
    socklen_t length = sizeof error;
    // SO_ERROR holds the connect's result: 0 on success, otherwise an errno such as ECONNREFUSED
    // or ECONNRESET, which the refusal tests compare against.
    getsockopt(fd.Get(), SOL_SOCKET, SO_ERROR, &error, &length);
    return error;
}

// A client on the emulator's transport, ready to write.
TEscPosFd Open(const TEscPosEmulator& emulator, TTransport transport) {
    // The pseudo-terminal is opened non-blocking like the socket, so Send and Receive can bound
    // every wait with poll. O_NOCTTY keeps it from becoming the test process's controlling
    // terminal.
    if (transport == TTransport::Pty) {
        return TEscPosFd(open(emulator.PtyPath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK));
    }
    TEscPosFd fd = StartConnect(emulator.Port());
    // A connect that has not succeeded within ArriveMs gives an empty descriptor, which the tests
    // catch with ASSERT_TRUE.
    if (!fd || FinishConnect(fd, ArriveMs) != 0) {
        return {};
    }
    return fd;
}

// Writes everything unless the peer stops taking it for timeoutMs; returns the bytes written.
std::size_t Send(const TEscPosFd& fd, const TBytes& bytes, int timeoutMs = ArriveMs) {
    // write may take only part of the buffer, so the offset advances by whatever each call took.
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = write(fd.Get(), bytes.data() + sent, bytes.size() - sent);
        if (n > 0) {
            sent += std::size_t(n);
        } else if (n < 0 && errno == EAGAIN) {
            if (!(test_support::PollEscPosFd(fd.Get(), POLLOUT, timeoutMs) & POLLOUT)) {
                break;
            }
        } else {
            // A zero write or any other error, such as EPIPE after the peer closed (SIGPIPE is
            // ignored for the suite), ends the loop with the count so far.
            break;
        }
    }
    return sent;
}

// Reads up to count bytes, as many as arrive within the time.
TBytes Receive(const TEscPosFd& fd, std::size_t count, int timeoutMs = ArriveMs) {
    TBytes bytes;
    // One deadline covers the whole read, so several partial reads together still take at most
    // timeoutMs.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (bytes.size() < count) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        // A hangup or error also wakes poll. The read that follows then returns 0 or fails, and
        // the loop ends instead of waiting out the deadline.
        if (left.count() <= 0 || !(test_support::PollEscPosFd(fd.Get(), POLLIN, int(left.count())) &
                                   (POLLIN | POLLHUP | POLLERR))) {
            break;
        }
        std::uint8_t buffer[64];
        // Never reads past count, so later bytes stay queued for the next Receive. The ASB stream
        // test relies on this to read one head byte and then exactly the rest of that item.
        const ssize_t n = read(fd.Get(), buffer, std::min(sizeof buffer, count - bytes.size()));
        if (n <= 0) {
            break;
        }
        bytes.insert(bytes.end(), buffer, buffer + n);
    }
    return bytes;
}

// True when the peer ends the connection (end of stream or an error) within the time.
bool EndsWithin(const TEscPosFd& fd, int timeoutMs) {
    // Polls in 50 ms slices and throws away any data that still arrives, so answers still in
    // flight cannot hide the end of the stream.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < deadline) {
        if (test_support::PollEscPosFd(fd.Get(), POLLIN, 50) & (POLLIN | POLLHUP | POLLERR)) {
            std::uint8_t buffer[256];
            const ssize_t n = read(fd.Get(), buffer, sizeof buffer);
            // A read of 0 is end of stream. Any error other than EAGAIN, such as ECONNRESET, also
            // counts as the peer ending.
            if (n == 0 || (n < 0 && errno != EAGAIN)) {
                return true;
            }
        }
    }
    return false;
}

std::string TemporaryDirectory() {
    // mkdtemp replaces the six X characters in place and creates the directory, so the string's
    // buffer is passed to it writable.
    std::string pattern = (std::filesystem::temp_directory_path() / "escpos-XXXXXX").string();
    if (!mkdtemp(pattern.data())) {
        throw std::runtime_error("mkdtemp");
    }
    return pattern;
}

// A missing or unreadable file gives no lines, so a log comparison then fails instead of throwing.
TLines ReadLines(const std::string& path) {
    TLines lines;
    std::ifstream file(path);
    for (std::string line; std::getline(file, line);) {
        lines.push_back(line);
    }
    return lines;
}

class EscPosEmulatorTest : public testing::TestWithParam<TTransport> {
protected:
    // The tests write to peers that may already have closed. With SIGPIPE ignored, such a write
    // fails with EPIPE inside Send instead of ending the test process.
    static void SetUpTestSuite() { std::signal(SIGPIPE, SIG_IGN); }
};

TEST_P(EscPosEmulatorTest, AnswersEachStatusQueryWithTheStateByte) {
    struct TCase {
        TEscPosState State;
        TBytes Answers;  // to queries 1, 2, 3, 4
    };
    const std::vector<TCase> cases = {
        {TEscPosState::Online, Bytes({0x12, 0x12, 0x12, 0x12})},
        {TEscPosState::Offline, Bytes({0x1A, 0x12, 0x12, 0x12})},
        {TEscPosState::CoverOpen, Bytes({0x1A, 0x16, 0x12, 0x12})},
        {TEscPosState::PaperNearEnd, Bytes({0x12, 0x12, 0x12, 0x1E})},
        {TEscPosState::PaperEnd, Bytes({0x1A, 0x32, 0x12, 0x7E})},
    };
    // One emulator and one connection serve all five states, so the final connection count of 1
    // also shows that no state change dropped the client.
    const auto emulator = Start(GetParam());
    const TEscPosFd client = Open(*emulator, GetParam());
    ASSERT_TRUE(client);
    for (const TCase& test : cases) {
        emulator->SetState(test.State);
        // One query at a time: each answer comes before the next query is sent.
        for (int query = 1; query <= 4; ++query) {
            SCOPED_TRACE("state " + std::to_string(int(test.State)) + ", query " +
                         std::to_string(query));
            ASSERT_EQ(Send(client, Bytes({0x10, 0x04, query})), 3u);
            EXPECT_EQ(Receive(client, 1), TBytes{test.Answers[std::size_t(query) - 1]});
        }
        // All four at once, split inside a query.
        ASSERT_EQ(Send(client, TBytes(StatusQueries.begin(), StatusQueries.begin() + 4)), 4u);
        // The first write ends after query 1 and the first byte of query 2, so the emulator must
        // hold a partial command across reads. The second write carries the other 8 bytes.
        ASSERT_EQ(Send(client, TBytes(StatusQueries.begin() + 4, StatusQueries.end())), 8u);
        EXPECT_EQ(Receive(client, 4), test.Answers);
    }
    // After the 40 answers (8 for each of the five states), nothing more may arrive.
    EXPECT_EQ(Receive(client, 1, SilenceMs), TBytes{});
    EXPECT_EQ(emulator->Connections(), 1);
}

TEST_P(EscPosEmulatorTest, RecordsADocumentAndWritesItsPictureAndLog) {
    const std::string out = TemporaryDirectory();
    const auto emulator = Start(GetParam(), out);
    {
        const TEscPosFd client = Open(*emulator, GetParam());
        ASSERT_TRUE(client);
        const TBytes receipt = Receipt(9, 50);
        // The cut goes after a status query, so that the query is logged inside the document.
        const TBytes body(receipt.begin(), receipt.end() - 3);
        // The status query, a two-line feed and the cut are 3 bytes each, hence body.size() + 9.
        ASSERT_EQ(Send(client, body + Bytes({0x10, 0x04, 0x04, 0x1B, 0x64, 0x02}) + CutPartial),
                  body.size() + 9);
        EXPECT_EQ(Receive(client, 1), Bytes({0x12}));
        // The client stays open in this block until the document is recorded. Leaving the block
        // closes it before Documents() is read.
        ASSERT_TRUE(emulator->WaitForDocuments(1, ArriveTime));
    }
    const std::vector<TEscPosReceived> documents = emulator->Documents();
    ASSERT_EQ(documents.size(), 1u);
    const TEscPosReceived& document = documents[0];
    EXPECT_TRUE(document.Cut);
    EXPECT_EQ(document.Commands, (TLines{"initialise", "raster 9x24", "raster 9x24", "raster 9x2",
                                         "status 4 -> 12", "feed 2", "cut partial"}));
    // 9 bytes a row make 72 dots, and the three bands stack to 50 rows.
    ExpectPicture(document.Image, 72, 50);

    // Files in the out directory are numbered from 000001, one number per recorded document.
    const QImage png(QString::fromStdString(out + "/000001.png"));
    // The PNG is converted first, so the check does not depend on the pixel format it was stored
    // in.
    EXPECT_EQ(png.convertToFormat(QImage::Format_Grayscale8), document.Image);
    EXPECT_EQ(ReadLines(out + "/000001.log"), document.Commands);
    EXPECT_EQ(emulator->Errors(), TLines{});
    std::filesystem::remove_all(out);
}

TEST_P(EscPosEmulatorTest, SplitsDocumentsWherePaperWouldBeCut) {
    const std::string out = TemporaryDirectory();
    const auto emulator = Start(GetParam(), out);
    {
        const TEscPosFd client = Open(*emulator, GetParam());
        ASSERT_TRUE(client);
        // Status 2 comes before any document, so it is logged outside documents. Receipt(2, 3) is
        // a single band, 16 dots wide and 3 rows high, ended by a cut, and the drawer pulse
        // follows the cut.
        const TBytes stream = Bytes({0x10, 0x04, 0x02}) + Receipt(2, 3) +
                              Bytes({0x1B, 0x70, 0x00, 0x32, 0x64}) +
                              // A raster after a cut opens the next document without initialise;
                              // an initialise inside it does not end it.
                              Band(3, 0, 4, 4) + Initialise + Band(1, 0, 2, 2);
        ASSERT_EQ(Send(client, stream), stream.size());
        // The first document is complete at its cut. The second stays open until the connection
        // ends.
        ASSERT_TRUE(emulator->WaitForDocuments(1, ArriveTime));
        // The stream so far decoded before the client goes.
        EXPECT_EQ(Send(client, Bytes({0x10, 0x04, 0x01})), 3u);
        // Two bytes arrive: the still unread answer to the opening status 2, then the answer to
        // this query.
        EXPECT_EQ(Receive(client, 2), Bytes({0x12, 0x12}));
    }
    // Leaving the block closed the client, which ends the uncut second document.
    ASSERT_TRUE(emulator->WaitForDocuments(2, ArriveTime));
    {
        // Initialise and status alone print nothing: no document.
        const TEscPosFd client = Open(*emulator, GetParam());
        ASSERT_TRUE(client);
        // 2 bytes of initialise plus 3 of status.
        ASSERT_EQ(Send(client, Initialise + Bytes({0x10, 0x04, 0x03})), 5u);
        EXPECT_EQ(Receive(client, 1), Bytes({0x12}));
    }
    // The empty one is set aside when its connection ends.
    const auto deadline = std::chrono::steady_clock::now() + ArriveTime;
    // Waits until four lines are logged outside documents: status 2 and the drawer pulse from the
    // first connection, then the second connection's initialise and status 3.
    while (emulator->CommandsOutsideDocuments().size() < 4 &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(10ms);
    }

    const std::vector<TEscPosReceived> documents = emulator->Documents();
    ASSERT_EQ(documents.size(), 2u);
    EXPECT_TRUE(documents[0].Cut);
    EXPECT_EQ(documents[0].Commands, (TLines{"initialise", "raster 2x3", "cut partial"}));
    ExpectPicture(documents[0].Image, 16, 3);
    EXPECT_FALSE(documents[1].Cut);
    EXPECT_EQ(documents[1].Commands,
              (TLines{"raster 3x4", "initialise", "raster 1x2", "status 1 -> 12"}));
    // Bands of different widths stack left-aligned on the widest, white beside the narrow one.
    const QImage& image = documents[1].Image;
    // The widest band is 3 bytes, so 24 dots; 4 rows plus 2 rows make 6.
    ASSERT_EQ(image.size(), QSize(24, 6));
    ExpectPicture(image.copy(0, 0, 24, 4), 24, 4);
    ExpectPicture(image.copy(0, 4, 8, 2), 8, 2);
    // The 16 dots to the right of the 8-dot band must all be white.
    EXPECT_EQ(image.copy(8, 4, 16, 2), [] {
        QImage white(16, 2, QImage::Format_Grayscale8);
        white.fill(255);
        return white;
    }());
    EXPECT_EQ(emulator->CommandsOutsideDocuments(),
              (TLines{"status 2 -> 12", "drawer pin 2, 100 ms on, 200 ms off", "initialise",
                      "status 3 -> 12"}));
    // What followed a document on its connection goes with it, and into its log.
    EXPECT_EQ(documents[0].After, TLines{"drawer pin 2, 100 ms on, 200 ms off"});
    EXPECT_EQ(documents[1].After, TLines{});
    TLines log = documents[0].Commands;
    log.push_back("drawer pin 2, 100 ms on, 200 ms off");
    // The log file holds the document's commands followed by its After lines.
    EXPECT_EQ(ReadLines(out + "/000001.log"), log);
    EXPECT_TRUE(std::filesystem::exists(out + "/000002.png"));
    // The second connection recorded no document, so it has no files.
    EXPECT_FALSE(std::filesystem::exists(out + "/000003.log"));
    // One per client, two in all.
    EXPECT_EQ(emulator->Connections(), 2);
    std::filesystem::remove_all(out);
}

TEST_P(EscPosEmulatorTest, RecordsDocumentsWhateverTheState) {
    const auto emulator = Start(GetParam());
    emulator->SetState(TEscPosState::PaperEnd);
    const TEscPosFd client = Open(*emulator, GetParam());
    ASSERT_TRUE(client);
    // In the paper-end state the receipt is still decoded to its cut and recorded.
    ASSERT_EQ(Send(client, Receipt(1, 1)), Receipt(1, 1).size());
    ASSERT_TRUE(emulator->WaitForDocuments(1, ArriveTime));
    EXPECT_TRUE(emulator->Documents()[0].Cut);
}

TEST_P(EscPosEmulatorTest, StopsDecodingAConnectionAtAMalformedCommand) {
    const auto emulator = Start(GetParam());
    {
        const TEscPosFd client = Open(*emulator, GetParam());
        ASSERT_TRUE(client);
        // Byte offsets count from the connection's first byte. Initialise is bytes 0–1 and the
        // one-row band is bytes 2–10, so the unknown command starts at byte 11.
        const TBytes stream = Initialise + Band(1, 0, 1, 1) + Bytes({0x1B, 0x21, 0x00}) +
                              Bytes({0x10, 0x04, 0x01}) + CutPartial;
        ASSERT_EQ(Send(client, stream), stream.size());
        // Decoding has stopped, so the status query after the error goes unanswered and the cut is
        // never seen.
        EXPECT_EQ(Receive(client, 1, SilenceMs), TBytes{});
    }
    // The client closed at the end of the block, which ends the document with its error line.
    ASSERT_TRUE(emulator->WaitForDocuments(1, ArriveTime));
    EXPECT_EQ(emulator->Errors(), TLines{"unknown command 1B 21 at byte 11"});
    const TEscPosReceived document = emulator->Documents()[0];
    EXPECT_FALSE(document.Cut);
    EXPECT_EQ(document.Commands,
              (TLines{"initialise", "raster 1x1", "error: unknown command 1B 21 at byte 11"}));

    // The next connection starts afresh.
    const TEscPosFd client = Open(*emulator, GetParam());
    ASSERT_TRUE(client);
    ASSERT_EQ(Send(client, Bytes({0x10, 0x04, 0x01})), 3u);
    EXPECT_EQ(Receive(client, 1), Bytes({0x12}));
}

TEST_P(EscPosEmulatorTest, AConnectionEndingInsideACommandIsAnError) {
    const auto emulator = Start(GetParam());
    {
        const TEscPosFd client = Open(*emulator, GetParam());
        ASSERT_TRUE(client);
        const TBytes band = Band(2, 0, 2, 2);
        // 13 bytes in all: 2 of initialise, plus the 2x2 band's 8 header bytes and 3 of its 4 data
        // bytes.
        ASSERT_EQ(Send(client, Initialise + TBytes(band.begin(), band.end() - 1)), 13u);
    }
    ASSERT_TRUE(emulator->WaitForDocuments(1, ArriveTime));
    // The raster began at byte 2, right after initialise, and 3 of its 4 data bytes came before
    // the end.
    const std::string error = "stream ends inside raster 2x2, 3 of 4 data bytes at byte 2";
    EXPECT_EQ(emulator->Errors(), TLines{error});
    // The unfinished raster is not logged as a raster. Only the error line follows initialise.
    EXPECT_EQ(emulator->Documents()[0].Commands, (TLines{"initialise", "error: " + error}));
}

TEST_P(EscPosEmulatorTest, NoStatusAnswersStillRecordsTheDocument) {
    const auto emulator = Start(GetParam());
    emulator->SetFault(TEscPosFault::NoStatusAnswers);
    const TEscPosFd client = Open(*emulator, GetParam());
    ASSERT_TRUE(client);
    const TBytes stream = Initialise + StatusQueries + Band(1, 0, 1, 1) + CutPartial;
    ASSERT_EQ(Send(client, stream), stream.size());
    // The four queries draw no bytes, yet decoding carries on past them.
    EXPECT_EQ(Receive(client, 1, SilenceMs), TBytes{});
    ASSERT_TRUE(emulator->WaitForDocuments(1, ArriveTime));
    EXPECT_EQ(emulator->Documents()[0].Commands,
              (TLines{"initialise", "status 1 -> none", "status 2 -> none", "status 3 -> none",
                      "status 4 -> none", "raster 1x1", "cut partial"}));

    // The fault is checked at each query, so once it is cleared on the same connection the next
    // query is answered.
    emulator->SetFault(TEscPosFault::None);
    ASSERT_EQ(Send(client, Bytes({0x10, 0x04, 0x01})), 3u);
    EXPECT_EQ(Receive(client, 1), Bytes({0x12}));
}

TEST_P(EscPosEmulatorTest, AnswersACompletionRequestOnceTheDocumentBeforeItIsRecorded) {
    const struct {
        TEscPosCompletionReply Reply;
        TEscPosFault Fault;
        TBytes Answer;
        std::string Line;
    } cases[] = {
        {TEscPosCompletionReply::Answer, TEscPosFault::None, CompletionAnswer("0042"),
         "completion 0042 -> answered"},
        {TEscPosCompletionReply::AnswerAnotherId, TEscPosFault::None, CompletionAnswer("1042"),
         "completion 0042 -> answered 1042"},
        // Skipped whole: the status query after it is answered.
        {TEscPosCompletionReply::Ignore, TEscPosFault::None, {}, "completion 0042 -> none"},
        // A printer that answers no status query answers no completion request either.
        {TEscPosCompletionReply::Answer,
         TEscPosFault::NoStatusAnswers,
         {},
         "completion 0042 -> none"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Line + (c.Fault == TEscPosFault::None ? "" : ", no status answers"));
        const auto emulator = Start(GetParam());
        emulator->SetCompletionReply(c.Reply);
        emulator->SetFault(c.Fault);
        const TEscPosFd client = Open(*emulator, GetParam());
        ASSERT_TRUE(client);
        // The receipt ends in a cut, so the completion request and the status query after it fall
        // outside the document and are logged there.
        const TBytes stream = Receipt(1, 1) + CompletionRequest("0042") + Bytes({0x10, 0x04, 0x01});
        ASSERT_EQ(Send(client, stream), stream.size());
        const bool answers = c.Fault == TEscPosFault::None;
        // The status byte 0x12 comes after the completion answer, if there is one. With Ignore the
        // Answer is empty, so only the status byte is read. With the fault set, nothing is
        // expected, and only SilenceMs is waited.
        const TBytes expected = answers ? c.Answer + Bytes({0x12}) : TBytes{};
        EXPECT_EQ(Receive(client, c.Answer.size() + 1, answers ? ArriveMs : SilenceMs), expected);
        if (answers) {
            // By the time the answer is read, the document must already be recorded, since the
            // request is answered only once the document before it is.
            EXPECT_EQ(emulator->Documents().size(), 1u);
        }
        const auto deadline = std::chrono::steady_clock::now() + ArriveTime;
        // Polls until both outside lines are logged, so the comparison below does not race the
        // emulator.
        while (emulator->CommandsOutsideDocuments().size() < 2 &&
               std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(10ms);
        }
        EXPECT_EQ(emulator->CommandsOutsideDocuments(),
                  (TLines{c.Line, answers ? "status 1 -> 12" : "status 1 -> none"}));
        ASSERT_TRUE(emulator->WaitForDocuments(1, ArriveTime));
        EXPECT_EQ(emulator->Documents()[0].Commands,
                  (TLines{"initialise", "raster 1x1", "cut partial"}));
        EXPECT_EQ(emulator->Errors(), TLines{});
    }
}

// A clock the test moves by hand, from an hour past the steady clock's epoch.
class TManualClock {
public:
    // The reading of the clock before any Set. PrintTimes measures every time from it.
    static constexpr std::chrono::steady_clock::time_point Start{std::chrono::hours(1)};

    std::chrono::steady_clock::time_point Now() const {
        // The elapsed time is atomic because the emulator calls Now on its own thread while the
        // test calls Set.
        return Start + std::chrono::milliseconds(FElapsedMs.load());
    }
    // Set only moves the reading, and the emulator sees it the next time it asks. Tests therefore
    // follow a Set with a Receive that waits for the effect.
    void Set(std::chrono::milliseconds elapsed) { FElapsedMs = elapsed.count(); }

private:
    std::atomic<long long> FElapsedMs{0};
};

// When a document came, began and finished printing, in milliseconds of the manual clock.
std::vector<long long> PrintTimes(const TEscPosReceived& document) {
    const auto ms = [](std::chrono::steady_clock::time_point at) {
        return std::chrono::duration_cast<std::chrono::milliseconds>(at - TManualClock::Start)
            .count();
    };
    // Returned in the order Received, Started, Finished. For example, {0, 600, 950} is a document
    // that came at 0, waited for another until 600 and took 350 ms.
    return {ms(document.Printing.Received), ms(document.Printing.Started),
            ms(document.Printing.Finished)};
}

// 100 mm/s is 800 rows a second, on top of 100 ms a document: 400 rows take 600 ms, 200 rows
// 350 ms and 8 rows 110 ms. The second document waits for the first to be out, the completion
// request after it for both; a document that comes to an idle printer starts at once.
TEST_P(EscPosEmulatorTest, PrintsDocumentsOneAfterAnotherAtItsSpeed) {
    TManualClock clock;
    const auto emulator = Start(GetParam());
    // The emulator reads time only through this function, so the time stays still until the test
    // calls Set. Both receipts below therefore arrive at 0.
    emulator->SetClock([&clock] { return clock.Now(); });
    emulator->SetPrintSpeed(100);
    emulator->SetPrintingTime(100ms);
    const TEscPosFd client = Open(*emulator, GetParam());
    ASSERT_TRUE(client);
    // A 400-row receipt and a 200-row receipt, each one byte wide, then a completion request for
    // id 0042.
    const TBytes stream = Receipt(1, 400) + Receipt(1, 200) + CompletionRequest("0042");
    ASSERT_EQ(Send(client, stream), stream.size());
    ASSERT_TRUE(emulator->WaitForDocuments(2, ArriveTime));
    std::vector<TEscPosReceived> documents = emulator->Documents();
    EXPECT_EQ(PrintTimes(documents[0]), (std::vector<long long>{0, 0, 600}));
    EXPECT_EQ(PrintTimes(documents[1]), (std::vector<long long>{0, 600, 950}));

    clock.Set(949ms);
    // At 949 ms, one millisecond before both documents finish, the 7-byte completion answer must
    // not have come yet.
    EXPECT_EQ(Receive(client, 7, SilenceMs), TBytes{});
    clock.Set(950ms);
    EXPECT_EQ(Receive(client, 7), CompletionAnswer("0042"));

    clock.Set(2000ms);
    // The printer has been idle since 950 ms, so the 8-row document starts as soon as it arrives
    // at 2000 ms.
    ASSERT_EQ(Send(client, Receipt(1, 8)), Receipt(1, 8).size());
    ASSERT_TRUE(emulator->WaitForDocuments(3, ArriveTime));
    documents = emulator->Documents();
    EXPECT_EQ(PrintTimes(documents[2]), (std::vector<long long>{2000, 2000, 2110}));
    EXPECT_EQ(emulator->Errors(), TLines{});
}

TEST_P(EscPosEmulatorTest, CloseMidDocumentClosesAfterTheRasterHeader) {
    const auto emulator = Start(GetParam());
    emulator->SetFault(TEscPosFault::CloseMidDocument);
    const TEscPosFd client = Open(*emulator, GetParam());
    ASSERT_TRUE(client);
    // Status before the document is still answered.
    ASSERT_EQ(Send(client, Bytes({0x10, 0x04, 0x01})), 3u);
    EXPECT_EQ(Receive(client, 1), Bytes({0x12}));
    // 72 bytes wide by 200 rows. The first band's header announces 72 x 24 = 1728 data bytes.
    const TBytes receipt = Receipt(72, 200);
    // The count is not checked, because the printer stops reading and closes after taking only
    // part of the receipt.
    Send(client, receipt, SilenceMs);
    EXPECT_TRUE(EndsWithin(client, ArriveMs));
    ASSERT_TRUE(emulator->WaitForDocuments(1, ArriveTime));
    const TEscPosReceived document = emulator->Documents()[0];
    EXPECT_FALSE(document.Cut);
    // No raster was complete, so the document has no picture.
    EXPECT_TRUE(document.Image.isNull());
    EXPECT_EQ(document.Commands,
              (TLines{"initialise", "incomplete raster 72x24, 0 of 1728 data bytes",
                      "closed by the printer mid-document"}));
    EXPECT_EQ(emulator->Errors(), TLines{});

    // Opened again, the printer serves as before: nothing of the cut-off stream is left over.
    emulator->SetFault(TEscPosFault::None);
    const TEscPosFd again = Open(*emulator, GetParam());
    ASSERT_TRUE(again);
    // A fresh receipt and query on a new connection are decoded from their first byte.
    ASSERT_EQ(Send(again, Receipt(1, 1) + Bytes({0x10, 0x04, 0x01})), Receipt(1, 1).size() + 3);
    EXPECT_EQ(Receive(again, 1), Bytes({0x12}));
    ASSERT_TRUE(emulator->WaitForDocuments(2, ArriveTime));
    EXPECT_EQ(emulator->Documents()[1].Commands,
              (TLines{"initialise", "raster 1x1", "cut partial"}));
    EXPECT_EQ(emulator->Errors(), TLines{});
}

TEST_P(EscPosEmulatorTest, CloseMidDocumentClosesAfterHundredsOfBytesWithoutRaster) {
    const auto emulator = Start(GetParam());
    emulator->SetFault(TEscPosFault::CloseMidDocument);
    const TEscPosFd client = Open(*emulator, GetParam());
    ASSERT_TRUE(client);
    TBytes stream = Initialise;
    // 1000 one-line feeds, 3000 bytes, so the close must fall somewhere among them.
    for (int i = 0; i < 1000; ++i) {
        stream = stream + Bytes({0x1B, 0x64, 0x01});
    }
    Send(client, stream + CutPartial, SilenceMs);
    EXPECT_TRUE(EndsWithin(client, ArriveMs));
    ASSERT_TRUE(emulator->WaitForDocuments(1, ArriveTime));
    const TLines commands = emulator->Documents()[0].Commands;
    EXPECT_FALSE(emulator->Documents()[0].Cut);
    // The two bounds show the printer closed neither at once nor only after most of the feeds.
    EXPECT_GT(commands.size(), 10u);
    EXPECT_LT(commands.size(), 500u);
    EXPECT_EQ(commands.back(), "closed by the printer mid-document");
}

TEST_P(EscPosEmulatorTest, NeverReadStallsTheWriterAndAnswersNothing) {
    const auto emulator = Start(GetParam());
    emulator->SetFault(TEscPosFault::NeverRead);
    const TEscPosFd client = Open(*emulator, GetParam());
    ASSERT_TRUE(client);
    // All 12 bytes are accepted into the transport's buffers even though the emulator never reads
    // them.
    ASSERT_EQ(Send(client, StatusQueries), StatusQueries.size());
    EXPECT_EQ(Receive(client, 1, SilenceMs), TBytes{});
    // A client with default buffers: the writes stop being taken well before a megabyte.
    const std::size_t taken = Send(client, TBytes(4 << 20, 0), SilenceMs);
    EXPECT_LT(taken, std::size_t(1 << 20));
    EXPECT_EQ(emulator->Documents().size(), 0u);
    const auto deadline = std::chrono::steady_clock::now() + ArriveTime;
    // The connection counts even though nothing was read from it. The loop allows for it being
    // counted after the client has already started writing.
    while (emulator->Connections() < 1 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(emulator->Connections(), 1);
}

TEST_P(EscPosEmulatorTest, RefuseConnectionsTurnsThePrinterAwayUntilCleared) {
    const auto emulator = Start(GetParam());
    // Taken for both transports, but compared only on the pseudo-terminal.
    const std::string path = emulator->PtyPath();
    const TEscPosFd served = Open(*emulator, GetParam());
    ASSERT_TRUE(served);
    ASSERT_EQ(Send(served, Bytes({0x10, 0x04, 0x01})), 3u);
    EXPECT_EQ(Receive(served, 1), Bytes({0x12}));

    emulator->SetFault(TEscPosFault::RefuseConnections);
    // Setting the fault also ends the connection already being served.
    EXPECT_TRUE(EndsWithin(served, ArriveMs));
    if (GetParam() == TTransport::Tcp) {
        const TEscPosFd client = StartConnect(emulator->Port());
        // The connect is refused either at once, which leaves ECONNREFUSED in errno, or when the
        // handshake is answered, which FinishConnect reports.
        EXPECT_EQ(client ? FinishConnect(client, ArriveMs) : errno, ECONNREFUSED);
    } else {
        // Opened blocking here, because the open itself must fail, with EIO.
        const TEscPosFd client(open(emulator->PtyPath().c_str(), O_RDWR | O_NOCTTY));
        EXPECT_FALSE(client);
        EXPECT_EQ(errno, EIO);
    }

    emulator->SetFault(TEscPosFault::None);
    const TEscPosFd client = Open(*emulator, GetParam());
    ASSERT_TRUE(client);
    ASSERT_EQ(Send(client, Bytes({0x10, 0x04, 0x01})), 3u);
    EXPECT_EQ(Receive(client, 1), Bytes({0x12}));
    if (GetParam() == TTransport::Pty && geteuid() == 0) {
        EXPECT_EQ(emulator->PtyPath(), path);  // hung up, not replaced
    }
}

TEST_P(EscPosEmulatorTest, StopsPromptlyWithAClientConnected) {
    for (const TEscPosFault fault : {TEscPosFault::None, TEscPosFault::NeverRead}) {
        auto emulator = Start(GetParam());
        emulator->SetFault(fault);
        const TEscPosFd client = Open(*emulator, GetParam());
        ASSERT_TRUE(client);
        // Leaves the emulator in the middle of a document, with unread bytes in the NeverRead
        // case.
        Send(client, Initialise + Band(2, 0, 2, 2));
        std::this_thread::sleep_for(50ms);
        const auto start = std::chrono::steady_clock::now();
        // Destroying the emulator must stop it and drop the client within a second, in both cases.
        emulator.reset();
        EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
    }
}

TBytes AsbOn(int selection) {
    // The selection byte says which changes to report. Selection 0x00 turns reporting off, which
    // is logged as "asb 00 -> off".
    return Bytes({0x1D, 0x61, selection});
}

TBytes Block(TEscPosState state) {
    // The four bytes expected for a state, taken from the shared encoder so the tests compare
    // against one source.
    const auto block = test_support::EscPosAsbBlock(state);
    return TBytes(block.begin(), block.end());
}

TEST_P(EscPosEmulatorTest, AsbSendsABlockAtOnceAndAtEachChangeItSelects) {
    const auto emulator = Start(GetParam());
    const TEscPosFd client = Open(*emulator, GetParam());
    ASSERT_TRUE(client);
    // Online/offline and the roll paper sensors.
    ASSERT_EQ(Send(client, AsbOn(0x0A)), 3u);
    // Turning reporting on sends the current state's block at once, before any change.
    EXPECT_EQ(Receive(client, 4), Bytes({0x10, 0x00, 0x00, 0x00}));
    const struct {
        TEscPosState State;
        TBytes Block;
    } changes[] = {
        {TEscPosState::PaperNearEnd, Bytes({0x10, 0x00, 0x03, 0x00})},
        {TEscPosState::CoverOpen, Bytes({0x38, 0x00, 0x00, 0x00})},
        {TEscPosState::Offline, Bytes({0x18, 0x00, 0x00, 0x00})},
        {TEscPosState::PaperEnd, Bytes({0x18, 0x00, 0x0F, 0x00})},
        {TEscPosState::Online, Bytes({0x10, 0x00, 0x00, 0x00})},
    };
    for (const auto& change : changes) {
        SCOPED_TRACE("state " + std::to_string(int(change.State)));
        emulator->SetState(change.State);
        // Each change in a selected sensor or in online status sends exactly one block.
        EXPECT_EQ(Receive(client, 4), change.Block);
    }
    // The same state again is no change. A block of a change goes before any answer given in
    // the new state, so the answer alone shows that no block came.
    emulator->SetState(TEscPosState::Online);
    // The only byte that arrives is the answer, which shows that setting the same state again sent
    // no block.
    ASSERT_EQ(Send(client, Bytes({0x10, 0x04, 0x01})), 3u);
    EXPECT_EQ(Receive(client, 1), Bytes({0x12}));

    // The paper sensors alone: going offline is not reported, paper end is, with the rest of the
    // state as it is then.
    ASSERT_EQ(Send(client, AsbOn(0x08)), 3u);
    // A new selection also sends a fresh block at once.
    EXPECT_EQ(Receive(client, 4), Block(TEscPosState::Online));
    emulator->SetState(TEscPosState::Offline);
    ASSERT_EQ(Send(client, Bytes({0x10, 0x04, 0x01})), 3u);
    // The offline answer 0x1A arrives with no block before it, since online status is not selected
    // now.
    EXPECT_EQ(Receive(client, 1), Bytes({0x1A}));
    emulator->SetState(TEscPosState::PaperEnd);
    EXPECT_EQ(Receive(client, 4), Block(TEscPosState::PaperEnd));
    // A change and its undoing before the thread looks: two blocks, in order.
    emulator->SetState(TEscPosState::PaperNearEnd);
    emulator->SetState(TEscPosState::PaperEnd);
    // Both changes produce blocks in order, neither merged nor dropped, 8 bytes in all.
    EXPECT_EQ(Receive(client, 8),
              Block(TEscPosState::PaperNearEnd) + Block(TEscPosState::PaperEnd));

    // Off: nothing more. The answer after it shows that it has been taken.
    ASSERT_EQ(Send(client, AsbOn(0x00) + Bytes({0x10, 0x04, 0x04})), 6u);
    // The answer to status 4 in the paper-end state. It arriving means the off command before it
    // has been taken.
    EXPECT_EQ(Receive(client, 1), Bytes({0x7E}));
    emulator->SetState(TEscPosState::Online);
    ASSERT_EQ(Send(client, Bytes({0x10, 0x04, 0x04})), 3u);
    EXPECT_EQ(Receive(client, 1), Bytes({0x12}));
    EXPECT_EQ(Receive(client, 1, SilenceMs), TBytes{});

    EXPECT_EQ(emulator->CommandsOutsideDocuments(),
              (TLines{"asb 0A -> 10 00 00 00", "status 1 -> 12", "asb 08 -> 10 00 00 00",
                      "status 1 -> 1A", "asb 00 -> off", "status 4 -> 7E", "status 4 -> 12"}));
    // Ten blocks: six under selection 0x0A (one at switch-on and five changes) and four under 0x08
    // (one at switch-on, then paper end, near end and paper end again).
    EXPECT_EQ(emulator->Exchanges().AsbBlocks, 10);
    EXPECT_EQ(emulator->Errors(), TLines{});
}

TEST_P(EscPosEmulatorTest, AsbEndsAtInitialise) {
    const auto emulator = Start(GetParam());
    const TEscPosFd client = Open(*emulator, GetParam());
    ASSERT_TRUE(client);
    ASSERT_EQ(Send(client, AsbOn(0x1F)), 3u);
    EXPECT_EQ(Receive(client, 4), Block(TEscPosState::Online));
    // Initialise turns reporting off. The status answer shows it was processed before the state
    // changes.
    ASSERT_EQ(Send(client, Initialise + Bytes({0x10, 0x04, 0x01})), 5u);
    EXPECT_EQ(Receive(client, 1), Bytes({0x12}));
    emulator->SetState(TEscPosState::CoverOpen);
    ASSERT_EQ(Send(client, Bytes({0x10, 0x04, 0x02})), 3u);
    // 0x16 arriving alone shows that the cover opening sent no block.
    EXPECT_EQ(Receive(client, 1), Bytes({0x16}));
    // On again inside a document: the block goes out there, and is in the document's log.
    ASSERT_EQ(Send(client, AsbOn(0x02)), 3u);
    EXPECT_EQ(Receive(client, 4), Block(TEscPosState::CoverOpen));
    // 9 band bytes and 3 cut bytes.
    ASSERT_EQ(Send(client, Band(1, 0, 1, 1) + CutPartial), 12u);
    ASSERT_TRUE(emulator->WaitForDocuments(1, ArriveTime));
    // The document begins at the initialise, so the queries and the ASB command after it belong to
    // it.
    EXPECT_EQ(emulator->Documents()[0].Commands,
              (TLines{"initialise", "status 1 -> 12", "status 2 -> 16", "asb 02 -> 38 00 00 00",
                      "raster 1x1", "cut partial"}));
}

TEST_P(EscPosEmulatorTest, AModelWithoutAsbOrAnswersSendsNoBlock) {
    const struct {
        bool Supported;
        TEscPosFault Fault;
        std::string Line;
    } cases[] = {
        {false, TEscPosFault::None, "asb 0A -> ignored"},
        {true, TEscPosFault::NoStatusAnswers, "asb 0A -> none"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Line);
        const auto emulator = Start(GetParam());
        emulator->SetAsbSupported(c.Supported);
        emulator->SetFault(c.Fault);
        const TEscPosFd client = Open(*emulator, GetParam());
        ASSERT_TRUE(client);
        // The command's three bytes are taken whole: the query after it is answered.
        const bool answers = c.Fault == TEscPosFault::None;
        // The 3-byte ASB command and a 3-byte status 4 query.
        ASSERT_EQ(Send(client, AsbOn(0x0A) + Bytes({0x10, 0x04, 0x04})), 6u);
        // Waits until both commands are logged, so the state change below comes after them.
        ASSERT_TRUE(
            Within(ArriveMs, [&] { return emulator->CommandsOutsideDocuments().size() == 2; }));
        emulator->SetState(TEscPosState::PaperEnd);
        ASSERT_EQ(Send(client, Bytes({0x10, 0x04, 0x04})), 3u);
        ASSERT_TRUE(
            Within(ArriveMs, [&] { return emulator->CommandsOutsideDocuments().size() == 3; }));
        // With answers, 0x12 comes for the first status 4 in the online state and 0x7E in paper
        // end, with no block between them.
        EXPECT_EQ(Receive(client, answers ? 2 : 1, answers ? ArriveMs : SilenceMs),
                  answers ? Bytes({0x12, 0x7E}) : TBytes{});
        if (answers) {
            // Nothing follows the two answers, so the change to paper end sent no block.
            EXPECT_EQ(Receive(client, 1, SilenceMs), TBytes{});
        }
        EXPECT_EQ(emulator->CommandsOutsideDocuments()[0], c.Line);
        // The ASB command is counted even when it is ignored or left unanswered.
        EXPECT_EQ(emulator->Exchanges().AsbCommands, 1);
        EXPECT_EQ(emulator->Exchanges().AsbBlocks, 0);
        EXPECT_EQ(emulator->Errors(), TLines{});
    }
}

TEST_P(EscPosEmulatorTest, AsbStopsWhenTheModelLosesIt) {
    const auto emulator = Start(GetParam());
    const TEscPosFd client = Open(*emulator, GetParam());
    ASSERT_TRUE(client);
    ASSERT_EQ(Send(client, AsbOn(0x02)), 3u);
    EXPECT_EQ(Receive(client, 4), Block(TEscPosState::Online));
    // With ASB support taken away, the change to offline sends no block, so 0x1A is the next byte
    // read.
    emulator->SetAsbSupported(false);
    emulator->SetState(TEscPosState::Offline);
    ASSERT_EQ(Send(client, Bytes({0x10, 0x04, 0x01})), 3u);
    EXPECT_EQ(Receive(client, 1), Bytes({0x1A}));
}

// The paper running out half way through a document on the manual clock: the block follows when
// the clock passes that point, without a status query. ASB goes on after the document, since its
// initialise turns it off.
TEST_P(EscPosEmulatorTest, AsbReportsThePaperRunningOutWhilePrinting) {
    TManualClock clock;
    const auto emulator = Start(GetParam());
    emulator->SetClock([&clock] { return clock.Now(); });
    emulator->SetPrintingTime(1000ms, true);
    const TEscPosFd client = Open(*emulator, GetParam());
    ASSERT_TRUE(client);
    ASSERT_EQ(Send(client, Receipt(1, 8) + AsbOn(0x08)), Receipt(1, 8).size() + 3);
    EXPECT_EQ(Receive(client, 4), Block(TEscPosState::Online));
    // The receipt's bytes came before the ASB command, so it has been recorded by the time the
    // switch-on block arrives.
    ASSERT_EQ(emulator->Documents().size(), 1u);
    clock.Set(499ms);
    // At 499 ms the paper has not yet run out, so no block comes.
    EXPECT_EQ(Receive(client, 4, SilenceMs), TBytes{});
    clock.Set(500ms);
    EXPECT_EQ(Receive(client, 4), Block(TEscPosState::PaperEnd));
}

// States change on another thread while the client asks without pause: every block arrives
// whole between answers, the answers come in order, and the last block is the last state's.
TEST_P(EscPosEmulatorTest, AsbBlocksNeverSplitAnAnswer) {
    // Each round is 4 status queries and a completion request, 23 bytes. The changer thread makes
    // 200 state changes meanwhile.
    constexpr int Rounds = 100;
    const auto emulator = Start(GetParam());
    const TEscPosFd client = Open(*emulator, GetParam());
    ASSERT_TRUE(client);
    ASSERT_EQ(Send(client, AsbOn(0x0A)), 3u);
    ASSERT_EQ(Receive(client, 4), Block(TEscPosState::Online));
    const TBytes round = StatusQueries + CompletionRequest("0042");
    std::thread changer([&] {
        // Not paper end, where completion requests go unanswered.
        const TEscPosState states[] = {TEscPosState::CoverOpen, TEscPosState::PaperNearEnd,
                                       TEscPosState::Offline, TEscPosState::Online};
        for (int i = 0; i < Rounds * 2; ++i) {
            // Cycles through four states, each differing from the one before in online status or
            // in the roll paper sensors.
            emulator->SetState(states[i % 4]);
            std::this_thread::yield();
        }
    });
    for (int i = 0; i < Rounds; ++i) {
        // Sent without reading anything back, so the answers pile up in the client's receive
        // buffer.
        Send(client, round);
    }
    changer.join();
    // A last status 1 after the changer has finished. Its answer is the 401st and marks the end of
    // the stream, and any block from the last change comes before it.
    ASSERT_EQ(Send(client, Bytes({0x10, 0x04, 0x01})), 3u);

    TBytes stream;
    int answers = 0;
    int completions = 0;
    int blocks = 0;
    TBytes lastBlock;
    // Reads piece by piece until the last query's answer, telling the three kinds apart by their
    // first byte.
    while (answers < Rounds * 4 + 1) {
        const TBytes head = Receive(client, 1);
        ASSERT_EQ(head.size(), 1u) << answers << " answers, " << blocks << " blocks";
        // Completion answers start with 0x37 and are 7 bytes long.
        if (head[0] == 0x37) {
            EXPECT_EQ(head + Receive(client, 6), CompletionAnswer("0042"));
            ++completions;
        } else if ((head[0] & 0x93) == 0x10) {
            lastBlock = head + Receive(client, 3);
            ASSERT_EQ(lastBlock.size(), 4u);
            for (std::size_t at = 1; at < 4; ++at) {
                // A block's other three bytes keep bits 0x90 clear. A status answer byte has 0x10
                // set, so an answer wedged inside a block would fail here.
                EXPECT_EQ(lastBlock[at] & 0x90, 0) << "block byte " << at;
            }
            ++blocks;
        } else {
            EXPECT_EQ(head[0] & 0x93, 0x12);
            ++answers;
        }
    }
    EXPECT_EQ(completions, Rounds);
    // Each change differs from the one before in what is selected.
    EXPECT_EQ(blocks, Rounds * 2);
    // The changer's last state is Online.
    EXPECT_EQ(lastBlock, Block(TEscPosState::Online));
    EXPECT_EQ(Receive(client, 1, SilenceMs), TBytes{});
    const test_support::TEscPosExchanges exchanges = emulator->Exchanges();
    EXPECT_EQ(exchanges.AsbBlocks, blocks + 1);  // and the one at GS a
    // Query 1 was sent once more at the end, so it counts 101.
    EXPECT_EQ(exchanges.StatusQueries, (std::array<int, 4>{Rounds + 1, Rounds, Rounds, Rounds}));
}

// Runs every TEST_P above once per transport.
INSTANTIATE_TEST_SUITE_P(Transports, EscPosEmulatorTest,
                         testing::Values(TTransport::Tcp, TTransport::Pty), Name);

// Over TCP only: a connection at a time, and a printer gone from the network.
class EscPosTcpEmulatorTest : public EscPosEmulatorTest {};

TEST_F(EscPosTcpEmulatorTest, ServesOneConnectionAtATime) {
    const auto emulator = TEscPosEmulator::OnTcp();
    TEscPosFd first = Open(*emulator, TTransport::Tcp);
    const TEscPosFd second = Open(*emulator, TTransport::Tcp);
    ASSERT_TRUE(first);
    ASSERT_TRUE(second);  // in the backlog
    // The second client queries first, while it is still waiting in the backlog, then the first
    // client queries.
    ASSERT_EQ(Send(second, Bytes({0x10, 0x04, 0x02})), 3u);
    ASSERT_EQ(Send(first, Bytes({0x10, 0x04, 0x01})), 3u);
    EXPECT_EQ(Receive(first, 1), Bytes({0x12}));
    // The second client's query stays unanswered while the first connection is served.
    EXPECT_EQ(Receive(second, 1, SilenceMs), TBytes{});
    first.Reset();
    // Closing the first client lets the emulator take the second and answer its waiting query.
    EXPECT_EQ(Receive(second, 1), Bytes({0x12}));
    EXPECT_EQ(emulator->Connections(), 2);
}

// On the pseudo-terminal a client that closes and opens again at once may find it still on, as
// on a serial printer, which keeps it while it is powered.
TEST_F(EscPosTcpEmulatorTest, AsbEndsWithTheConnection) {
    const auto emulator = TEscPosEmulator::OnTcp();
    {
        const TEscPosFd client = Open(*emulator, TTransport::Tcp);
        ASSERT_TRUE(client);
        ASSERT_EQ(Send(client, AsbOn(0x02)), 3u);
        EXPECT_EQ(Receive(client, 4), Block(TEscPosState::Online));
    }
    // A new connection starts with ASB off, so the change to offline below sends no block before
    // the answer.
    const TEscPosFd client = Open(*emulator, TTransport::Tcp);
    ASSERT_TRUE(client);
    ASSERT_EQ(Send(client, Bytes({0x10, 0x04, 0x01})), 3u);
    EXPECT_EQ(Receive(client, 1), Bytes({0x12}));
    emulator->SetState(TEscPosState::Offline);
    ASSERT_EQ(Send(client, Bytes({0x10, 0x04, 0x01})), 3u);
    EXPECT_EQ(Receive(client, 1), Bytes({0x1A}));
    EXPECT_EQ(Receive(client, 1, SilenceMs), TBytes{});
}

TEST_F(EscPosTcpEmulatorTest, AOneConnectionModelTurnsAnotherConnectAwayWhileServing) {
    const auto emulator = TEscPosEmulator::OnTcp();
    emulator->SetConnections(test_support::TEscPosConnections::One);
    TEscPosFd first = Open(*emulator, TTransport::Tcp);
    ASSERT_TRUE(first);
    ASSERT_EQ(Send(first, Bytes({0x10, 0x04, 0x01})), 3u);
    EXPECT_EQ(Receive(first, 1), Bytes({0x12}));
    // Two attempts, both turned away while the first is being served. Each counts in
    // ConnectionsRefused.
    for (int attempt = 0; attempt < 2; ++attempt) {
        // The handshake completes before the printer resets the connection: the client sees the
        // reset at once or on its first read.
        const TEscPosFd second = StartConnect(emulator->Port());
        ASSERT_TRUE(second);
        const int connected = FinishConnect(second, ArriveMs);
        EXPECT_TRUE(connected == ECONNRESET || (connected == 0 && EndsWithin(second, ArriveMs)))
            << std::strerror(connected);
    }
    // The first is served on, and a connect right after it closes is served.
    ASSERT_EQ(Send(first, Bytes({0x10, 0x04, 0x02})), 3u);
    EXPECT_EQ(Receive(first, 1), Bytes({0x12}));
    first.Reset();
    // Only accepted connections count, so the total is two: the first and this one.
    const TEscPosFd next = Open(*emulator, TTransport::Tcp);
    ASSERT_TRUE(next);
    ASSERT_EQ(Send(next, Bytes({0x10, 0x04, 0x04})), 3u);
    EXPECT_EQ(Receive(next, 1), Bytes({0x12}));
    const test_support::TEscPosExchanges exchanges = emulator->Exchanges();
    EXPECT_EQ(exchanges.Connections, 2);
    EXPECT_EQ(exchanges.ConnectionsRefused, 2);
    EXPECT_EQ(emulator->Connections(), 2);
}

TEST_F(EscPosTcpEmulatorTest, CountsEachKindOfExchange) {
    const auto emulator = TEscPosEmulator::OnTcp();
    const struct {
        TBytes Asked;
        std::size_t Answered;  // bytes
    } connections[] = {
        {Bytes({0x10, 0x04, 0x01, 0x10, 0x04, 0x04, 0x10, 0x04, 0x04}) + AsbOn(0x08), 3 + 4},
        {Bytes({0x10, 0x04, 0x02}) + CompletionRequest("0001") + CompletionRequest("0002") +
             AsbOn(0x00),
         1 + 7 + 7},
    };
    for (const auto& connection : connections) {
        const TEscPosFd client = Open(*emulator, TTransport::Tcp);
        ASSERT_TRUE(client);
        // Every connection ends with status 3, whose answer is the last byte read.
        const TBytes asked = connection.Asked + Bytes({0x10, 0x04, 0x03});
        ASSERT_EQ(Send(client, asked), asked.size());
        // Up to the last answer: everything before it has been taken.
        EXPECT_EQ(Receive(client, connection.Answered + 1).size(), connection.Answered + 1);
    }
    test_support::TEscPosExchanges expected;
    expected.Connections = 2;
    // Query 1 once and query 4 twice in the first connection, query 2 once in the second, and
    // query 3 once in each.
    expected.StatusQueries = {1, 1, 2, 2};
    expected.CompletionRequests = 2;
    expected.AsbCommands = 2;
    // Only the switch-on in the first connection sends a block. Selection 0x00 in the second turns
    // reporting off.
    expected.AsbBlocks = 1;
    EXPECT_EQ(emulator->Exchanges(), expected);
}

TEST_F(EscPosTcpEmulatorTest, UnreachableLeavesAConnectHanging) {
    const auto emulator = TEscPosEmulator::OnTcp();
    emulator->SetFault(TEscPosFault::Unreachable);
    for (int attempt = 0; attempt < 2; ++attempt) {
        const TEscPosFd client = StartConnect(emulator->Port());
        ASSERT_TRUE(client);
        // The connect neither succeeds nor fails within 500 ms.
        EXPECT_EQ(FinishConnect(client, 500), ETIMEDOUT);
    }
    // Neither hanging attempt counts as a connection.
    EXPECT_EQ(emulator->Connections(), 0);

    emulator->SetFault(TEscPosFault::None);
    const TEscPosFd client = Open(*emulator, TTransport::Tcp);
    ASSERT_TRUE(client);
    ASSERT_EQ(Send(client, Bytes({0x10, 0x04, 0x04})), 3u);
    EXPECT_EQ(Receive(client, 1), Bytes({0x12}));
}

TEST_F(EscPosTcpEmulatorTest, UnreachableDropsTheConnectionBeingServed) {
    const auto emulator = TEscPosEmulator::OnTcp();
    const TEscPosFd client = Open(*emulator, TTransport::Tcp);
    ASSERT_TRUE(client);
    // 2 initialise bytes and the 9-byte one-row band, so a document is open when the fault is set.
    ASSERT_EQ(Send(client, Initialise + Band(1, 0, 1, 1)), 11u);
    ASSERT_EQ(Send(client, Bytes({0x10, 0x04, 0x01})), 3u);
    EXPECT_EQ(Receive(client, 1), Bytes({0x12}));
    emulator->SetFault(TEscPosFault::Unreachable);
    EXPECT_TRUE(EndsWithin(client, ArriveMs));
    ASSERT_TRUE(emulator->WaitForDocuments(1, ArriveTime));
    // The open document ends with the close's reason as its last command.
    EXPECT_EQ(emulator->Documents()[0].Commands.back(),
              "closed by the printer: gone from the network");
}

// Over the pseudo-terminal only: a serial line with nothing at the other end.
class EscPosPtyEmulatorTest : public EscPosEmulatorTest {};

TEST_F(EscPosPtyEmulatorTest, UnreachableTakesEverythingAndAnswersNothing) {
    const auto emulator = TEscPosEmulator::OnPty();
    emulator->SetFault(TEscPosFault::Unreachable);
    {
        const TEscPosFd client = Open(*emulator, TTransport::Pty);
        ASSERT_TRUE(client);
        const TBytes stream = StatusQueries + Receipt(72, 100);
        // Every byte is taken, though nothing at the other end answers or records anything.
        EXPECT_EQ(Send(client, stream), stream.size());
        EXPECT_EQ(Receive(client, 1, SilenceMs), TBytes{});
    }
    // No document appears, even though the receipt ends in a cut.
    EXPECT_FALSE(emulator->WaitForDocuments(1, std::chrono::milliseconds(SilenceMs)));
}

TEST(EscPosImageTest, TheHighBitIsTheLeftmostDot) {
    struct TCase {
        std::uint8_t Byte;
        std::string Dots;  // left to right, # black
    };
    const std::vector<TCase> cases = {
        {0x80, "#......."}, {0x01, ".......#"}, {0xA0, "#.#....."},
        {0x0F, "....####"}, {0x00, "........"}, {0xFF, "########"},
    };
    for (const TCase& test : cases) {
        test_support::TEscPosRaster raster;
        raster.WidthBytes = 1;
        raster.Rows = 1;
        raster.Data = {test.Byte};
        // A single one-byte row gives an image eight dots wide and one high.
        const QImage image = test_support::EscPosImage({raster});
        std::string dots;
        for (int x = 0; x < image.width(); ++x) {
            dots += image.constScanLine(0)[x] == 0 ? '#' : '.';
        }
        EXPECT_EQ(dots, test.Dots) << int(test.Byte);
    }
    // An empty list of rasters gives a null image.
    EXPECT_TRUE(test_support::EscPosImage({}).isNull());
}

}  // namespace
