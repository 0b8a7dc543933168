/*
 * Tests of app::TErrorReport and app::TErrorLog, as the tests below check them. A report writes
 * every error to the log as one time-stamped line, shows only the first in a box from the factory
 * it is given, and counts the rest on that box until it closes. The log writes a repeated text
 * once, then counts its repeats. The count is written an hour after the first, after ten quiet
 * minutes, or when the log is destroyed. A fixed clock passed in makes these times exact.
 */
#include "app/logs/error_report.h"

#include <gtest/gtest.h>

#include <QRegularExpression>
#include <sstream>
#include <stdexcept>

#include "data_access/components/uni_error.h"

namespace {

// A box that records what it showed; it stays "open" until the test closes it.
struct TBoxLog {
    // Texts handed to Show, in order.
    std::vector<QString> shown;
    // Each count handed to SetMore.
    std::vector<int> more;
    // The callback from the last Show; calling it stands for the user closing the box.
    std::function<void()> close;
};

class TFakeBox final : public app::TErrorBox {
public:
    explicit TFakeBox(TBoxLog& log) : FLog(log) {}
    // Keeps the callback instead of calling it, so the box stays open until the test calls close.
    void Show(const QString& text, std::function<void()> closed) override {
        FLog.shown.push_back(text);
        FLog.close = std::move(closed);
    }
    void SetMore(int count) override { FLog.more.push_back(count); }

private:
    TBoxLog& FLog;
};

std::vector<std::string> Lines(const std::ostringstream& log) {
    std::vector<std::string> lines;
    std::istringstream in(log.str());
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

// The text of each line, without its time stamp.
std::vector<std::string> Texts(const std::ostringstream& log) {
    std::vector<std::string> texts;
    for (const std::string& line : Lines(log)) {
        // The separator " vx26: " is 7 characters long, so the text starts just past it.
        texts.push_back(line.substr(line.find(" vx26: ") + 7));
    }
    return texts;
}

TEST(ErrorReport, ErrorsWhileABoxIsOpenAreLoggedAndCountedNotBoxed) {
    std::ostringstream log;
    TBoxLog boxes;
    app::TErrorReport report(log, [&] { return std::make_unique<TFakeBox>(boxes); });
    report.Report(std::runtime_error("first"));
    report.Report(std::runtime_error("second"));
    report.Report(std::runtime_error("third"));
    EXPECT_EQ(boxes.shown, std::vector<QString>{QStringLiteral("first")});
    // The second and third errors arrive while the first box is open, so SetMore gets 1, then 2.
    EXPECT_EQ(boxes.more, (std::vector<int>{1, 2}));
    // Once the box is closed, the next error gets a box of its own.
    boxes.close();
    report.Report(std::runtime_error("fourth"));
    EXPECT_EQ(boxes.shown,
              (std::vector<QString>{QStringLiteral("first"), QStringLiteral("fourth")}));
    const std::vector<std::string> lines = Lines(log);
    // Four lines: errors that were only counted on the box are still logged.
    ASSERT_EQ(lines.size(), 4u);
    const QRegularExpression stamped(QStringLiteral(
        "^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d vx26: (first|second|third|fourth)$"));
    for (const std::string& line : lines) {
        EXPECT_TRUE(stamped.match(QString::fromStdString(line)).hasMatch()) << line;
    }
}

// A day-long outage fails every check: each error is written once, then counted.
TEST(ErrorLog, ARepeatedErrorIsWrittenOnceThenCountedHourlyAndWhenItEnds) {
    std::ostringstream log;
    QDateTime now(QDate(2026, 12, 11), QTime(12, 1, 10));
    {
        app::TErrorLog errors(log, [&] { return now; });
        const auto every = [&](int seconds, int times, const char* text) {
            for (int i = 0; i < times; ++i) {
                errors.Write(QString::fromLatin1(text));
                now = now.addSecs(seconds);
            }
        };
        // 26 a minute for an hour and a half, the keep-alive's error among them.
        for (int minute = 0; minute < 90; ++minute) {
            // 26 writes two seconds apart take 52 s. The keep-alive error follows, and 8 s more
            // closes the minute.
            every(2, 26, "Can't connect");
            errors.Write(QStringLiteral("Lost connection"));
            now = now.addSecs(8);
        }
        // The first "Can't connect" is written. The count line covers the 1560 that follow, up to
        // 13:01:10, an hour on. "Lost connection" starts at 12:02:02, and its 60th repeat comes an
        // hour later.
        EXPECT_EQ(Texts(log), (std::vector<std::string>{
                                  "Can't connect",
                                  "Lost connection",
                                  "Can't connect (repeated 1560 times since 12:01:10)",
                                  "Lost connection (repeated 60 times since 12:02:02)",
                              }));
        // The last of each came at 13:31:00 and 13:31:02. Quiet for ten minutes, the counts are
        // written, and the next time is new again.
        now = QDateTime(QDate(2026, 12, 11), QTime(13, 40, 59));
        // Under ten minutes after 13:31:02, so nothing is written yet.
        errors.Flush();
        EXPECT_EQ(Lines(log).size(), 4u);
        now = QDateTime(QDate(2026, 12, 11), QTime(13, 41, 2));
        // Exactly ten minutes after the last one: both counts are written. The next "Can't
        // connect" is then logged as new.
        errors.Flush();
        errors.Write(QStringLiteral("Can't connect"));
        errors.Write(QStringLiteral("Can't connect"));
    }
    // Read after `errors` is destroyed, so the count written as it closes is included. Of 2340
    // "Can't connect", 1 + 1560 were accounted before, leaving 779.
    const std::vector<std::string> texts = Texts(log);
    ASSERT_EQ(texts.size(), 8u) << log.str();
    EXPECT_EQ(std::vector<std::string>(texts.begin() + 4, texts.end()),
              (std::vector<std::string>{
                  "Can't connect (repeated 779 times since 13:01:10)",
                  "Lost connection (repeated 29 times since 13:02:02)",
                  "Can't connect",
                  // Written as the log closes.
                  "Can't connect (repeated 1 time since 13:41:02)",
              }))
        << log.str();
}

// Four short outages a few minutes apart: each is logged when it begins, its repeats counted when
// it ends, not swallowed by the count of the one before.
TEST(ErrorReport, AnOutageThatEndsAndComesBackIsLoggedAgain) {
    std::ostringstream log;
    QDateTime now(QDate(2026, 12, 11), QTime(12, 0, 0));
    // No box factory, and a test clock.
    app::TErrorReport report(log, nullptr, [&] { return now; });
    for (int outage = 0; outage < 4; ++outage) {
        for (int check = 0; check < 10; ++check) {
            report.Report(std::runtime_error("Lost connection"));
            now = now.addSecs(3);
        }
        // Ends the outage, so the next error is written again rather than counted.
        report.OutageOver();
        now = now.addSecs(180);
    }
    const std::vector<std::string> texts = Texts(log);
    ASSERT_EQ(texts.size(), 8u) << log.str();
    EXPECT_EQ(texts[2], "Lost connection");
    // Two lines per outage. The fourth starts at 12:00:00 + 3 × (30 + 180) s = 12:10:30, and 9
    // repeats follow its first.
    EXPECT_EQ(texts[7], "Lost connection (repeated 9 times since 12:10:30)");
}

TEST(ErrorReport, WithoutAScreenErrorsAreOnlyLoggedOneLineEach) {
    std::ostringstream log;
    // Without a box factory, errors are only logged.
    app::TErrorReport report(log, nullptr);
    report.Report(
        std::runtime_error("Lost connection to MySQL server during query\r\nError on "
                           "data reading from the connection:\r\nConnection reset"));
    const std::vector<std::string> lines = Lines(log);
    ASSERT_EQ(lines.size(), 1u);
    // Each CR LF in the message becomes one space, keeping the error on one log line.
    EXPECT_TRUE(
        lines[0].ends_with(" vx26: Lost connection to MySQL server during query Error on "
                           "data reading from the connection: Connection reset"))
        << lines[0];
}

TEST(ErrorReport, ClassNamesLoseTheirNamespaces) {
    // "std::" is dropped from the class name.
    EXPECT_EQ(app::ErrorClassName(std::runtime_error("x")), QStringLiteral("runtime_error"));
    const data_access::EDAError inner(2013, "lost");
    const data_access::EUniError error(inner, std::make_exception_ptr(inner));
    EXPECT_EQ(app::ErrorClassName(error), QStringLiteral("EUniError"));
}

}  // namespace
