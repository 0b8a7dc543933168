#include "app/history/document_history.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <optional>

#include "app/state/durable_file.h"
#include "platform/system_error_text.h"

namespace app {

namespace {

// The file is a line of JSON an entry, oldest first. Only its last part is read when it has grown
// beyond this (by hand: the service writes 50 entries); a line cut by that is a damaged one.
constexpr qint64 MaxFileBytes = 64 * 1024 * 1024;
// Bounds of what an entry may hold; anything beyond is no entry of ours.
constexpr int MaxOps = 100000;
constexpr int MaxCoordinate = 1000000;
constexpr int MaxFontSize = 500;
constexpr int MaxPrinter = 1000000;

constexpr std::array<std::pair<TDocumentKind, const char16_t*>, 7> KindNames{{
    {TDocumentKind::TestPrint, u"Тестовая печать"},
    {TDocumentKind::Ticket, u"Заказ"},
    {TDocumentKind::ControlTicket, u"Заказ (контроль)"},
    {TDocumentKind::Bill, u"Счет"},
    {TDocumentKind::BillCopy, u"Счет (контроль)"},
    {TDocumentKind::ClosingReceipt, u"Чек"},
    {TDocumentKind::ClosingReceiptControl, u"Чек (контроль)"},
}};

// A whole number within the bounds, as JSON gives numbers.
std::optional<qint64> Whole(const QJsonValue& value, qint64 lowest, qint64 highest) {
    if (!value.isDouble()) {
        return std::nullopt;
    }
    const double number = value.toDouble();
    if (number != std::floor(number) || number < double(lowest) || number > double(highest)) {
        return std::nullopt;
    }
    return qint64(number);
}

QJsonObject Json(const THistoryEntry& entry) {
    const TPrintDocument& document = entry.Document;
    const TDocumentDescription& description = document.Description;
    QJsonArray payments;
    for (int type : description.PaymentTypes) {
        payments.append(type);
    }
    QJsonArray ops;
    for (const TPrintOp& op : document.Ops) {
        ops.append(QJsonArray{op.X, op.Y, op.Size, op.Text});
    }
    return {
        {"number", double(entry.Number)},
        {"time", double(entry.Time.toMSecsSinceEpoch())},
        {"printer", entry.Printer},
        {"name", entry.PrinterName},
        {"width", entry.Width},
        {"title", document.Title},
        {"logical", document.LogicalPrinter},
        {"kind", DocumentKindKey(description.Kind)},
        {"job", description.Job},
        {"order", description.Order},
        {"payments", payments},
        {"repeat", description.Repeat},
        {"backup", description.Backup},
        {"ops", ops},
    };
}

std::optional<TPrintOp> OpFrom(const QJsonValue& value) {
    const QJsonArray op = value.toArray();
    const auto x = Whole(op.at(0), -MaxCoordinate, MaxCoordinate);
    const auto y = Whole(op.at(1), -MaxCoordinate, MaxCoordinate);
    const auto size = Whole(op.at(2), 1, MaxFontSize);
    if (op.size() != 4 || !x || !y || !size || !op.at(3).isString()) {
        return std::nullopt;
    }
    return TPrintOp{int(*x), int(*y), int(*size), op.at(3).toString()};
}

std::optional<THistoryEntry> EntryFrom(const QJsonObject& object) {
    THistoryEntry entry;
    const auto number = Whole(object["number"], 1, qint64(1) << 52);
    const auto time = Whole(object["time"], 0, qint64(1) << 52);
    const auto printer = Whole(object["printer"], 0, MaxPrinter);
    const auto width = Whole(object["width"], 8, 8192);
    const QJsonArray ops = object["ops"].toArray();
    if (!number || !time || !printer || !width || ops.size() > MaxOps) {
        return std::nullopt;
    }
    entry.Number = *number;
    entry.Time = QDateTime::fromMSecsSinceEpoch(*time);
    entry.Printer = int(*printer);
    entry.PrinterName = object["name"].toString();
    entry.Width = int(*width);
    TPrintDocument& document = entry.Document;
    document.Title = object["title"].toString();
    document.LogicalPrinter = object["logical"].toString();
    TDocumentDescription& description = document.Description;
    const std::optional<TDocumentKind> kind = DocumentKindOfKey(object["kind"].toString());
    if (!kind) {
        return std::nullopt;
    }
    description.Kind = *kind;
    description.Job = object["job"].toString();
    description.Order = object["order"].toString();
    for (const QJsonValue& value : object["payments"].toArray()) {
        const auto type =
            Whole(value, std::numeric_limits<int>::min(), std::numeric_limits<int>::max());
        if (!type) {
            return std::nullopt;
        }
        description.PaymentTypes.push_back(int(*type));
    }
    description.Repeat = object["repeat"].toBool();
    description.Backup = object["backup"].toBool();
    for (const QJsonValue& value : ops) {
        const std::optional<TPrintOp> op = OpFrom(value);
        if (!op) {
            return std::nullopt;
        }
        document.Ops.push_back(*op);
    }
    return entry;
}

}  // namespace

QString DocumentKindName(TDocumentKind kind) {
    for (const auto& [known, name] : KindNames) {
        if (known == kind) {
            return QString::fromUtf16(name);
        }
    }
    return QString::fromUtf16(KindNames.front().second);
}

TDocumentHistory::TDocumentHistory(QString path, std::function<void(const QString&)> warn)
    : FPath(std::move(path)), FWarn(std::move(warn)) {
    Load();
}

const THistoryEntry* TDocumentHistory::Find(std::int64_t number) const {
    for (const THistoryEntry& entry : FEntries) {
        if (entry.Number == number) {
            return &entry;
        }
    }
    return nullptr;
}

void TDocumentHistory::Load() {
    QFile file(FPath);
    if (!file.exists()) {
        return;
    }
    if (!file.open(QIODevice::ReadOnly) ||
        (file.size() > MaxFileBytes && !file.seek(file.size() - MaxFileBytes))) {
        if (FWarn) {
            FWarn(QStringLiteral("cannot read the document history %1: %2; it starts empty")
                      .arg(FPath, file.errorString()));
        }
        return;
    }
    const QByteArray content = file.read(MaxFileBytes);
    int damaged = 0;
    for (const QByteArray& line : content.split('\n')) {
        if (line.trimmed().isEmpty()) {
            continue;
        }
        QJsonParseError error{};
        const QJsonDocument json = QJsonDocument::fromJson(line, &error);
        const std::optional<THistoryEntry> entry =
            error.error == QJsonParseError::NoError && json.isObject() ? EntryFrom(json.object())
                                                                       : std::nullopt;
        if (!entry) {
            ++damaged;
            continue;
        }
        FLastNumber = std::max(FLastNumber, entry->Number);
        FEntries.push_back(*entry);
        FLines.push_back(line.trimmed() + '\n');
        if (FEntries.size() > Capacity) {
            FEntries.pop_front();
            FLines.pop_front();
        }
    }
    if (damaged > 0 && FWarn) {
        FWarn(QStringLiteral("the document history %1: %2 damaged line(s) left out")
                  .arg(FPath)
                  .arg(damaged));
    }
}

void TDocumentHistory::Add(THistoryEntry entry) {
    entry.Number = ++FLastNumber;
    FLines.push_back(QJsonDocument(Json(entry)).toJson(QJsonDocument::Compact) + '\n');
    FEntries.push_back(std::move(entry));
    while (FEntries.size() > Capacity) {
        FEntries.pop_front();
        FLines.pop_front();
    }
    Save();
    if (Changed) {
        Changed();
    }
}

void TDocumentHistory::Save() {
    QByteArray content;
    for (const QByteArray& line : FLines) {
        content += line;
    }
    int error = MakePrivateDirectories(QFileInfo(FPath).absolutePath());
    if (error == 0) {
        error = ReplaceFile(FPath, content);
    }
    if (error != 0 && !FWriteFailing && FWarn) {
        FWarn(QStringLiteral("cannot write the document history %1: %2; it is kept until the "
                             "service ends")
                  .arg(FPath, QString::fromStdString(platform::SystemErrorText(error))));
    }
    FWriteFailing = error != 0;
}

}  // namespace app
