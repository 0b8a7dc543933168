#pragma once

#include <QStringView>
#include <vector>

namespace app {

// The lines text is drawn on in PrintFont(points) so that none is wider than width dots at the
// receipt printers' resolution, as views into text; always at least one. Text that fits (its
// trailing blanks aside) is one line, as it is. Other text breaks at blanks into lines of as many
// whole words as fit, leaving out the blanks at each break and at either end (runs of blanks
// within a line stay); a word wider than a line is cut between characters, each line taking at
// least one character.
std::vector<QStringView> BreakLines(QStringView text, int points, int width);

}  // namespace app
