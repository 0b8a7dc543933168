#include "app/delivery/delivery_record.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <functional>
#include <string>

#include "tests/support/file_contents.h"
#include "tests/support/raised_message.h"

namespace {

using app::EDeliveryRecord;
using app::TDeliveryRecord;
using app::TDocumentKey;
using test_support::RaisedMessage;

const TDocumentKey Kitchen{"7", 0, "escpos://10.0.0.5"};
const TDocumentKey Control{"7", 1, "escpos://10.0.0.8"};
const TDocumentKey Bill{"8", 0, "cups:kassa 1"};

class DeliveryRecordTest : public ::testing::Test {
protected:
    QByteArray Content() const { return test_support::FileContent(path); }
    void Rewrite(const QByteArray& content) const { test_support::Overwrite(path, content); }

    QTemporaryDir directory;
    // In a directory still to be made, as on a first start.
    const QString path = directory.filePath(QStringLiteral("state/vx26/screen@localhost:3306"));
};

// What a process that starts anew reads of what an earlier one wrote: confirmed documents are
// delivered, a try begun and never resolved (a crash in the middle of a document) or one that
// may have printed is uncertain, and each such try is counted; a try that printed nothing for
// sure leaves no trace, and a dropped job is gone.
TEST_F(DeliveryRecordTest, AProcessStartedAnewReadsWhatTheLastOneRecorded) {
    const struct {
        const char* what;
        std::function<void(TDeliveryRecord&)> write;
        bool delivered;
        bool uncertain;
        int uncertainTries;
    } cases[] = {
        {"confirmed", [](TDeliveryRecord& r) { r.Sending(Kitchen), r.Confirm(Kitchen); }, true,
         false, 0},
        {"cut off while sending", [](TDeliveryRecord& r) { r.Sending(Kitchen); }, false, true, 1},
        {"not printed", [](TDeliveryRecord& r) { r.Sending(Kitchen), r.NotPrinted(Kitchen); },
         false, false, 0},
        {"not printed after a try that may have",
         [](TDeliveryRecord& r) { r.Sending(Kitchen), r.Sending(Kitchen), r.NotPrinted(Kitchen); },
         false, true, 1},
        {"two tries that may have printed, the second cut off",
         [](TDeliveryRecord& r) {
             r.Sending(Kitchen), r.NotPrinted(Kitchen), r.Sending(Kitchen), r.Sending(Kitchen);
         },
         false, true, 2},
        {"confirmed after a try that may have",
         [](TDeliveryRecord& r) { r.Sending(Kitchen), r.Sending(Kitchen), r.Confirm(Kitchen); },
         true, true, 0},
        {"dropped", [](TDeliveryRecord& r) { r.Confirm(Kitchen), r.Drop(Kitchen.Job); }, false,
         false, 0},
        {"another document of the job confirmed", [](TDeliveryRecord& r) { r.Confirm(Control); },
         false, false, 0},
    };
    for (const auto& c : cases) {
        QFile::remove(path);
        {
            TDeliveryRecord record(path);
            c.write(record);
        }
        TDeliveryRecord record(path);
        EXPECT_EQ(record.Delivered(Kitchen), c.delivered) << c.what;
        EXPECT_EQ(record.Uncertain(Kitchen), c.uncertain) << c.what;
        EXPECT_EQ(record.UncertainTries(Kitchen), c.uncertainTries) << c.what;
    }
}

// A power cut may leave the last line short: at whatever byte it ends, what came before is read
// as written, the short line as absent (unless only its line break is missing), and the next
// entry is read back too.
TEST_F(DeliveryRecordTest, ALineCutShortAtAnyByteIsReadAsAbsent) {
    {
        TDeliveryRecord record(path);
        record.Confirm(Kitchen);
        record.Confirm(Bill);
    }
    const QByteArray written = Content();
    const qsizetype lastLine = written.lastIndexOf('\n', written.size() - 2) + 1;
    for (qsizetype size = lastLine; size < written.size(); ++size) {
        Rewrite(written.left(size));
        const bool whole = size == written.size() - 1;
        TDeliveryRecord record(path);
        EXPECT_TRUE(record.Delivered(Kitchen)) << size;
        EXPECT_EQ(record.Delivered(Bill), whole) << size;
        record.Confirm(Control);
        TDeliveryRecord again(path);
        EXPECT_TRUE(again.Delivered(Kitchen)) << size;
        EXPECT_TRUE(again.Delivered(Control)) << size;
        EXPECT_EQ(again.Delivered(Bill), whole) << size;
    }
}

// Damage inside the file (a flipped byte, zeros a file system left after a crash, foreign text)
// costs the lines it hits and nothing else.
TEST_F(DeliveryRecordTest, ADamagedLineIsReadAsAbsent) {
    {
        TDeliveryRecord record(path);
        record.Confirm(Kitchen);
        record.Confirm(Control);
        record.Confirm(Bill);
    }
    const QByteArray whole = Content();
    const qsizetype second = whole.indexOf('\n') + 1;
    const qsizetype third = whole.indexOf('\n', second) + 1;
    const struct {
        const char* what;
        QByteArray content;
    } cases[] = {
        {"a flipped byte", QByteArray(whole).replace(second + 12, 1, "8")},
        {"zeros",
         whole.left(second) + QByteArray(third - second - 1, '\0') + '\n' + whole.mid(third)},
        {"foreign text", whole.left(second) + "C 7 1 escpos://10.0.0.8\n" + whole.mid(third)},
    };
    for (const auto& c : cases) {
        Rewrite(c.content);
        TDeliveryRecord record(path);
        EXPECT_TRUE(record.Delivered(Kitchen)) << c.what;
        EXPECT_FALSE(record.Delivered(Control)) << c.what;
        EXPECT_TRUE(record.Delivered(Bill)) << c.what;
    }
}

// Jobs come and go all day: once the dropped jobs' lines far outnumber the rest, the file is
// written anew with what still matters, uncertain tries included.
TEST_F(DeliveryRecordTest, StaysSmallAsJobsAreDropped) {
    TDeliveryRecord record(path);
    record.Sending(Kitchen);
    record.Sending(Kitchen);
    record.Sending(Kitchen);
    record.NotPrinted(Kitchen);
    record.Sending(Bill);
    record.Sending(Bill);
    record.Confirm(Control);
    qsizetype largest = 0;
    for (int job = 100; job < 400; ++job) {
        const TDocumentKey key{QString::number(job), 0, "escpos://10.0.0.5"};
        record.Sending(key);
        record.Confirm(key);
        record.Drop(key.Job);
        largest = std::max(largest, Content().size());
    }
    EXPECT_LT(largest, 12000);
    EXPECT_LT(Content().size(), 3000);
    EXPECT_EQ(record.Jobs(), (std::set<QString>{"7", "8"}));
    TDeliveryRecord again(path);
    EXPECT_TRUE(again.Uncertain(Kitchen));
    EXPECT_EQ(again.UncertainTries(Kitchen), 2);
    EXPECT_EQ(again.UncertainTries(Bill), 2) << "the second still unresolved";
    EXPECT_FALSE(again.Delivered(Kitchen));
    EXPECT_TRUE(again.Delivered(Control));
    EXPECT_EQ(again.Jobs(), (std::set<QString>{"7", "8"}));
    EXPECT_FALSE(QFile::exists(path + ".new"));
}

// A copy on the same machine that takes the queue over reads what the first wrote since it
// last looked.
TEST_F(DeliveryRecordTest, ARefreshReadsWhatAnotherProcessWrote) {
    TDeliveryRecord standby(path);
    EXPECT_FALSE(standby.Delivered(Kitchen));
    TDeliveryRecord printing(path);
    printing.Confirm(Kitchen);
    EXPECT_FALSE(standby.Delivered(Kitchen));
    standby.Refresh();
    EXPECT_TRUE(standby.Delivered(Kitchen));
}

// Job ids and printer names are kept as given, blanks and all.
TEST_F(DeliveryRecordTest, KeepsNamesWithAnyCharacters) {
    const TDocumentKey odd{"7 8%", 3, "cups:Касса\n1"};
    TDeliveryRecord(path).Confirm(odd);
    TDeliveryRecord record(path);
    EXPECT_TRUE(record.Delivered(odd));
    EXPECT_EQ(record.Jobs(), std::set<QString>{"7 8%"});
}

// A record that cannot be read or written stops the job with the file and the reason.
TEST_F(DeliveryRecordTest, SaysWhyItCannotBeReadOrWritten) {
    QFile file(directory.filePath(QStringLiteral("state")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    TDeliveryRecord record(path);
    EXPECT_EQ(RaisedMessage<EDeliveryRecord>([&] { record.Confirm(Kitchen); }),
              "cannot read the delivery record " + path.toStdString() + ": Not a directory");

    const QString unmakeable = QStringLiteral("/proc/vx26-state/screen");
    TDeliveryRecord nowhere(unmakeable);
    EXPECT_FALSE(nowhere.Delivered(Kitchen));
    EXPECT_EQ(RaisedMessage<EDeliveryRecord>([&] { nowhere.Confirm(Kitchen); }),
              "cannot create the directory of the delivery record " + unmakeable.toStdString() +
                  ": No such file or directory");

    const QString inDirectory = directory.filePath(QStringLiteral("a-directory"));
    QDir().mkpath(inDirectory + QStringLiteral("/x"));
    TDeliveryRecord directoryRecord(inDirectory);
    EXPECT_EQ(RaisedMessage<EDeliveryRecord>([&] { directoryRecord.Confirm(Kitchen); }),
              "cannot read the delivery record " + inDirectory.toStdString() + ": Is a directory");
}

}  // namespace
