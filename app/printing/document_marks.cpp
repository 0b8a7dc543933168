#include "app/printing/document_marks.h"

namespace app {

TPrintDocument WithMark(const TPrintDocument& document, const QString& text) {
    TPrintDocument marked = document;
    for (TPrintOp& op : marked.Ops) {
        op.Y += MarkHeight;
    }
    marked.Ops.insert(marked.Ops.begin(), TPrintOp{0, 0, MarkSize, text});
    return marked;
}

}  // namespace app
