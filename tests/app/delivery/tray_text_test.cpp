#include "app/delivery/tray_text.h"

#include <gtest/gtest.h>

#include <QTextDocument>
#include <sstream>

#include "app/delivery/server_notice.h"

namespace {

// The text a rich-text label shows of what it is given, as a notification server that reads
// markup shows it.
QString ReadAsMarkup(const QString& given) {
    QTextDocument document;
    document.setHtml(given);
    return document.toPlainText();
}

// What a tooltip label shows: it takes a text that looks like markup for rich text.
QString ReadAsToolTip(const QString& given) {
    return Qt::mightBeRichText(given) ? ReadAsMarkup(given) : given;
}

// Whichever way the desktop shows the tray, a text reads as it is: a tooltip of Qt's own icon
// and a message to a notification server that reads markup are given as markup that reads as the
// text; the rest go as they are.
TEST(TrayText, TextsReadAsTheyAreWhereverTheTrayShowsThem) {
    const QString texts[] = {
        QStringLiteral("ДРАЙВЕР VX26 — <b style='color:green'>db1</b>:3306"),
        QStringLiteral("BAR (escpos://10.0.0.6): paper end & cover <open>; 3 documents wait"),
        QStringLiteral("&amp; an entity, a \"quote\""),
        QStringLiteral("plain"),
    };
    const app::TTrayText ownIcon(false, false);
    const app::TTrayText hostWithMarkup(true, true);
    const app::TTrayText hostWithoutMarkup(true, false);
    for (const QString& text : texts) {
        SCOPED_TRACE(text.toStdString());
        EXPECT_EQ(ReadAsToolTip(ownIcon.ToolTip(text)), text);
        EXPECT_EQ(ownIcon.Message(text), text);
        EXPECT_EQ(hostWithMarkup.ToolTip(text), text);
        EXPECT_EQ(ReadAsMarkup(hostWithMarkup.Message(text)), text);
        EXPECT_EQ(hostWithoutMarkup.ToolTip(text), text);
        EXPECT_EQ(hostWithoutMarkup.Message(text), text);
    }
}

// The server in use reads as it is after the panel's title and in the tooltip of Qt's own icon.
TEST(TrayText, TheServerInUseReadsAsItIsInTheTooltip) {
    QWidget panel;
    panel.setWindowTitle(QStringLiteral("ДРАЙВЕР VX26"));
    QSystemTrayIcon tray;
    tray.setToolTip(QStringLiteral("ДРАЙВЕР VX26"));
    std::ostringstream log;
    app::TServerNotice notice(panel, tray, log, app::TTrayText(false, false));
    const QString server = QStringLiteral("<b style='color:green'>db1</b>:3306");
    notice.Tell(server);
    const QString expected = QStringLiteral("ДРАЙВЕР VX26 — ") + server;
    EXPECT_EQ(panel.windowTitle(), expected);
    EXPECT_EQ(ReadAsToolTip(tray.toolTip()), expected) << tray.toolTip().toStdString();
}

}  // namespace
