#include <gtest/gtest.h>

#include <QDir>
#include <QFontMetricsF>
#include <QImage>
#include <QJsonArray>
#include <QStringList>
#include <algorithm>
#include <cmath>

#include "app/connection/sql_literal.h"
#include "app/printing/document_renderer.h"
#include "app/printing/escpos_raster.h"
#include "tests/app/window/service_fixture.h"

// Dish names on kitchen tickets: a name wider than the room left of the quantity goes on below.

namespace service_test {
namespace {

// The room for a name in size 9: it ends 10 dots left of the quantity at x 500.
constexpr qreal Column = 490;
// The finest step of the face's advances: 1/64 dot.
constexpr qreal Step = 1.0 / 64;

// How wide text is in size 9 on a page of the receipt printers' resolution.
qreal Width(const QString& text) {
    QImage page(1, 1, QImage::Format_RGB32);
    const int dotsPerMeter = int(std::lround(app::RasterDpi / 0.0254));
    page.setDotsPerMeterX(dotsPerMeter);
    page.setDotsPerMeterY(dotsPerMeter);
    return QFontMetricsF(app::PrintFont(9), &page).horizontalAdvance(text);
}

// Letters the face sets side by side, and after a blank, without kerning: a word of them is as
// wide as its letters together.
const char16_t* const LatinLetters = u"aeimnrstuvw";
const char16_t* const CyrillicLetters = u"инпчшыя";

// base, a blank and a word of the letters, exactly width dots wide; empty when no word is.
QString OfWidth(const QString& base, qreal width, const char16_t* letters) {
    const auto steps = [](qreal dots) { return int(std::lround(dots / Step)); };
    std::vector<std::pair<QChar, int>> advances;
    for (const QChar letter : QString::fromUtf16(letters)) {
        advances.emplace_back(letter, steps(Width(letter)));
    }
    const QString start = base + QLatin1Char(' ');
    const int room = steps(width - Width(start));
    if (room <= 0) {
        return {};
    }
    // The last letter of a word n steps wide, for every n a word of the letters makes.
    std::vector<QChar> ending(std::size_t(room) + 1);
    const auto made = [&](int n) { return n == 0 || !ending[std::size_t(n)].isNull(); };
    for (int n = 1; n <= room; ++n) {
        for (const auto& [letter, advance] : advances) {
            if (advance <= n && made(n - advance)) {
                ending[std::size_t(n)] = letter;
            }
        }
    }
    if (!made(room)) {
        return {};
    }
    QString word;
    for (int n = room; n > 0; n -= steps(Width(ending[std::size_t(n)]))) {
        word += ending[std::size_t(n)];
    }
    const QString text = start + word;
    return Width(text) == width ? text : QString();
}

// The most letters of a kind in a row that fit the column.
int Fitting(QChar letter) {
    int count = 0;
    while (Width(QString(count + 1, letter)) <= Column) {
        ++count;
    }
    return count;
}

QString LastWord(const QString& text) {
    return text.section(QLatin1Char(' '), -1);
}

std::string Op(int x, int y, int size, const QString& text) {
    return std::to_string(x) + " " + std::to_string(y) + " " + std::to_string(size) + " " +
           text.toStdString();
}

// The ops from the body's top (350) down to the separator of a ticket for a dish whose name
// takes the lines, ordered 3 times, and 1 tea.
std::vector<std::string> TicketBody(const std::vector<QString>& lines) {
    std::vector<std::string> ops = {Op(0, 350, 9, lines[0]), Op(500, 350, 12, "3")};
    int top = 350;
    for (std::size_t i = 1; i < lines.size(); ++i) {
        top += 30;
        ops.push_back(Op(0, top, 9, lines[i]));
    }
    top += 40;
    ops.push_back(Op(0, top, 9, QStringLiteral("Чай")));
    ops.push_back(Op(500, top, 12, "1"));
    ops.push_back(Op(0, top + 70, 9, QString(70, QLatin1Char('-'))));
    return ops;
}

// The document a virtual printer wrote, as the printer was handed it.
app::TPrintDocument PrintDocument(const QJsonObject& json) {
    app::TPrintDocument document{json[QStringLiteral("title")].toString(), {}};
    for (const QJsonValue& value : json[QStringLiteral("ops")].toArray()) {
        const QJsonObject op = value.toObject();
        document.Ops.push_back({op[QStringLiteral("x")].toInt(), op[QStringLiteral("y")].toInt(),
                                op[QStringLiteral("size")].toInt(),
                                op[QStringLiteral("text")].toString()});
    }
    return document;
}

// The smallest rectangle holding every black dot.
QRect Ink(const QImage& image) {
    QRect ink;
    for (int y = 0; y < image.height(); ++y) {
        const uchar* row = image.constScanLine(y);
        for (int x = 0; x < image.width(); ++x) {
            if (row[x] == 0) {
                ink |= QRect(x, y, 1, 1);
            }
        }
    }
    return ink;
}

using TicketNamesTest = ServiceTest;

// Each name as the one dish of a kitchen ticket (and of the control ticket) with tea after it;
// the breaks are made where the face's own widths put them.
TEST_F(TicketNamesTest, ANameWiderThanTheColumnGoesOnBelowWithTheQuantityOnItsFirstLine) {
    const QString latinBase = QStringLiteral("Lamb shashlik with");
    const QString latinAt = OfWidth(latinBase, Column, LatinLetters);
    const QString latinAbove = OfWidth(latinBase, Column + Step, LatinLetters);
    const QString base = QStringLiteral("Шашлык из баранины");
    const QString below = OfWidth(base, Column - Step, CyrillicLetters);
    const QString at = OfWidth(base, Column, CyrillicLetters);
    const QString above = OfWidth(base, Column + Step, CyrillicLetters);
    for (const QString& name : {latinAt, latinAbove, below, at, above}) {
        ASSERT_FALSE(name.isEmpty()) << "no word of the letters makes the width";
    }
    const int sh = Fitting(QChar(u'ш'));
    const int w = Fitting(QLatin1Char('w'));
    const QString blanks(200, QLatin1Char(' '));
    const struct {
        const char* what;
        QString name;
        std::vector<QString> lines;
    } cases[] = {
        {"Latin, as wide as the column: as before", latinAt, {latinAt}},
        {"Latin, a step wider: the last word goes down",
         latinAbove,
         {latinBase, LastWord(latinAbove)}},
        {"a line a step narrower than the column, the next word below",
         below + QStringLiteral(" с луком"),
         {below, QStringLiteral("с луком")}},
        {"a line as wide as the column, the next words below",
         at + QStringLiteral(" с луком и зеленью"),
         {at, QStringLiteral("с луком и зеленью")}},
        {"a line a step wider: its last word goes down with the next",
         above + QStringLiteral(" с луком"),
         {base, LastWord(above) + QStringLiteral(" с луком")}},
        {"a Cyrillic word longer than the column is cut where it must be",
         QString(sh + 5, QChar(u'ш')) + QStringLiteral(" суп"),
         {QString(sh, QChar(u'ш')), QString(5, QChar(u'ш')) + QStringLiteral(" суп")}},
        {"a Latin word longer than two lines takes three",
         QString(2 * w + 3, QLatin1Char('w')),
         {QString(w, QLatin1Char('w')), QString(w, QLatin1Char('w')), QStringLiteral("www")}},
        {"blanks at the ends and at a break left out, a run within a line kept",
         QStringLiteral("   ") + at + QStringLiteral("    с  луком  "),
         {at, QStringLiteral("с  луком")}},
        {"a name that fits keeps its blanks",
         QStringLiteral("  Борщ  по-домашнему  "),
         {QStringLiteral("  Борщ  по-домашнему  ")}},
        {"a name of blanks only, as before", blanks, {blanks}},
    };
    InsertSettings();
    InsertPrinters();
    Execute(
        u"insert into zakaz (id, date_open, date_close, client, tables, waitres) values "
        u"(12, 1765360800, null, null, 3, 'Айгерим')");
    app::TForm1& window = Start();
    window.settings();
    for (const auto& c : cases) {
        Execute(u"delete from menu");
        Execute(u"delete from podzakaz");
        Execute(u"insert into menu (id, name) values (1, " +
                app::SqlQuoted(c.name.toStdU16String()).For(window.UniConnection1) +
                u"), (2, 'Чай')");
        Execute(
            u"insert into podzakaz (zakaz, podzakaz, menu, kolvo, price, printer) values "
            u"(12, 1, 1, 3, 100, 2), (12, 1, 2, 1, 100, 2)");
        Execute(
            u"insert into print (type, status, zakaz, podzakaz) values ('podzakaz', 'no', 12, 1)");
        window.Guarded([&] { window.check_print(); });
        ASSERT_EQ(errors, std::vector<std::string>{}) << c.what;
        for (const char* printerName : {"1-kitchen", "3-control"}) {
            std::vector<std::string> body;
            for (const app::TPrintOp& op :
                 PrintDocument(Documents(QString::fromLatin1(printerName)).back()).Ops) {
                if (op.Y >= 350 && op.Size != 7) {
                    body.push_back(Op(op.X, op.Y, op.Size, op.Text));
                }
            }
            EXPECT_EQ(body, TicketBody(c.lines)) << c.what << " on " << printerName;
        }
    }
}

// The sample restaurant's first job: the kitchen's ticket for a borscht and the long shashlik.
TEST_F(TicketNamesTest, TheSamplesLongNameReadsWholeAndItsQuantityStandsClearOnThePaper) {
    Load("db/sample.sql");
    app::TForm1& window = Start();
    window.settings();
    window.Guarded([&] { window.check_print(); });
    ASSERT_EQ(errors, std::vector<std::string>{});
    const auto kitchen = Documents(QStringLiteral("1-kitchen"));
    ASSERT_EQ(kitchen.size(), 1u);
    const app::TPrintDocument ticket = PrintDocument(kitchen[0]);

    const QString name = QStringLiteral("Шашлык из баранины на углях с луком и зеленью");
    const auto first = std::find_if(ticket.Ops.begin(), ticket.Ops.end(), [](const auto& op) {
        return op.Text.startsWith(QStringLiteral("Шашлык"));
    });
    ASSERT_NE(first, ticket.Ops.end());
    ASSERT_NE(first + 1, ticket.Ops.end());
    const app::TPrintOp quantity = first[1];
    EXPECT_EQ(Op(quantity.X, quantity.Y, quantity.Size, quantity.Text),
              Op(500, first->Y, 12, QStringLiteral("1")));
    std::vector<app::TPrintOp> lines = {*first};
    for (auto op = first + 2;
         op != ticket.Ops.end() && op->X == 0 && op->Size == 9 && op->Y == lines.back().Y + 30;
         ++op) {
        lines.push_back(*op);
    }
    QStringList words;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        EXPECT_EQ(lines[i].Size, 9);
        EXPECT_LE(Width(lines[i].Text), Column) << lines[i].Text.toStdString();
        if (i + 1 < lines.size()) {
            EXPECT_GT(
                Width(lines[i].Text + QLatin1Char(' ') + lines[i + 1].Text.section(' ', 0, 0)),
                Column)
                << "line " << i + 1 << " had room for the next word";
        }
        words << lines[i].Text;
    }
    EXPECT_EQ(words.join(QLatin1Char(' ')), name);
    EXPECT_GT(lines.size(), 1u);

    // On the printer's image a clear column of paper stands between the name and the quantity.
    const QRect nameInk = Ink(app::RasterImage({QString(), lines}, 576));
    const QRect quantityInk = Ink(app::RasterImage({QString(), {quantity}}, 576));
    EXPECT_LT(nameInk.right() + 1, quantityInk.left())
        << "the name's ink ends at x " << nameInk.right() << ", the quantity's begins at x "
        << quantityInk.left();
    EXPECT_TRUE(nameInk.intersects(QRect(0, quantityInk.top(), 576, quantityInk.height())));

    const QString output = QStringLiteral(VX26_TEST_OUTPUT);
    ASSERT_TRUE(QDir().mkpath(output));
    const QString picture = output + QStringLiteral("/sample-kitchen-ticket.png");
    ASSERT_TRUE(app::RasterImage(ticket, 576).save(picture));
    RecordProperty("picture", picture.toStdString());
}

}  // namespace
}  // namespace service_test
