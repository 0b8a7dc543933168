/*
 * Implements TBlob on top of reference-counted TCRBlobData. Reads and changes go through Data(),
 * which shows FRollback while UseRollback is on and FData otherwise. Each changing method calls
 * PrepareChange first, so in cached mode the first change after EnableRollback, Commit or Cancel
 * moves the untouched content into FRollback, and the change lands on a copy. Commit drops that
 * copy and Cancel restores it. The text views convert between UTF-16 and ANSI bytes according to
 * FIsUnicode. TCompressedBlob changes only the kind of data that the factory methods create.
 */
#include "data_access/storage/blob.h"

#include "data_access/storage/compressed_blob_data.h"
#include "platform/exceptions.h"
#include "platform/text_encoding.h"

namespace data_access {

namespace {

// The portion Assign copies at a time.
constexpr std::size_t AssignBufferSize = 65536;

// Asserts rather than checks: a TCompressedBlob's data, including the rollback copies made by its
// CreateBlobData, is created as TCompressedBlobData.
TCompressedBlobData& CompressedData(TCRBlobData* data) {
    auto* compressed = dynamic_cast<TCompressedBlobData*>(data);
    platform::Assert(compressed != nullptr);
    return *compressed;
}

}  // namespace

TBlob::TBlob(bool isUnicode) : TBlob(isUnicode, new TCRBlobData) {}

TBlob::TBlob(bool isUnicode, TCRBlobData* data) : FData(data), FIsUnicode(isUnicode) {}

TBlob::~TBlob() {
    // Clearing the marker makes CheckBlob raise "Invalid BLOB" for any call that still reaches
    // this object after destruction.
    Test = 0;
}

TBlob* TBlob::CreateClone() const {
    return new TBlob(FIsUnicode);
}

TCRBlobData* TBlob::CreateBlobData() const {
    return new TCRBlobData;
}

void TBlob::CheckBlob() const {
    if (Test != btSign) {
        throw platform::Exception("Invalid BLOB");
    }
}

TBlob* TBlob::Clone(bool fromRollback, bool cloneData) {
    // TReference holds the new blob while SetData runs, so an assertion failure there releases it.
    // release() then hands its single reference to the caller.
    TReference<TBlob> clone(CreateClone());
    if (fromRollback) {
        clone->SetData(FRollback.get());
    } else if (cloneData) {
        clone->SetData(Data());
    }
    return clone.release();
}

void TBlob::SetData(TCRBlobData* data) {
    platform::Assert(!FUseRollback && data != nullptr);
    // AddRef supplies the reference that FData takes over, so whoever passed data keeps its own.
    data->AddRef();
    FData.reset(data);
}

void TBlob::PrepareChange() {
    // Only the first change after EnableRollback, Commit or Cancel makes a copy. Later changes
    // keep the copy already taken, so Cancel returns to the state before that first change.
    if (FNeedRollback && !FRollback) {
        SaveToRollback();
    }
}

void TBlob::SaveToRollback() {
    if (!FNeedRollback) {
        throw platform::Exception("Blob must be in cached mode");
    }
    // A copy taken earlier gives way; the content is the current one, not the copy shown.
    FUseRollback = false;
    TReference<TCRBlobData> rollback(CreateBlobData());
    // CopyTo hands this content's own pieces to rollback and leaves FData with a single-piece
    // copy. Assigning FRollback last drops an older copy only once the new one exists.
    FData->CopyTo(*rollback);
    FRollback = std::move(rollback);
}

void TBlob::Commit() noexcept {
    FUseRollback = false;
    FRollback.reset();
}

void TBlob::Cancel() noexcept {
    if (!FRollback) {
        return;
    }
    FUseRollback = false;
    // FData takes the copy's reference and FRollback is left empty.
    FData = std::move(FRollback);
}

std::size_t TBlob::Read(std::size_t position, std::size_t count, void* dest) {
    CheckBlob();
    return Data()->Read(position, count, dest);
}

void TBlob::Write(std::size_t position, std::size_t count, const void* source) {
    CheckBlob();
    // PrepareChange runs before Data() is read: SaveToRollback switches UseRollback off, so the
    // bytes land in FData and never in the preserved copy.
    PrepareChange();
    Data()->Write(position, count, source);
}

void TBlob::Clear() {
    // Skipping an empty blob keeps a no-op from taking a rollback copy.
    if (IsEmpty()) {
        return;
    }
    PrepareChange();
    Data()->Clear();
}

void TBlob::Truncate(std::size_t newSize) {
    PrepareChange();
    Data()->Truncate(newSize);
}

void TBlob::SetSize(std::size_t value) {
    if (value == Size()) {
        return;
    }
    // A change of size is a change like any other: Cancel must be able to undo it.
    PrepareChange();
    Data()->SetSize(value);
}

void TBlob::SetIsUnicode(bool value) {
    if (value == FIsUnicode) {
        return;
    }
    // Existing bytes would be read in the wrong form, so the form changes only while the blob is
    // empty.
    if (Size() > 0) {
        throw platform::Exception("Cannot change IsUnicode if Size > 0");
    }
    FIsUnicode = value;
}

std::size_t TBlob::GetSizeAnsi() {
    platform::Assert(FIsUnicode);
    return Data()->GetSizeAnsi();
}

std::size_t TBlob::GetSizeUni() {
    platform::Assert(!FIsUnicode);
    return Data()->GetSizeUni();
}

void TBlob::Compress() {
    Data()->Compress();
}

void TBlob::Defrag() {
    Data()->Defrag();
}

void TBlob::Assign(TBlob& source) {
    // Clearing first would leave nothing to copy.
    if (&source == this) {
        return;
    }
    Clear();
    FIsUnicode = source.FIsUnicode;
    std::vector<std::uint8_t> buffer(AssignBufferSize);
    std::size_t position = 0;
    // Read returns 0 once position reaches the end. Example: a 150000-byte source is copied as
    // 65536, 65536 and 18928 bytes, and then the fourth Read gives 0 and ends the loop.
    while (const std::size_t count = source.Read(position, buffer.size(), buffer.data())) {
        Write(position, count, buffer.data());
        position += count;
    }
}

std::string TBlob::ReadAll() {
    std::string bytes(Size(), '\0');
    // A count of 0 would mean "up to the end", which is also right for an empty blob.
    Read(0, bytes.size(), bytes.data());
    return bytes;
}

void TBlob::WriteText(const void* text, std::size_t size) {
    Clear();
    Write(0, size, text);
}

std::u16string TBlob::AsWideString() {
    if (!FIsUnicode) {
        return platform::AnsiToUtf16(ReadAll());
    }
    // An odd trailing byte is dropped: 7 bytes give 3 characters, read as 6 bytes.
    std::u16string text(Size() / sizeof(char16_t), u'\0');
    // A count of 0 means "to the end", so without this guard a 1-byte blob would write 1 byte into
    // an empty string.
    if (!text.empty()) {
        Read(0, text.size() * sizeof(char16_t), text.data());
    }
    return text;
}

void TBlob::SetAsWideString(std::u16string_view text) {
    if (FIsUnicode) {
        WriteText(text.data(), text.size() * sizeof(char16_t));
    } else {
        const std::string bytes = platform::Utf16ToAnsi(text);
        WriteText(bytes.data(), bytes.size());
    }
}

std::string TBlob::AsAnsiString() {
    return FIsUnicode ? platform::Utf16ToAnsi(AsWideString()) : ReadAll();
}

void TBlob::SetAsAnsiString(std::string_view text) {
    if (FIsUnicode) {
        const std::u16string wide = platform::AnsiToUtf16(text);
        WriteText(wide.data(), wide.size() * sizeof(char16_t));
    } else {
        WriteText(text.data(), text.size());
    }
}

std::vector<std::uint8_t> TBlob::AsBytes() {
    const std::string bytes = ReadAll();
    return {bytes.begin(), bytes.end()};
}

void TBlob::SetAsBytes(const std::vector<std::uint8_t>& bytes) {
    WriteText(bytes.data(), bytes.size());
}

void TBlob::AddCR() {
    CheckBlob();
    PrepareChange();
    if (FIsUnicode) {
        Data()->AddCRUnicode();
    } else {
        Data()->AddCRString();
    }
}

void TBlob::RemoveCR() {
    CheckBlob();
    PrepareChange();
    if (FIsUnicode) {
        Data()->RemoveCRUnicode();
    } else {
        Data()->RemoveCRString();
    }
}

TCompressedBlob::TCompressedBlob(bool isUnicode) : TBlob(isUnicode, new TCompressedBlobData) {}

TBlob* TCompressedBlob::CreateClone() const {
    return new TCompressedBlob(IsUnicode());
}

// Rollback copies get the same kind, so CompressedData's cast still holds while UseRollback shows
// the copy.
TCRBlobData* TCompressedBlob::CreateBlobData() const {
    return new TCompressedBlobData;
}

bool TCompressedBlob::Compressed() const {
    return CompressedData(Data()).IsCompressed();
}

void TCompressedBlob::SetCompressed(bool value) {
    CompressedData(Data()).SetCompressed(value);
}

std::size_t TCompressedBlob::CompressedSize() const {
    return CompressedData(Data()).CompressedSize();
}

}  // namespace data_access
