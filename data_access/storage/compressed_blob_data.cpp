/*
 * Lets blob content be kept as a single piece holding a 20-byte header and a deflated stream,
 * while callers still see the uncompressed bytes. IsCompressed decides from the first piece, and
 * GetSize then reads the size stored in the header. A read or write of the whole content works on
 * the compressed form directly. A partial read or write, or a truncation to a non-zero size, calls
 * Decompress, and the base class then serves it as plain content. Deflate builds a packed piece
 * that is kept only when it is smaller than the source. CheckedCompressedPiece and Inflate
 * validate and unpack it, and both go through the global CompressProc and UncompressProc hooks,
 * which default to the zlib wrappers here.
 */
#include "data_access/storage/compressed_blob_data.h"

#include <cstring>
#include <limits>

#include "platform/exceptions.h"
#include "platform/zlib_codec.h"

namespace data_access {

namespace {

const char* const TargetTooSmall = "ZLib error: target buffer may be too small";

void ZlibCompress(const std::uint8_t* source, std::size_t count, std::uint8_t* dest,
                  std::size_t& destLength) {
    const std::size_t length = platform::DeflateInto(source, count, dest, destLength);
    // A length of 0 from the deflater is taken to mean the stream did not fit.
    if (length == 0) {
        throw platform::Exception(TargetTooSmall);
    }
    destLength = length;
}

bool ZlibUncompress(const std::uint8_t* source, std::size_t count, std::uint8_t* dest,
                    std::size_t& destLength) {
    // Copied because InflateInto overwrites destLength with the bytes it produced.
    const std::size_t capacity = destLength;
    switch (platform::InflateInto(source, count, dest, capacity, destLength)) {
        case platform::InflateStatus::StreamEnd:
            return true;
        case platform::InflateStatus::OutputFull:
            throw platform::Exception(TargetTooSmall);
        case platform::InflateStatus::Damaged:
            // A damaged stream returns false, which Inflate turns into "Invalid compressed blob
            // data".
            break;
    }
    return false;
}

std::size_t HeaderSize(const TPieceHeader* piece) noexcept {
    const std::uint8_t* size = PieceData(piece) + CCompressBlobHeaderGuidSize;
    // Little-endian, from bytes 16 to 19 of the piece; for example, bytes 10 27 00 00 (hex) give
    // 10000.
    return std::size_t(size[0]) | std::size_t(size[1]) << 8 | std::size_t(size[2]) << 16 |
           std::size_t(size[3]) << 24;
}

}  // namespace

TCompressProc CompressProc = ZlibCompress;
TUncompressProc UncompressProc = ZlibUncompress;

bool TCompressedBlobData::IsCompressed() const noexcept {
    const TPieceHeader* piece = FirstPiece();
    // Strictly more than the header, so a piece holding only the header counts as plain content.
    return piece && piece->Used > CCompressBlobHeaderSize &&
           std::memcmp(PieceData(piece), CCompressBlobHeaderGuid, CCompressBlobHeaderGuidSize) == 0;
}

std::size_t TCompressedBlobData::GetSize() const {
    if (!IsCompressed()) {
        return StoredSize();
    }
    const std::size_t size = HeaderSize(FirstPiece());
    platform::Assert(size != 0);
    return size;
}

void TCompressedBlobData::SetSize(std::size_t value) {
    if (!IsCompressed()) {
        TCRBlobData::SetSize(value);
        return;
    }
    const std::size_t size = GetSize();
    platform::Assert(value == 0 || value == size);
    if (value == 0) {
        Clear();
    }
}

void TCompressedBlobData::Truncate(std::size_t newSize) {
    // Truncating to 0 just drops the pieces, so only a non-zero size needs the plain bytes.
    if (newSize != 0 && IsCompressed()) {
        Decompress();
    }
    TCRBlobData::Truncate(newSize);
}

std::size_t TCompressedBlobData::Read(std::size_t position, std::size_t count, void* dest) {
    if (IsCompressed()) {
        const std::size_t size = GetSize();
        // Inflates straight into dest, which must hold size bytes; the content stays compressed.
        if (position == 0 && (count == 0 || count == size)) {
            Inflate(CheckedCompressedPiece(), static_cast<std::uint8_t*>(dest), size);
            return size;
        }
        // The content stays decompressed after this, so later reads take the plain path.
        Decompress();
    }
    return TCRBlobData::Read(position, count, dest);
}

void TCompressedBlobData::Write(std::size_t position, std::size_t count, const void* source) {
    if (IsCompressed()) {
        if (position != 0 || count != GetSize()) {
            Decompress();
        } else {
            // Content of 50 bytes or fewer, or content that does not shrink, leaves packed nil.
            // The cleared content is then written plain from position 0 by the base class.
            TPiecePtr packed = count > CMinCompressSize
                                   ? Deflate(static_cast<const std::uint8_t*>(source), count)
                                   : nullptr;
            Clear();
            if (packed) {
                AppendPiece(packed.release());
                return;
            }
        }
    }
    TCRBlobData::Write(position, count, source);
}

void TCompressedBlobData::SetCompressed(bool value) {
    if (!value) {
        if (!IsEmpty()) {
            Decompress();
        }
        return;
    }
    const std::size_t size = StoredSize();
    if (size <= CMinCompressSize || IsCompressed()) {
        return;
    }
    // Gathers the plain content into the first piece, so Deflate gets one contiguous run of size
    // bytes.
    Defrag();
    if (TPiecePtr packed = Deflate(PieceData(FirstPiece()), size)) {
        Clear();
        AppendPiece(packed.release());
    }
}

std::size_t TCompressedBlobData::CompressedSize() const {
    if (!IsCompressed()) {
        throw platform::Exception("Blob is not compressed");
    }
    return StoredSize();
}

// A piece holding the header and source deflated, shrunk to its use; nil when deflating fails or
// does not make the content smaller.
TPiecePtr TCompressedBlobData::Deflate(const std::uint8_t* source, std::size_t count) {
    if (!CompressProc) {
        throw platform::Exception("Compressor function is not linked");
    }
    // The header stores the size in 32 bits, so larger content stays plain.
    if (count > std::numeric_limits<std::uint32_t>::max()) {
        return nullptr;
    }
    // For example, count 1000 gives a piece of 20 + 200 + 1000 + 32 = 1252 bytes.
    TPiecePtr piece(AllocPiece(CCompressBlobHeaderSize + count / 5 + count + 32));
    std::uint8_t* data = PieceData(piece.get());
    std::size_t length = piece->Size - CCompressBlobHeaderSize;
    try {
        CompressProc(source, count, data + CCompressBlobHeaderSize, length);
    } catch (const platform::Exception&) {
        // The piece is freed by its owner on this return.
        return nullptr;
    }
    // Must be strictly smaller: with count 100, a stream of 80 bytes plus the 20-byte header is
    // rejected.
    if (CCompressBlobHeaderSize + length >= count) {
        return nullptr;
    }
    std::memcpy(data, CCompressBlobHeaderGuid, CCompressBlobHeaderGuidSize);
    for (std::size_t i = 0; i < 4; ++i) {
        data[CCompressBlobHeaderGuidSize + i] = static_cast<std::uint8_t>(count >> 8 * i);
    }
    piece->Used = CCompressBlobHeaderSize + length;
    PPieceHeader shrunk = piece.get();
    // CompressPiece takes the pointer by reference and may replace it. The old owner therefore
    // lets go and a new owner takes the shrunk pointer.
    CompressPiece(shrunk);
    piece.release();
    return TPiecePtr(shrunk);
}

// The content gathered in one piece, checked to be compressed content.
PPieceHeader TCompressedBlobData::CheckedCompressedPiece() {
    Defrag();
    PPieceHeader piece = FirstPiece();
    // After Defrag the content is at most one piece.
    platform::Assert(!piece || !piece->Next);
    if (!piece || piece->Used <= CCompressBlobHeaderSize) {
        throw platform::Exception("Invalid compressed blob size");
    }
    if (std::memcmp(PieceData(piece), CCompressBlobHeaderGuid, CCompressBlobHeaderGuidSize) != 0) {
        throw platform::Exception("Invalid compressed blob header");
    }
    return piece;
}

void TCompressedBlobData::Inflate(const TPieceHeader* piece, std::uint8_t* dest, std::size_t size) {
    if (!UncompressProc) {
        throw platform::Exception("Uncompressor function is not linked");
    }
    std::size_t produced = size;
    if (!UncompressProc(PieceData(piece) + CCompressBlobHeaderSize,
                        piece->Used - CCompressBlobHeaderSize, dest, produced)) {
        throw platform::Exception("Invalid compressed blob data");
    }
    // A stream that ends early, before the size recorded in the header, is rejected.
    if (produced != size) {
        throw platform::Exception("Invalid uncompressed blob size");
    }
}

// Replaces the compressed piece by the content it holds.
void TCompressedBlobData::Decompress() {
    PPieceHeader packed = CheckedCompressedPiece();
    const std::size_t size = HeaderSize(packed);
    platform::Assert(size != 0);
    // If Inflate raises, this piece is freed and the packed piece is left in place, so the content
    // is unchanged.
    TPiecePtr plain(AllocPiece(size));
    Inflate(packed, PieceData(plain.get()), size);
    plain->Used = size;
    // The packed piece is freed only after inflating succeeded; the content is then empty until
    // the plain piece is appended.
    FreePiece(packed);
    AppendPiece(plain.release());
}

}  // namespace data_access
