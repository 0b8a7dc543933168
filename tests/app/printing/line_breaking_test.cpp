#include "app/printing/line_breaking.h"

#include <gtest/gtest.h>

#include <QFontMetricsF>
#include <QImage>
#include <cmath>

#include "app/printing/document_renderer.h"
#include "app/printing/escpos_raster.h"

namespace {

constexpr int Size = 9;

// How wide text is in the print font at Size on a page of the receipt printers' resolution.
qreal Width(const QString& text) {
    QImage page(1, 1, QImage::Format_RGB32);
    const int dotsPerMeter = int(std::lround(app::RasterDpi / 0.0254));
    page.setDotsPerMeterX(dotsPerMeter);
    page.setDotsPerMeterY(dotsPerMeter);
    return QFontMetricsF(app::PrintFont(Size), &page).horizontalAdvance(text);
}

// The narrowest whole number of dots text fits in.
int Fitting(const QString& text) {
    return int(std::ceil(Width(text)));
}

std::vector<QString> Lines(const QString& text, int width) {
    std::vector<QString> lines;
    for (const QStringView line : app::BreakLines(text, Size, width)) {
        lines.push_back(line.toString());
    }
    return lines;
}

std::string Shown(const std::vector<QString>& lines) {
    std::string shown;
    for (const QString& line : lines) {
        shown += "[" + line.toStdString() + "]";
    }
    return shown;
}

TEST(LineBreaking, TextBreaksAtBlanksAndALongWordBetweenWholeCharacters) {
    const QString dish = QStringLiteral("Шашлык из баранины");
    const struct {
        const char* what;
        QString text;
        int width;
        std::vector<QString> lines;
    } cases[] = {
        {"nothing", QString(), 10, {QString()}},
        {"only blanks, as they are", QStringLiteral("   "), 10, {QStringLiteral("   ")}},
        {"text as wide as the line, as it is", dish, Fitting(dish), {dish}},
        {"text that fits but for its trailing blanks, as it is",
         QStringLiteral("  Борщ   "),
         Fitting(QStringLiteral("  Борщ")),
         {QStringLiteral("  Борщ   ")}},
        {"text wider than the line by a dot at most",
         dish,
         Fitting(dish) - 1,
         {QStringLiteral("Шашлык из"), QStringLiteral("баранины")}},
        {"blanks around breaks and at the ends out, runs within a line kept",
         QStringLiteral("  Шашлык   из \t баранины на\nуглях  "),
         Fitting(QStringLiteral("баранины на")),
         {QStringLiteral("Шашлык   из"), QStringLiteral("баранины на"), QStringLiteral("углях")}},
        {"no break at a no-break space",
         QStringLiteral("Чай 200\u00a0мл"),
         Fitting(QStringLiteral("Чай 200")),
         {QStringLiteral("Чай"), QStringLiteral("200\u00a0мл")}},
        {"a word wider than the line cut where it must be, the rest going on with the next word",
         QStringLiteral("Шашлычище из"),
         Fitting(QStringLiteral("Шашлыч")),
         {QStringLiteral("Шашлыч"), QStringLiteral("ище из")}},
        {"a line narrower than any letter, one letter a line",
         QStringLiteral("ab c"),
         1,
         {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")}},
        {"a letter never cut from its combining accent",
         QStringLiteral("и\u0306и\u0306"),
         1,
         {QStringLiteral("и\u0306"), QStringLiteral("и\u0306")}},
        {"a surrogate pair never cut in two",
         QString::fromUcs4(U"\U0001D400\U0001D401"),
         1,
         {QString::fromUcs4(U"\U0001D400"), QString::fromUcs4(U"\U0001D401")}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Shown(Lines(c.text, c.width)), Shown(c.lines)) << c.what;
    }
}

}  // namespace
