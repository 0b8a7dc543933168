#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include "app/printing/printer.h"

namespace app {

// Bytes that are no document in this form: cut short, damaged, or beyond its limits. The message
// says what was wrong where.
class EDocumentEncoding : public platform::Exception {
public:
    using Exception::Exception;
};

// A finished document as it is kept until it has been printed: its title, the printer it is
// meant for, its description and every text it draws, deflated. From these the bytes for any
// printer follow, whatever its paper, as when it was drawn; a write fence is not kept.
QByteArray EncodeDocument(const TPrintDocument& document);

// The document EncodeDocument made; raises EDocumentEncoding for anything else. Reads nothing
// past the bytes given and allocates no more than their size allows.
TPrintDocument DecodeDocument(QByteArrayView bytes);

}  // namespace app
