// Feeds arbitrary bytes to the reader of the spool's document form, which a copy of the service
// reads back from the database: as they are, and as the body of a well-formed frame (version,
// length, deflated), which random bytes seldom make. What it reads must come back the same when
// written and read again. Any crash, sanitizer report or difference is a bug.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "app/printing/document_encoding.h"
#include "platform/zlib_codec.h"

namespace {

QByteArray Framed(const std::uint8_t* body, std::size_t size) {
    QByteArray form;
    form.append(char(1));
    for (std::size_t length = size;; length >>= 7) {
        form.append(char((length & 0x7F) | (length >= 0x80 ? 0x80 : 0)));
        if (length < 0x80) {
            break;
        }
    }
    std::vector<std::uint8_t> deflated(size + size / 1000 + 64);
    deflated.resize(platform::DeflateInto(body, size, deflated.data(), deflated.size()));
    form.append(reinterpret_cast<const char*>(deflated.data()), qsizetype(deflated.size()));
    return form;
}

void Check(const QByteArray& bytes) {
    app::TPrintDocument document;
    try {
        document = app::DecodeDocument(bytes);
    } catch (const app::EDocumentEncoding&) {
        return;
    }
    const app::TPrintDocument again = app::DecodeDocument(app::EncodeDocument(document));
    if (again.Title != document.Title || again.LogicalPrinter != document.LogicalPrinter ||
        again.Ops != document.Ops || again.Description != document.Description) {
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) {
        return 0;
    }
    // The first byte chooses: the bytes as they are, or framed.
    if (data[0] % 2 == 0) {
        Check(QByteArray(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1)));
    } else {
        Check(Framed(data + 1, size - 1));
    }
    return 0;
}
