/*
 * Renders a snapshot as compact JSON for the status page: the database's role and reachability,
 * queue figures, one object per printer, recent errors and document entries. Invalid times and
 * absent optional numbers are written as null. PrinterLabel names a printer by its roles joined
 * with "/", or by its own name when it has none; the health reasons use it too.
 */
#include "app/status/status_json.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace app {

namespace {

QJsonValue Time(const QDateTime& at) {
    if (!at.isValid()) {
        return QJsonValue::Null;
    }
    // Recast to a fixed offset equal to its own, so the same instant is written in ISODate form
    // with that offset.
    return at.toOffsetFromUtc(at.offsetFromUtc()).toString(Qt::ISODate);
}

QString RoleName(TQueueRole::TPart part) {
    switch (part) {
        case TQueueRole::TPart::Printing:
            return QStringLiteral("printing");
        case TQueueRole::TPart::Standby:
            return QStringLiteral("standby");
        case TQueueRole::TPart::Unknown:
            break;
    }
    // Unknown and any value the switch does not name both read "unknown".
    return QStringLiteral("unknown");
}

// reachable is null before the first check, so a reader can tell "not checked yet" from "down".
QJsonObject Database(const TStatusSnapshot& snapshot) {
    return {
        {QStringLiteral("server"), snapshot.Role.Server},
        {QStringLiteral("reachable"),
         snapshot.Reachable ? QJsonValue(*snapshot.Reachable) : QJsonValue(QJsonValue::Null)},
        {QStringLiteral("checked"), Time(snapshot.Checked)},
        {QStringLiteral("role"), RoleName(snapshot.Role.Part)},
        {QStringLiteral("holder"), snapshot.Role.Holder},
    };
}

QJsonObject Queue(const TStatusSnapshot& snapshot) {
    const std::optional<qint64> oldestAge = snapshot.OldestAgeSeconds();
    QJsonObject queue{
        {QStringLiteral("pending"),
         snapshot.Pending ? QJsonValue(*snapshot.Pending) : QJsonValue(QJsonValue::Null)},
        {QStringLiteral("oldestSince"), Time(snapshot.OldestSince)},
        {QStringLiteral("oldestAgeSeconds"),
         oldestAge ? QJsonValue(*oldestAge) : QJsonValue(QJsonValue::Null)},
        {QStringLiteral("documentsWaiting"), snapshot.DocumentsWaiting()},
        {QStringLiteral("lastPrinted"), QJsonValue::Null},
    };
    // Replaces the null set above, so the key is present either way.
    if (snapshot.LastPrinted) {
        queue[QStringLiteral("lastPrinted")] = QJsonObject{
            {QStringLiteral("job"), snapshot.LastPrinted->Job},
            {QStringLiteral("type"), snapshot.LastPrinted->Type},
            {QStringLiteral("at"), Time(snapshot.LastPrinted->At)},
        };
    }
    return queue;
}

QJsonObject Printer(const TStatusSnapshot& snapshot, const TPrinterView& printer) {
    QJsonObject documents;
    // Every result gets a key, with 0 where no document ended that way.
    for (const auto& [result, name] : DocumentResultNames) {
        documents[QLatin1String(name)] = printer.DocumentsEnded(result);
    }
    QJsonValue backup = QJsonValue::Null;
    // A backup index outside the snapshot's printers leaves backup null.
    if (printer.Backup && std::size_t(*printer.Backup) < snapshot.Printers.size()) {
        const TPrinterView& standIn = snapshot.Printers[std::size_t(*printer.Backup)];
        backup = QJsonObject{{QStringLiteral("index"), standIn.Index},
                             {QStringLiteral("name"), PrinterLabel(standIn)}};
    }
    return {
        {QStringLiteral("index"), printer.Index},
        {QStringLiteral("name"), printer.Name},
        {QStringLiteral("roles"), QJsonArray::fromStringList(printer.Roles)},
        {QStringLiteral("label"), PrinterLabel(printer)},
        {QStringLiteral("state"), StateName(printer.State)},
        {QStringLiteral("detail"), printer.Detail},
        {QStringLiteral("since"), Time(printer.Since)},
        {QStringLiteral("up"), printer.Up},
        {QStringLiteral("downSeconds"), printer.DownSeconds},
        {QStringLiteral("backup"), backup},
        {QStringLiteral("waiting"), printer.Waiting},
        {QStringLiteral("oldestWaitingSeconds"), printer.OldestWaitingSeconds},
        {QStringLiteral("documents"), documents},
    };
}

}  // namespace

QString PrinterLabel(const TPrinterView& printer) {
    // Example: roles BAR and KASSA give "BAR/KASSA"; the status builds roles from a set, so they
    // come sorted.
    return printer.Roles.isEmpty() ? printer.Name : printer.Roles.join(QLatin1Char('/'));
}

QByteArray StatusJson(const TStatusSnapshot& snapshot) {
    QJsonArray printers;
    for (const TPrinterView& printer : snapshot.Printers) {
        printers.append(Printer(snapshot, printer));
    }
    QJsonArray errors;
    for (const TStatusError& error : snapshot.Errors) {
        errors.append(QJsonObject{{QStringLiteral("at"), Time(error.At)},
                                  {QStringLiteral("text"), error.Text},
                                  {QStringLiteral("count"), error.Count}});
    }
    QJsonArray documents;
    for (const TDocumentPicture& document : snapshot.Documents) {
        documents.append(QJsonObject{
            {QStringLiteral("number"), document.Number},
            {QStringLiteral("time"), Time(document.Time)},
            {QStringLiteral("printer"), document.Printer},
            {QStringLiteral("title"), document.Title},
            {QStringLiteral("kind"), document.Kind},
            {QStringLiteral("picture"), QStringLiteral("/documents/%1.png").arg(document.Number)},
        });
    }
    const QJsonObject status{
        {QStringLiteral("now"), Time(snapshot.Now)},
        {QStringLiteral("started"), Time(snapshot.Started)},
        {QStringLiteral("database"), Database(snapshot)},
        {QStringLiteral("queue"), Queue(snapshot)},
        {QStringLiteral("printers"), printers},
        {QStringLiteral("errors"), errors},
        {QStringLiteral("documents"), documents},
    };
    // Compact output has no indentation or line breaks.
    return QJsonDocument(status).toJson(QJsonDocument::Compact);
}

}  // namespace app
