#include "app/printing/document_encoding.h"

#include <cstdint>
#include <limits>
#include <string>

#include "platform/zlib_codec.h"

namespace app {

namespace {

// The first byte: the form's version, so that a later form can be told from this one.
constexpr std::uint8_t Version = 1;
// The largest document body taken in: far beyond any receipt (a bill of 1,000 dishes is some
// 100 KB), small enough that damaged bytes cannot make us allocate much.
constexpr std::uint64_t MaxBody = 16u << 20;
// Deflate makes no more than about 1,032 bytes of one: a body said to be larger than that is
// damage.
constexpr std::uint64_t MaxInflation = 1032;
// The smallest an op takes in the body: three one-byte numbers and an empty text.
constexpr std::size_t MinOpBytes = 4;

enum TFlag : std::uint8_t { RepeatFlag = 1, BackupFlag = 2, CopyFlag = 4 };

void PutNumber(QByteArray& out, std::uint64_t value) {
    while (value >= 0x80) {
        out.append(char(std::uint8_t(value) | 0x80));
        value >>= 7;
    }
    out.append(char(value));
}

// Zig-zag: small negative numbers stay short.
void PutInteger(QByteArray& out, int value) {
    const auto wide = std::int64_t(value);
    PutNumber(out, (std::uint64_t(wide) << 1) ^ std::uint64_t(wide >> 63));
}

void PutText(QByteArray& out, const QString& text) {
    const QByteArray bytes = text.toUtf8();
    PutNumber(out, std::uint64_t(bytes.size()));
    out.append(bytes);
}

QByteArray Body(const TPrintDocument& document) {
    QByteArray body;
    PutText(body, document.Title);
    PutText(body, document.LogicalPrinter);
    const TDocumentDescription& description = document.Description;
    PutText(body, QString::fromLatin1(DocumentKindKey(description.Kind)));
    PutText(body, description.Job);
    PutText(body, description.Order);
    PutNumber(body, description.PaymentTypes.size());
    for (int type : description.PaymentTypes) {
        PutInteger(body, type);
    }
    body.append(char((description.Repeat ? RepeatFlag : 0) | (description.Backup ? BackupFlag : 0) |
                     (description.Copy ? CopyFlag : 0)));
    PutNumber(body, document.Ops.size());
    for (const TPrintOp& op : document.Ops) {
        PutInteger(body, op.X);
        PutInteger(body, op.Y);
        PutInteger(body, op.Size);
        PutText(body, op.Text);
    }
    return body;
}

[[noreturn]] void Malformed(const std::string& what, std::size_t at) {
    throw EDocumentEncoding("document in the spool cannot be read: " + what + " at byte " +
                            std::to_string(at));
}

// A bounds-checked cursor over the bytes of a body.
class TBodyReader {
public:
    TBodyReader(const std::uint8_t* bytes, std::size_t size) : FBytes(bytes), FSize(size) {}

    std::size_t Position() const { return FPosition; }
    std::size_t Remaining() const { return FSize - FPosition; }
    bool AtEnd() const { return FPosition == FSize; }

    std::uint8_t Byte() {
        if (AtEnd()) {
            Malformed("cut short", FPosition);
        }
        return FBytes[FPosition++];
    }
    std::uint64_t Number() {
        const std::size_t start = FPosition;
        std::uint64_t value = 0;
        for (int shift = 0; shift < 64; shift += 7) {
            const std::uint8_t byte = Byte();
            value |= std::uint64_t(byte & 0x7F) << shift;
            if ((byte & 0x80) == 0) {
                return value;
            }
        }
        Malformed("a number longer than 64 bits", start);
    }
    int Integer() {
        const std::size_t start = FPosition;
        const std::uint64_t coded = Number();
        const auto value = std::int64_t(coded >> 1) ^ -std::int64_t(coded & 1);
        if (value < std::numeric_limits<int>::min() || value > std::numeric_limits<int>::max()) {
            Malformed("a number out of range", start);
        }
        return int(value);
    }
    // A count of items that take at least itemBytes each: no more than the bytes left hold.
    std::size_t Count(std::size_t itemBytes) {
        const std::size_t start = FPosition;
        const std::uint64_t count = Number();
        if (count > Remaining() / itemBytes) {
            Malformed("a count beyond the bytes left", start);
        }
        return std::size_t(count);
    }
    QString Text() {
        const std::size_t length = Count(1);
        const QString text =
            QString::fromUtf8(reinterpret_cast<const char*>(FBytes + FPosition), qsizetype(length));
        FPosition += length;
        return text;
    }

private:
    const std::uint8_t* FBytes;
    std::size_t FSize;
    std::size_t FPosition = 0;
};

TPrintDocument ReadBody(TBodyReader& in) {
    TPrintDocument document;
    document.Title = in.Text();
    document.LogicalPrinter = in.Text();
    const std::size_t kindAt = in.Position();
    const std::optional<TDocumentKind> kind = DocumentKindOfKey(in.Text());
    if (!kind) {
        Malformed("an unknown kind of document", kindAt);
    }
    TDocumentDescription& description = document.Description;
    description.Kind = *kind;
    description.Job = in.Text();
    description.Order = in.Text();
    const std::size_t types = in.Count(1);
    for (std::size_t i = 0; i < types; ++i) {
        description.PaymentTypes.push_back(in.Integer());
    }
    const std::uint8_t flags = in.Byte();
    description.Repeat = (flags & RepeatFlag) != 0;
    description.Backup = (flags & BackupFlag) != 0;
    description.Copy = (flags & CopyFlag) != 0;
    const std::size_t ops = in.Count(MinOpBytes);
    document.Ops.reserve(ops);
    for (std::size_t i = 0; i < ops; ++i) {
        TPrintOp op;
        op.X = in.Integer();
        op.Y = in.Integer();
        op.Size = in.Integer();
        op.Text = in.Text();
        document.Ops.push_back(std::move(op));
    }
    if (!in.AtEnd()) {
        Malformed("bytes after the document", in.Position());
    }
    return document;
}

}  // namespace

QByteArray EncodeDocument(const TPrintDocument& document) {
    const QByteArray body = Body(document);
    QByteArray out;
    out.append(char(Version));
    PutNumber(out, std::uint64_t(body.size()));
    const qsizetype header = out.size();
    // zlib's bound for one deflate call: the body plus 0.1 % and a few bytes of framing.
    const std::size_t capacity = std::size_t(body.size()) + std::size_t(body.size()) / 1000 + 64;
    out.resize(header + qsizetype(capacity));
    const std::size_t deflated = platform::DeflateInto(
        reinterpret_cast<const std::uint8_t*>(body.constData()), std::size_t(body.size()),
        reinterpret_cast<std::uint8_t*>(out.data() + header), capacity);
    platform::Assert(deflated > 0, "a document could not be deflated");
    out.resize(header + qsizetype(deflated));
    return out;
}

TPrintDocument DecodeDocument(QByteArrayView bytes) {
    TBodyReader header(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                       std::size_t(bytes.size()));
    if (const std::uint8_t version = header.Byte(); version != Version) {
        Malformed("form " + std::to_string(version) + ", not " + std::to_string(Version), 0);
    }
    const std::uint64_t size = header.Number();
    if (size > MaxBody || size > header.Remaining() * MaxInflation + 64) {
        Malformed("a body of " + std::to_string(size) + " bytes", 1);
    }
    std::string body(std::size_t(size), '\0');
    if (!platform::InflateExact(
            reinterpret_cast<const std::uint8_t*>(bytes.data()) + header.Position(),
            header.Remaining(), reinterpret_cast<std::uint8_t*>(body.data()), body.size())) {
        Malformed("a damaged or cut body of " + std::to_string(size) + " bytes", header.Position());
    }
    TBodyReader in(reinterpret_cast<const std::uint8_t*>(body.data()), body.size());
    return ReadBody(in);
}

}  // namespace app
