#pragma once

#include <QByteArray>

#include "app/printing/document_description.h"
#include "app/printing/printer_uri.h"

namespace app {

// The drawer pulse on the pin of the drawer connector (2 or 5): 50 ms on and 500 ms off, within
// the duty limit drawers are built for.
QByteArray DrawerPulse(int pin);

// The buzzer command, three beeps: ESC B for most generic kitchen printers, ESC ( A (function
// 97, sound pattern A) for printers with that buzzer option; empty for none.
QByteArray BuzzerCommand(TBeep beep);

// Whether the printer's drawer opens after the document: the guest's copy of a closing receipt,
// of an order with one of the payment types drawer-pay names, where the printer has a drawer.
// A repeat opens it too (the pulse follows only a document the printer confirmed, so the try
// before it never sent one); a copy from the panel or a document printed for another printer
// never does.
bool OpensDrawer(const TPrinterUri& uri, const TDocumentDescription& document);

// What goes to the printer once the document has come out: the drawer pulse or the buzzer after
// a ticket where the printer is set for them; empty otherwise.
QByteArray EscPosSignals(const TPrinterUri& uri, const TDocumentDescription& document);

}  // namespace app
