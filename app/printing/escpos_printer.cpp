#include "app/printing/escpos_printer.h"

#include <cstdio>
#include <utility>

#include "app/printing/escpos_raster.h"

namespace app {

namespace {

constexpr std::uint8_t Bit(int n) {
    return std::uint8_t(1u << n);
}

// Every real-time status answer has bits 1 and 4 set and bit 7 clear; anything else is not an
// answer (or not a printer).
constexpr std::uint8_t AlwaysSet = Bit(1) | Bit(4);
constexpr std::uint8_t AlwaysClear = Bit(7);

constexpr std::uint8_t AskPrinter = 1;  // bit 3: offline
constexpr std::uint8_t AskOffline = 2;  // bit 2: cover open, bit 5: stopped at paper end
constexpr std::uint8_t AskPaper = 4;    // bits 2, 3: near end; bits 5, 6: paper end

// Bytes nobody asked for (a late answer, a printer's own chatter) are dropped before a question
// so they are not taken for its answer; the bound keeps a babbling line from holding us.
constexpr int MaxStaleBytes = 4096;

}  // namespace

TEscPosPrinter::TEscPosPrinter(TPrinterUri uri, TEscPosLimits limits,
                               std::function<void(const QString&)> warn)
    : FUri(std::move(uri)), FLimits(limits), FWarn(std::move(warn)) {}

void TEscPosPrinter::Fail(const QString& status, const std::string& cause) {
    FLastStatus = status;
    std::string message = FUri.Text.toStdString();
    message += ": ";
    message += cause;
    throw EPrinter(message);
}

template <typename Call>
auto TEscPosPrinter::OnLink(const QString& status, Call&& call) -> decltype(call()) {
    try {
        return call();
    } catch (const ELinkClosed& error) {
        Fail("unreachable", error.Message());
    } catch (const EPrinter& error) {
        Fail(status, error.Message());
    }
}

std::uint8_t TEscPosPrinter::Ask(TEscPosLink& link, std::uint8_t question, const char* after) {
    const std::optional<std::uint8_t> answer = OnLink("no answer", [&] {
        for (int stale = 0; stale < MaxStaleBytes && link.ReadByte({}); ++stale) {
        }
        const char bytes[] = {0x10, 0x04, char(question)};
        link.Write(QByteArray(bytes, sizeof bytes));
        return link.ReadByte(FLimits.StatusAnswer);
    });
    if (!answer) {
        std::string cause = "no status answer within ";
        cause += DurationText(FLimits.StatusAnswer);
        cause += after;
        Fail("no answer", cause);
    }
    if ((*answer & AlwaysSet) != AlwaysSet || (*answer & AlwaysClear) != 0) {
        char cause[40];
        std::snprintf(cause, sizeof cause, "unexpected status answer 0x%02X", unsigned(*answer));
        Fail("no answer", cause);
    }
    return *answer;
}

void TEscPosPrinter::Print(const TPrintDocument& document) {
    const std::unique_ptr<TEscPosLink> link =
        OnLink("unreachable", [&] { return OpenLink(FUri, FLimits); });
    QString before = "online";
    if (FUri.Status) {
        const std::uint8_t printer = Ask(*link, AskPrinter, "");
        const std::uint8_t offline = Ask(*link, AskOffline, "");
        const std::uint8_t paper = Ask(*link, AskPaper, "");
        // A printer stopped by an empty roll or an open cover also says it is offline: the cause
        // tells the staff what to do, and the roll first, as it is changed with the cover open.
        if ((paper & (Bit(5) | Bit(6))) != 0 || (offline & Bit(5)) != 0) {
            Fail("paper end", "paper end");
        }
        if ((offline & Bit(2)) != 0) {
            Fail("cover open", "cover open");
        }
        if ((printer & Bit(3)) != 0) {
            Fail("offline", "offline");
        }
        if ((paper & (Bit(2) | Bit(3))) != 0) {
            before = "paper near end";
            if (FWarn) {
                FWarn(FUri.Text + ": paper near end");
            }
        }
    }
    const QByteArray bytes = EscPosDocument(RasterImage(document, FUri.Width), FUri.Feed, FUri.Cut);
    OnLink("no answer", [&] {
        link->Write(bytes);
        link->Drain();
    });
    if (!FUri.Status) {
        // The printer was not asked, so there is nothing to report.
        FLastStatus.clear();
        return;
    }
    // Writes succeed into a dead printer's socket; only its answer after the document shows the
    // document got there.
    if ((Ask(*link, AskPrinter, " after printing") & Bit(3)) != 0) {
        Fail("offline", "offline after printing");
    }
    FLastStatus = before;
}

}  // namespace app
