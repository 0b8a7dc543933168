#pragma once

#include <QString>

namespace app {

// How the tray icon shows a text from the database, a printer or the network as it is, markup
// and all. Qt's own icon in an X11 notification area shows its tooltip in a tooltip label, which
// takes a text that looks like markup for rich text, and its messages in a balloon of plain
// labels. Where the desktop hosts StatusNotifierItems, Qt hands the icon to the host instead: the
// tooltip goes as its plain title, and each message to the desktop's notification server, which
// reads markup in a message's body when it says it does ("body-markup"; the host also shows the
// message in the icon's tooltip while it is new, as markup).
class TTrayText {
public:
    TTrayText(bool notifierHost, bool bodyMarkup)
        : FNotifierHost(notifierHost), FBodyMarkup(bodyMarkup) {}

    // Asks the session's bus, as Qt 6.4 decides where the icon goes: to a StatusNotifierItem host
    // when the StatusNotifierWatcher says one is registered. Each question waits a second at
    // most; without an answer, Qt's own icon.
    static TTrayText OfSession();

    // What to give QSystemTrayIcon::setToolTip and showMessage for the text to read as it is.
    QString ToolTip(const QString& text) const;
    QString Message(const QString& text) const;

private:
    bool FNotifierHost;
    bool FBodyMarkup;
};

}  // namespace app
