#pragma once

#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QTreeWidget>
#include <QWidget>
#include <exception>
#include <functional>

#include "app/history/document_history.h"
#include "app/printing/printer.h"

namespace app {

// The window of the document history: the documents printed, newest first; the one selected as
// the picture its printer got; and a copy of it, its first line "КОПИЯ", printed on its own
// printer or on one picked. A copy changes nothing in the database and is no job's document.
class THistoryWindow : public QWidget {
public:
    // A failed copy is also told to reportError, as the panel's buttons tell theirs.
    THistoryWindow(TDocumentHistory& history, TPrinter& printer,
                   std::function<void(const std::exception&)> reportError);
    ~THistoryWindow() override;

    // Puts the button that opens the window on the panel's box of parameters, below "ПРИНТЕРЫ".
    void AddToPanel(QWidget& parameters);
    // Shows the window with the history as it is now.
    void Open();

    // The window's parts, as tests reach them.
    QPushButton* OpenButton = nullptr;
    QTreeWidget* List = nullptr;
    QLabel* Picture = nullptr;
    QComboBox* Printers = nullptr;
    QPushButton* PrintCopy = nullptr;
    QLabel* Status = nullptr;

private:
    // Lists the history and the printers anew, keeping the document selected.
    void Fill();
    void ShowSelected();
    void PrintSelected();
    const THistoryEntry* Selected() const;

    TDocumentHistory& FHistory;
    TPrinter& FPrinter;
    std::function<void(const std::exception&)> FReportError;
    // The number of the document shown: what the window says of it stays while it is shown.
    std::int64_t FShown = 0;
};

}  // namespace app
