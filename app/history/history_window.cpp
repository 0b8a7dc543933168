#include "app/history/history_window.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QPixmap>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QVBoxLayout>
#include <algorithm>

#include "app/logs/plain_text.h"
#include "app/printing/document_marks.h"
#include "app/printing/escpos_raster.h"

namespace app {

namespace {

// Below "ПРИНТЕРЫ" in the panel's box of parameters, clear of the queue line under it.
constexpr QRect OpenButtonGeometry(248, 101, 75, 25);
// Room for the picture of 80 mm paper and a scroll bar.
constexpr int PaperRoom = 576 + 24;

enum TColumn { TimeColumn, PrinterColumn, TitleColumn, DocumentColumn, OrderColumn };

// The printer as the panel's list names it, after the service's name for it where the document
// was printed on its own printer.
QString PrinterText(const THistoryEntry& entry) {
    const QString printer = QString::number(entry.Printer) + QLatin1Char(' ') + entry.PrinterName;
    const TPrintDocument& document = entry.Document;
    if (document.LogicalPrinter.isEmpty() || document.Description.Backup) {
        return printer;
    }
    return document.LogicalPrinter + QStringLiteral(" (") + printer + QLatin1Char(')');
}

// What the document is, and the marks it came out with.
QString DocumentText(const TPrintDocument& document) {
    QString text = DocumentKindName(document.Description.Kind);
    if (document.Description.Repeat) {
        text += QStringLiteral(", повтор");
    }
    if (document.Description.Backup) {
        text += QStringLiteral(", для ") + document.LogicalPrinter;
    }
    return text;
}

}  // namespace

THistoryWindow::THistoryWindow(TDocumentHistory& history, TPrinter& printer,
                               std::function<void(const std::exception&)> reportError)
    : QWidget(nullptr, Qt::Window),
      FHistory(history),
      FPrinter(printer),
      FReportError(std::move(reportError)) {
    setWindowTitle(QStringLiteral("ИСТОРИЯ ПЕЧАТИ"));
    // Closing the panel ends the program, whether this window is open or not.
    setAttribute(Qt::WA_QuitOnClose, false);
    List = new QTreeWidget(this);
    List->setRootIsDecorated(false);
    List->setUniformRowHeights(true);
    List->setHeaderLabels({QStringLiteral("Время"), QStringLiteral("Принтер"),
                           QStringLiteral("Заголовок"), QStringLiteral("Документ"),
                           QStringLiteral("Заказ")});
    Picture = new QLabel;
    Picture->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    auto* paper = new QScrollArea(this);
    paper->setWidget(Picture);
    paper->setBackgroundRole(QPalette::Dark);
    paper->setFixedWidth(PaperRoom);
    Printers = new QComboBox(this);
    PrintCopy = new QPushButton(QStringLiteral("ПЕЧАТЬ КОПИИ"), this);
    // Printers' names and errors.
    Status = AsPlainText(new QLabel(this));
    Status->setWordWrap(true);

    auto* copyRow = new QHBoxLayout;
    copyRow->addWidget(new QLabel(QStringLiteral("Принтер:"), this));
    copyRow->addWidget(Printers, 1);
    copyRow->addWidget(PrintCopy);
    auto* left = new QVBoxLayout;
    left->addWidget(List, 1);
    left->addLayout(copyRow);
    left->addWidget(Status);
    auto* layout = new QHBoxLayout(this);
    layout->addLayout(left, 1);
    layout->addWidget(paper);
    resize(1240, 760);

    QObject::connect(List, &QTreeWidget::currentItemChanged, this, [this] { ShowSelected(); });
    QObject::connect(PrintCopy, &QPushButton::clicked, this, [this] { PrintSelected(); });
    FHistory.Changed = [this] {
        if (isVisible()) {
            Fill();
        }
    };
}

THistoryWindow::~THistoryWindow() {
    FHistory.Changed = nullptr;
}

void THistoryWindow::AddToPanel(QWidget& parameters) {
    OpenButton = new QPushButton(QStringLiteral("ИСТОРИЯ"), &parameters);
    OpenButton->setGeometry(OpenButtonGeometry);
    QObject::connect(OpenButton, &QPushButton::clicked, this, [this] { Open(); });
}

void THistoryWindow::Open() {
    Fill();
    show();
    raise();
    activateWindow();
}

void THistoryWindow::Fill() {
    const THistoryEntry* selected = Selected();
    const std::int64_t keep = selected ? selected->Number : 0;
    // Told once, when the list is whole again.
    const QSignalBlocker quiet(List);
    List->clear();
    QTreeWidgetItem* current = nullptr;
    const auto& entries = FHistory.Entries();
    for (auto entry = entries.rbegin(); entry != entries.rend(); ++entry) {
        const TPrintDocument& document = entry->Document;
        auto* item = new QTreeWidgetItem(
            List, {entry->Time.toString(QStringLiteral("dd.MM.yyyy hh:mm:ss")), PrinterText(*entry),
                   document.Title, DocumentText(document), document.Description.Order});
        item->setData(TimeColumn, Qt::UserRole, qlonglong(entry->Number));
        if (entry->Number == keep || !current) {
            current = item;
        }
    }
    for (int column = TimeColumn; column <= OrderColumn; ++column) {
        List->resizeColumnToContents(column);
    }
    Printers->clear();
    const std::vector<QString> printers = FPrinter.Printers();
    for (std::size_t i = 0; i < printers.size(); ++i) {
        Printers->addItem(QString::number(i) + QLatin1Char(' ') + printers[i]);
    }
    List->setCurrentItem(current);
    ShowSelected();
}

const THistoryEntry* THistoryWindow::Selected() const {
    const QTreeWidgetItem* item = List->currentItem();
    return item ? FHistory.Find(item->data(TimeColumn, Qt::UserRole).toLongLong()) : nullptr;
}

void THistoryWindow::ShowSelected() {
    const THistoryEntry* entry = Selected();
    PrintCopy->setEnabled(entry != nullptr);
    if (const std::int64_t shown = entry ? entry->Number : 0; shown != FShown) {
        FShown = shown;
        Status->clear();
    }
    if (!entry) {
        Picture->clear();
        Picture->adjustSize();
        return;
    }
    Picture->setPixmap(QPixmap::fromImage(RasterImage(entry->Document, entry->Width)));
    Picture->adjustSize();
    // Its own printer, where the list still has it.
    const std::vector<QString> printers = FPrinter.Printers();
    const auto own = std::find(printers.begin(), printers.end(), entry->PrinterName);
    Printers->setCurrentIndex(own == printers.end() ? -1 : int(own - printers.begin()));
    if (own == printers.end()) {
        Status->setText(QStringLiteral("Принтера %1 больше нет: выберите принтер для копии")
                            .arg(entry->PrinterName));
    }
}

void THistoryWindow::PrintSelected() {
    const THistoryEntry* entry = Selected();
    const int printer = Printers->currentIndex();
    if (!entry) {
        return;
    }
    if (printer < 0) {
        Status->setText(QStringLiteral("Выберите принтер для копии"));
        return;
    }
    // Printing lets events run, and a job printed meanwhile changes the history and this window.
    const TPrintDocument copy = CopyOf(entry->Document);
    const QString where = Printers->currentText();
    try {
        FPrinter.SetPrinterIndex(printer);
        FPrinter.PrintDocument(copy);
    } catch (const std::exception& error) {
        Status->setText(QStringLiteral("Копия не напечатана: ") + QString::fromUtf8(error.what()));
        if (FReportError) {
            FReportError(error);
        }
        return;
    }
    Status->setText(QStringLiteral("Копия напечатана на ") + where);
}

}  // namespace app
