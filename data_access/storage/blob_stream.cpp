/*
 * Reads the blob of one field of the data set's active record buffer through the data set's
 * storage, as UTF-16 text for a wide memo and as plain bytes otherwise. The constructor captures
 * the buffer, the field number and that text flag, and it marks the stream opened only in read
 * mode. Read and BlobSize ask the storage each time, so the size seen is the stored size at that
 * call. Seek only moves FPosition; Read then clamps each request to the bytes left from there.
 */
#include "data_access/storage/blob_stream.h"

#include <algorithm>

#include "data_access/storage/mem_data_set.h"
#include "platform/exceptions.h"
#include "platform/text_encoding.h"

namespace data_access {

namespace {

[[noreturn]] void RaiseNotEditing() {
    throw platform::EDatabaseError("Dataset not in edit or insert mode");
}

}  // namespace

TBlobStream::TBlobStream(TMemDataSet& dataSet, const platform::TField& field,
                         platform::TBlobStreamMode mode)
    : FDataSet(dataSet),
      FBuffer(dataSet.ActiveBuffer()),
      FFieldNo(field.FieldNo()),
      FUnicode(field.DataType() == platform::TFieldType::ftWideMemo) {
    // With no active buffer the constructor returns before the mode check, so the stream stays
    // closed whatever the mode.
    if (!FBuffer) {
        return;
    }
    if (mode != platform::TBlobStreamMode::bmRead) {
        if (dataSet.Data().Fields()[FFieldNo - 1].FReadOnly) {
            throw platform::EDatabaseError("Field '" + platform::Utf16ToUtf8(field.FieldName()) +
                                           "' cannot be modified");
        }
        // Every mode other than bmRead raises; a read-only field raises its own message first.
        RaiseNotEditing();
    }
    FOpened = true;
}

std::int64_t TBlobStream::BlobSize() {
    return FOpened ? std::int64_t(FDataSet.Data().GetBlobSize(FFieldNo, FBuffer, false, FUnicode))
                   : 0;
}

std::size_t TBlobStream::Read(void* buffer, std::size_t count) {
    if (!FOpened) {
        return 0;
    }
    // Signed arithmetic, so a position sought past the end gives left ≤ 0 and the read returns 0.
    // For example, with size 10, position 7 and count 5, left is 3 and 3 bytes are read.
    const std::int64_t left = BlobSize() - FPosition;
    if (left <= 0 || count == 0) {
        return 0;
    }
    count = std::min(count, std::size_t(left));
    const std::size_t read = FDataSet.Data().ReadBlob(FFieldNo, FBuffer, std::size_t(FPosition),
                                                      count, buffer, false, FUnicode);
    FPosition += std::int64_t(read);
    return read;
}

std::size_t TBlobStream::Write(const void* /*buffer*/, std::size_t /*count*/) {
    RaiseNotEditing();
}

void TBlobStream::SetSize(std::int64_t /*size*/) {
    RaiseNotEditing();
}

std::int64_t TBlobStream::Seek(std::int64_t offset, platform::TSeekOrigin origin) {
    switch (origin) {
        case platform::TSeekOrigin::soBeginning:
            FPosition = offset;
            break;
        case platform::TSeekOrigin::soCurrent:
            FPosition += offset;
            break;
        case platform::TSeekOrigin::soEnd:
            // Relative to the current blob size, which is 0 while the stream is closed.
            FPosition = BlobSize() + offset;
            break;
    }
    return FPosition;
}

}  // namespace data_access
