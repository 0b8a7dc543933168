#include "app/delivery/tray_text.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QStringList>

namespace app {

namespace {

constexpr int AnswerMilliseconds = 1000;

// The first value of the answer to a call on the session's bus; invalid when there is none
// within the time.
QVariant Ask(const QString& service, const QString& path, const QString& interface,
             const QString& method, const QVariantList& arguments) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        return {};
    }
    QDBusMessage call = QDBusMessage::createMethodCall(service, path, interface, method);
    call.setArguments(arguments);
    const QDBusMessage answer = bus.call(call, QDBus::Block, AnswerMilliseconds);
    if (answer.type() != QDBusMessage::ReplyMessage || answer.arguments().isEmpty()) {
        return {};
    }
    return answer.arguments().constFirst();
}

bool NotifierHostRegistered() {
    const QString watcher = QStringLiteral("org.kde.StatusNotifierWatcher");
    const QVariant registered =
        Ask(watcher, QStringLiteral("/StatusNotifierWatcher"),
            QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"),
            {watcher, QStringLiteral("IsStatusNotifierHostRegistered")});
    return registered.value<QDBusVariant>().variant().toBool();
}

bool NotificationsReadMarkup() {
    const QVariant capabilities =
        Ask(QStringLiteral("org.freedesktop.Notifications"),
            QStringLiteral("/org/freedesktop/Notifications"),
            QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("GetCapabilities"), {});
    return capabilities.toStringList().contains(QStringLiteral("body-markup"));
}

}  // namespace

TTrayText TTrayText::OfSession() {
    const bool notifierHost = NotifierHostRegistered();
    return TTrayText(notifierHost, notifierHost && NotificationsReadMarkup());
}

QString TTrayText::ToolTip(const QString& text) const {
    if (FNotifierHost) {
        return text;
    }
    // Rich text that reads as the text, its spaces and line breaks kept.
    return QStringLiteral("<p style='white-space:pre'>") + text.toHtmlEscaped() +
           QStringLiteral("</p>");
}

QString TTrayText::Message(const QString& text) const {
    return FBodyMarkup ? text.toHtmlEscaped() : text;
}

}  // namespace app
