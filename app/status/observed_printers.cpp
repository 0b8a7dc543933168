/*
 * Reports each forwarded document to the service's status: started before forwarding, then ended
 * with its result, whether forwarding returns or throws.
 */
#include "app/status/observed_printers.h"

namespace app {

void TObservedPrinters::Print(int index, const TPrintDocument& document) {
    // Empty for backups and copies, which DocumentEnded takes as giving no role.
    const QString role = document.Description.Backup || document.Description.Copy
                             ? QString()
                             : document.LogicalPrinter;
    FStatus.DocumentStarted(index);
    try {
        TForwardingPrinters::Print(index, document);
    } catch (const EPrintUncertain&) {
        FStatus.DocumentEnded(index, role, TDocumentResult::Uncertain);
        throw;
    } catch (...) {
        FStatus.DocumentEnded(index, role, TDocumentResult::Failed);
        throw;
    }
    FStatus.DocumentEnded(index, role, TDocumentResult::Printed);
}

}  // namespace app
