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

TPrintDocument CopyOf(const TPrintDocument& document) {
    TPrintDocument copy = WithMark(document, QStringLiteral("КОПИЯ"));
    copy.Description.Copy = true;
    return copy;
}

}  // namespace app
