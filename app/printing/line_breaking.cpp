#include "app/printing/line_breaking.h"

#include <QTextBoundaryFinder>

#include "app/printing/document_renderer.h"
#include "app/printing/escpos_raster.h"

namespace app {

namespace {

// Where a line may break; the no-break spaces keep what they join on one line.
bool IsBlank(QChar c) {
    return c.isSpace() && c != QChar::Nbsp && c != QChar(0x2007) && c != QChar(0x202F);
}

qsizetype SkipBlanks(QStringView text, qsizetype from) {
    while (from < text.size() && IsBlank(text[from])) {
        ++from;
    }
    return from;
}

qsizetype WordEnd(QStringView text, qsizetype from) {
    while (from < text.size() && !IsBlank(text[from])) {
        ++from;
    }
    return from;
}

class TLineFitter {
public:
    TLineFitter(int points, int width)
        : FMetrics(PrintFontMetrics(points, RasterDpi)), FWidth(width) {}

    bool Fits(QStringView line) const {
        return FMetrics.horizontalAdvance(line.toString()) <= FWidth;
    }

    // The end of the longest start of word that fits, cut between characters as the eye sees
    // them (a letter with its accents, a surrogate pair); at least one character.
    qsizetype CutEnd(QStringView word) const {
        QTextBoundaryFinder characters(QTextBoundaryFinder::Grapheme, word);
        qsizetype cut = characters.toNextBoundary();
        for (qsizetype next = characters.toNextBoundary(); next != -1 && Fits(word.first(next));
             next = characters.toNextBoundary()) {
            cut = next;
        }
        return cut;
    }

private:
    const QFontMetricsF FMetrics;
    const int FWidth;
};

}  // namespace

std::vector<QStringView> BreakLines(QStringView text, int points, int width) {
    const TLineFitter fitter(points, width);
    qsizetype end = text.size();
    while (end > 0 && IsBlank(text[end - 1])) {
        --end;
    }
    if (fitter.Fits(text.first(end))) {
        return {text};
    }
    std::vector<QStringView> lines;
    for (qsizetype start = SkipBlanks(text, 0); start < end;) {
        qsizetype lineEnd = WordEnd(text, start);
        if (!fitter.Fits(text.sliced(start, lineEnd - start))) {
            lineEnd = start + fitter.CutEnd(text.sliced(start, lineEnd - start));
        } else {
            for (qsizetype next = SkipBlanks(text, lineEnd); next < end;
                 next = SkipBlanks(text, lineEnd)) {
                const qsizetype nextEnd = WordEnd(text, next);
                if (!fitter.Fits(text.sliced(start, nextEnd - start))) {
                    break;
                }
                lineEnd = nextEnd;
            }
        }
        lines.push_back(text.sliced(start, lineEnd - start));
        start = SkipBlanks(text, lineEnd);
    }
    return lines;
}

}  // namespace app
