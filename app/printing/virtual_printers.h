#pragma once

#include <QByteArray>
#include <QPageLayout>
#include <QString>
#include <optional>
#include <vector>

#include "app/printing/printer.h"

namespace app {

// Printers that are directories: each subdirectory of a directory is a receipt printer named
// after it, and every document printed on it becomes a numbered JSON description (what was drawn
// where) and a PDF of the page, so tests and demonstrations can see exactly what was printed.
// The list is read once, when the object is made, so indexes keep meaning the same printer.
class TVirtualPrinters : public TPrinterBackend {
public:
    static constexpr int Dpi = 203;
    static constexpr int PageWidth = 576;

    explicit TVirtualPrinters(QString directory);

    // The subdirectories of directory, sorted by the bytes of their names; none when it is
    // missing.
    static std::vector<QString> List(const QString& directory);
    // The height in dots of the page a document is printed on: its texts, at least an inch.
    static int PageHeight(const TPrintDocument& document);
    // The document as a PDF of one page at Dpi: on the layout given, else PageWidth wide and
    // PageHeight long without margins. Raises EPrinter when it cannot be drawn.
    static QByteArray Pdf(const TPrintDocument& document,
                          const std::optional<QPageLayout>& layout = std::nullopt);

    std::vector<QString> PrinterNames() const override { return FNames; }
    // The first printer, when there is one.
    int DefaultPrinter() const override { return FNames.empty() ? -1 : 0; }
    // Writes NNNNNN.pdf, then NNNNNN.json, numbered on from the highest number in the printer's
    // directory.
    void Print(int index, const TPrintDocument& document) override;
    // Whether the printer's directory can take documents, as VirtualDirectoryHealth says.
    TPrinterHealth Probe(int index) const override;

private:
    QString FDirectory;
    std::vector<QString> FNames;
};

// Writes the document into the directory of one virtual printer as the next NNNNNN.pdf and then
// NNNNNN.json, the JSON naming the printer; raises EPrinter when the directory is missing or the
// PDF cannot be written, EPrintUncertain when the JSON cannot be written after it.
void WriteVirtualDocument(const QString& directory, const QString& printer,
                          const TPrintDocument& document);

// Whether a virtual printer's directory can take documents: "ready", or not ready when it is
// missing ("directory missing") or cannot be written ("directory not writable").
TPrinterHealth VirtualDirectoryHealth(const QString& directory);

}  // namespace app
