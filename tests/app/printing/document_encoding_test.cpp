#include "app/printing/document_encoding.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/zlib_codec.h"
#include "tests/support/raised_message.h"

// The form a document is kept in while it waits in the spool, which a copy of the service may read
// back hours later, on another machine: everything the printers draw from comes back as it was,
// and bytes that are not such a form are refused with a message, never read past their end.

namespace {

using app::DecodeDocument;
using app::EDocumentEncoding;
using app::EncodeDocument;
using app::TPrintDocument;

using Bytes = std::vector<std::uint8_t>;

// A body as the form carries it: version 1, its length, deflated.
QByteArray FormOf(const Bytes& body, std::uint8_t version = 1) {
    QByteArray form;
    form.append(char(version));
    for (std::size_t length = body.size();; length >>= 7) {
        form.append(char((length & 0x7F) | (length >= 0x80 ? 0x80 : 0)));
        if (length < 0x80) {
            break;
        }
    }
    std::vector<std::uint8_t> deflated(body.size() + 64);
    deflated.resize(
        platform::DeflateInto(body.data(), body.size(), deflated.data(), deflated.size()));
    form.append(reinterpret_cast<const char*>(deflated.data()), qsizetype(deflated.size()));
    return form;
}

// A text of the body: its length, then its bytes.
Bytes Text(const std::string& text) {
    Bytes bytes{std::uint8_t(text.size())};
    bytes.insert(bytes.end(), text.begin(), text.end());
    return bytes;
}

Bytes Join(std::initializer_list<Bytes> parts) {
    Bytes joined;
    for (const Bytes& part : parts) {
        joined.insert(joined.end(), part.begin(), part.end());
    }
    return joined;
}

// A ticket's body up to its ops: title, printer, kind, job, order, no payment types, no flags.
const Bytes TicketHead =
    Join({Text("T"), Text("BAR"), Text("ticket"), Text("7"), Text("12"), {0x00}, {0x00}});

TPrintDocument Bill() {
    TPrintDocument bill;
    bill.Title = QStringLiteral("Предчек не cвернутый");
    bill.LogicalPrinter = QStringLiteral("KASSA");
    bill.Ops = {{40, 0, 16, QStringLiteral("Кафе «Самал»")},
                {0, 125, 12, QStringLiteral("Счет на оплату № 12")},
                {-3, 2147483647, 8, QString()},
                {430, 560, 9, QStringLiteral("1 234 тг. 🍵")}};
    bill.Description = {app::TDocumentKind::ClosingReceipt,
                        QStringLiteral("812"),
                        QStringLiteral("12"),
                        {1, -4, 70000},
                        true,
                        false,
                        true};
    return bill;
}

TEST(DocumentEncoding, EverythingAPrinterDrawsFromComesBack) {
    const TPrintDocument bill = Bill();
    const TPrintDocument back = DecodeDocument(EncodeDocument(bill));
    EXPECT_EQ(back.Title, bill.Title);
    EXPECT_EQ(back.LogicalPrinter, bill.LogicalPrinter);
    EXPECT_EQ(back.Ops, bill.Ops);
    EXPECT_EQ(back.Description, bill.Description);
    EXPECT_FALSE(back.Fence);

    const TPrintDocument empty = DecodeDocument(EncodeDocument({}));
    EXPECT_TRUE(empty.Ops.empty());
    EXPECT_EQ(empty.Description, app::TDocumentDescription{});
}

// Whatever the damage, a message that says what and where, and nothing read beyond the bytes.
TEST(DocumentEncoding, BytesThatAreNoDocumentAreRefused) {
    const QByteArray ticket = EncodeDocument(Bill());
    const struct {
        const char* what;
        QByteArray bytes;
        const char* message;
    } cases[] = {
        {"nothing", QByteArray(), "cut short at byte 0"},
        {"another form", FormOf(TicketHead, 2), "form 2, not 1 at byte 0"},
        {"a body larger than its deflated bytes can hold",
         QByteArray("\x01\xFF\xFF\x3F\x78\x9C", 6), "a body of 1048575 bytes at byte 1"},
        {"a body beyond any document", QByteArray("\x01\xFF\xFF\xFF\x7F", 5),
         "a body of 268435455 bytes at byte 1"},
        {"deflated bytes cut short", ticket.left(ticket.size() - 3), "a damaged or cut body"},
        {"deflated bytes damaged", ticket.left(6) + QByteArray(ticket.size() - 6, '\x55'),
         "a damaged or cut body"},
        {"a body cut in its ops", FormOf(Join({TicketHead, {0x01, 0x02}})),
         "a count beyond the bytes left at byte "},
        {"an op cut in its text", FormOf(Join({TicketHead, {0x01, 0x00, 0x00, 0x12, 0x05, 'a'}})),
         "a count beyond the bytes left at byte 24"},
        {"bytes after the document", FormOf(Join({TicketHead, {0x00, 0x00}})),
         "bytes after the document at byte 21"},
        {"a kind of no document",
         FormOf(Join({Text("T"), Text(""), Text("menu"), Text(""), Text(""), {0x00, 0x00, 0x00}})),
         "an unknown kind of document at byte 3"},
        {"a number longer than 64 bits",
         FormOf(Join({TicketHead, {0x01}, Bytes(10, 0xFF), {0x01, 0x00, 0x00}})),
         "a number longer than 64 bits at byte 21"},
        {"a coordinate beyond an int",
         FormOf(Join({TicketHead, {0x01, 0x80, 0x80, 0x80, 0x80, 0x10, 0x00, 0x00, 0x00}})),
         "a number out of range at byte 21"},
    };
    for (const auto& c : cases) {
        const std::string message =
            test_support::RaisedMessage<EDocumentEncoding>([&] { DecodeDocument(c.bytes); });
        EXPECT_NE(message.find(c.message), std::string::npos) << c.what << ": " << message;
        EXPECT_TRUE(message.starts_with("document in the spool cannot be read: ")) << c.what;
    }
}

}  // namespace
