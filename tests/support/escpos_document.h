#pragma once

#include <QImage>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/escpos_decoder.h"

namespace test_support {

// When a document came and when it was on paper, on the emulator's clock. A printer prints one
// document after another: one that comes while another prints starts once that one is out.
struct TEscPosPrintTimes {
    std::chrono::steady_clock::time_point Received;
    std::chrono::steady_clock::time_point Started;
    // Out: a completion request after it is answered from then on.
    std::chrono::steady_clock::time_point Finished;
};

// One document the emulator received, from initialise to cut (or to the end of the connection).
struct TEscPosReceived {
    // Raster bands stacked; Format_Grayscale8, black dots 0, white 255; width = bytes per row * 8
    // of the widest band, narrower bands left-aligned on white.
    QImage Image;
    // Its command log, e.g. "initialise", "raster 72x128", "feed 3", "cut partial",
    // "status 1 -> 12".
    std::vector<std::string> Commands;
    bool Cut = false;  // ended by a cut
    // The commands outside documents that followed it on its connection: the status queries
    // and the completion request after it, a drawer pulse, the buzzer.
    std::vector<std::string> After = {};
    TEscPosPrintTimes Printing = {};
};

// Splits the commands of one connection into documents. A document opens at initialise or at a
// raster when none is open and ends at a cut; an initialise inside a document stays in it, as on
// paper. Other commands while no document is open (a status query before printing, a drawer kick
// after the cut) belong to no document and are kept aside.
class TEscPosPaper {
public:
    // Takes one command with its log line; returns the document it ends, if any.
    std::optional<TEscPosReceived> Take(TEscPosEvent&& event, std::string line);
    // Adds a line (an error, a note) to the open document's log, or sets it aside.
    void Note(std::string line);
    // The connection ended: the open document when it has more than initialise, status queries,
    // completion requests and ASB commands; otherwise its lines are set aside.
    std::optional<TEscPosReceived> End();

    bool Open() const { return FOpen; }
    // The lines set aside since the last call.
    std::vector<std::string> TakeAside();

private:
    TEscPosReceived Close(bool cut);

    bool FOpen = false;
    bool FPrinted = false;
    std::vector<TEscPosRaster> FBands;
    std::vector<std::string> FCommands;
    std::vector<std::string> FAside;
};

// Stacks raster bands into one image as TEscPosReceived::Image describes; null without bands.
QImage EscPosImage(const std::vector<TEscPosRaster>& bands);

// Writes NNNNNN.png (when there is an image) and NNNNNN.log into the directory; returns an
// error message, empty on success.
std::string WriteEscPosDocument(const TEscPosReceived& document, const std::string& directory,
                                std::size_t number);

// Adds lines to the end of NNNNNN.log in the directory, as they come after the document; returns
// an error message, empty on success.
std::string AppendEscPosLog(const std::vector<std::string>& lines, const std::string& directory,
                            std::size_t number);

// "000001" for 1.
std::string EscPosDocumentName(std::size_t number);

}  // namespace test_support
