/*
 * Keeps blob content as a doubly linked list of malloc'd pieces. Each piece is a TPieceHeader
 * followed by Size bytes of capacity, of which the first Used hold content. The content is the
 * pieces' used bytes in list order, and its size is summed on demand. Linked pieces point back to
 * their owner through Blob, which AppendPiece sets, DeletePiece clears and ReallocPiece asserts.
 * Write fills spare capacity and appends pieces of up to FPieceSize; Truncate only lowers Used,
 * Compress shrinks each piece to its use, and Defrag merges everything into the first piece.
 */
#include "data_access/storage/blob_data.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>

#include "platform/exceptions.h"

namespace data_access {

TCRBlobData::~TCRBlobData() {
    Clear();
}

std::size_t TCRBlobData::StoredSize() const noexcept {
    std::size_t size = 0;
    for (PPieceHeader piece = FFirstPiece; piece; piece = piece->Next) {
        size += piece->Used;
    }
    return size;
}

std::size_t TCRBlobData::GetSize() const {
    return StoredSize();
}

void TCRBlobData::SetSize(std::size_t value) {
    const std::size_t size = StoredSize();
    if (value < size) {
        Truncate(value);
        return;
    }
    if (value == size) {
        return;
    }
    // Spare capacity left by a truncation would otherwise sit between the content and the new
    // piece, and the next write there would insert instead of overwrite.
    Compress();
    const std::size_t missing = value - size;
    PPieceHeader piece = AllocPiece(missing);
    // The appended bytes are zeros. Example: content of 10 bytes set to 16 gains a 6-byte zero
    // piece.
    std::memset(PieceData(piece), 0, missing);
    piece->Used = missing;
    AppendPiece(piece);
}

void TCRBlobData::Clear() noexcept {
    // Frees without unlinking, since every piece goes; FFirstPiece ends null.
    while (FFirstPiece) {
        PPieceHeader next = FFirstPiece->Next;
        std::free(FFirstPiece);
        FFirstPiece = next;
    }
}

void TCRBlobData::Truncate(std::size_t newSize) {
    if (newSize == 0) {
        Clear();
        return;
    }
    std::size_t total = 0;
    for (PPieceHeader piece = FFirstPiece; piece; piece = piece->Next) {
        // Each piece keeps only what still fits below newSize, and its capacity stays allocated.
        // Example: Used 4, 4 and 4 with newSize 6 become 4, 2 and 0.
        piece->Used = std::min(piece->Used, newSize - std::min(total, newSize));
        total += piece->Used;
    }
}

std::size_t TCRBlobData::Read(std::size_t position, std::size_t count, void* dest) {
    const std::size_t size = StoredSize();
    // A position exactly at the end passes this test, but count is then clipped to 0, so Read
    // returns 0 there as well.
    if (!FFirstPiece || position > size) {
        return 0;
    }
    if (count == 0 || count > size - position) {
        count = size - position;
    }
    auto* to = static_cast<std::uint8_t*>(dest);
    std::size_t start = 0;
    std::size_t copied = 0;
    // start is the content position of the piece's first byte. Pieces ending before the read
    // position, empty ones included, are passed over.
    for (PPieceHeader piece = FFirstPiece; piece && copied < count; piece = piece->Next) {
        const std::size_t from = position + copied;
        if (from < start + piece->Used) {
            const std::size_t offset = from - start;
            const std::size_t n = std::min(count - copied, piece->Used - offset);
            std::memcpy(to + copied, PieceData(piece) + offset, n);
            copied += n;
        }
        start += piece->Used;
    }
    return copied;
}

void TCRBlobData::Write(std::size_t position, std::size_t count, const void* source) {
    const auto* from = static_cast<const std::uint8_t*>(source);
    // Positions past the end are cut to the size, so such a write appends.
    std::size_t at = std::min(position, StoredSize());
    std::size_t remaining = count;
    // The content position of the piece's first byte.
    std::size_t start = 0;
    PPieceHeader piece = FFirstPiece;
    while (remaining > 0) {
        if (!piece) {
            // The size comes from the whole count, not from what remains. Example: with FPieceSize
            // 100, writing 250 bytes into an empty blob makes three 100-byte pieces, the last
            // using 50.
            piece = AllocPiece(std::min(FPieceSize, count));
            AppendPiece(piece);
        }
        // A piece with spare capacity takes bytes beyond its Used. Since start advances by Used,
        // those bytes go in before the next piece's content rather than over it.
        if (at < start + piece->Size) {
            const std::size_t offset = at - start;
            platform::Assert(offset <= piece->Used);
            const std::size_t n = std::min(remaining, piece->Size - offset);
            std::memcpy(PieceData(piece) + offset, from, n);
            piece->Used = std::max(piece->Used, offset + n);
            at += n;
            from += n;
            remaining -= n;
        }
        start += piece->Used;
        piece = piece->Next;
    }
}

void TCRBlobData::Compress() {
    for (PPieceHeader piece = FFirstPiece; piece;) {
        // Next is read first because CompressPiece may move the piece, or free and unlink it when
        // it is empty.
        PPieceHeader next = piece->Next;
        CompressPiece(piece);
        piece = next;
    }
}

void TCRBlobData::Defrag() {
    const std::size_t size = StoredSize();
    if (size == 0) {
        Clear();
        return;
    }
    PPieceHeader first = FFirstPiece;
    // Grows the first piece to hold everything; ReallocPiece repoints the neighbours if realloc
    // moves it.
    ReallocPiece(first, size);
    while (PPieceHeader next = first->Next) {
        std::memcpy(PieceData(first) + first->Used, PieceData(next), next->Used);
        first->Used += next->Used;
        // FreePiece unlinks next, so first->Next advances. Example: pieces using 3 and 5 bytes end
        // as one piece with Size 8 and Used 8.
        FreePiece(next);
    }
}

void TCRBlobData::CopyTo(TCRBlobData& dest) {
    // Needed because TakePiecesOf overwrites dest's list without freeing it.
    dest.Clear();
    const std::size_t size = StoredSize();
    if (size == 0) {
        return;
    }
    TPiecePtr copy(AllocPiece(size));
    for (PPieceHeader piece = FFirstPiece; piece; piece = piece->Next) {
        std::memcpy(PieceData(copy.get()) + copy->Used, PieceData(piece), piece->Used);
        copy->Used += piece->Used;
    }
    // dest takes this object's original pieces and this object keeps the compact copy; both hold
    // the same content.
    dest.TakePiecesOf(*this);
    AppendPiece(copy.release());
}

void TCRBlobData::TakePiecesOf(TCRBlobData& source) noexcept {
    FFirstPiece = source.FFirstPiece;
    source.FFirstPiece = nullptr;
    for (PPieceHeader piece = FFirstPiece; piece; piece = piece->Next) {
        // The back-pointer must name the new owner, or the assertions in DeletePiece and
        // ReallocPiece fail.
        piece->Blob = this;
    }
}

void TCRBlobData::SetPieceSize(std::size_t value) {
    // Zero would make Write ask AllocPiece for an empty piece, which it asserts against.
    platform::Assert(value > 0);
    FPieceSize = value;
}

PPieceHeader TCRBlobData::AllocPiece(std::size_t size) {
    platform::Assert(size > 0);
    if (size > std::numeric_limits<std::size_t>::max() - sizeof(TPieceHeader)) {
        throw std::bad_alloc();
    }
    auto* piece = static_cast<PPieceHeader>(std::malloc(sizeof(TPieceHeader) + size));
    if (!piece) {
        throw std::bad_alloc();
    }
    *piece = TPieceHeader{nullptr, size, 0, nullptr, nullptr};
    return piece;
}

void TCRBlobData::ReallocPiece(PPieceHeader& piece, std::size_t size) {
    // Size 0 frees the piece and nulls the caller's pointer, which is why Compress reads Next
    // beforehand.
    if (size == 0) {
        FreePiece(piece);
        piece = nullptr;
        return;
    }
    if (size == piece->Size) {
        return;
    }
    platform::Assert(!piece->Blob || piece->Blob == this);
    if (size > std::numeric_limits<std::size_t>::max() - sizeof(TPieceHeader)) {
        throw std::bad_alloc();
    }
    // realloc may move the block, so a linked piece's neighbours (or FFirstPiece) are repointed
    // below, and Used is cut to the new capacity.
    auto* moved = static_cast<PPieceHeader>(std::realloc(piece, sizeof(TPieceHeader) + size));
    if (!moved) {
        throw std::bad_alloc();
    }
    moved->Size = size;
    moved->Used = std::min(moved->Used, size);
    if (moved->Blob) {
        (moved->Prev ? moved->Prev->Next : FFirstPiece) = moved;
        if (moved->Next) {
            moved->Next->Prev = moved;
        }
    }
    piece = moved;
}

void TCRBlobData::FreePiece(PPieceHeader piece) {
    if (piece->Blob) {
        DeletePiece(piece);
    }
    std::free(piece);
}

void TCRBlobData::AppendPiece(PPieceHeader piece) {
    platform::Assert(!piece->Blob);
    piece->Blob = this;
    piece->Next = nullptr;
    piece->Prev = nullptr;
    if (!FFirstPiece) {
        FFirstPiece = piece;
        return;
    }
    PPieceHeader last = FFirstPiece;
    while (last->Next) {
        last = last->Next;
    }
    last->Next = piece;
    piece->Prev = last;
}

void TCRBlobData::DeletePiece(PPieceHeader piece) {
    platform::Assert(piece->Blob == this);
    (piece->Prev ? piece->Prev->Next : FFirstPiece) = piece->Next;
    if (piece->Next) {
        piece->Next->Prev = piece->Prev;
    }
    piece->Blob = nullptr;
    piece->Prev = nullptr;
    piece->Next = nullptr;
}

void TCRBlobData::CompressPiece(PPieceHeader& piece) {
    // Shrinks capacity to Used; an empty piece is freed and unlinked.
    ReallocPiece(piece, piece->Used);
}

}  // namespace data_access
