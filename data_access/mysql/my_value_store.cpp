/*
 * Turns each text value of a fetched row into the stored form of its field's data type, written
 * into the field's slot in the record. Store picks a converter by data type: fixed-size forms are
 * written into the slot itself, the Ext types put a pointer to a buffer from the shared FHeap into
 * the slot, and the blob types put a pointer to a new TBlob there. StoreDateTime and StoreBlob
 * read FOptions, so SetOptions must run before a fetch for its settings to apply. FWideBuffer is
 * reused scratch space for UTF-8 to UTF-16 decoding, so the non-const converters are not reentrant
 * on one store.
 */
#include "data_access/mysql/my_value_store.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "data_access/storage/blob.h"
#include "mysql_client/mysql_field_info.h"
#include "platform/exceptions.h"

namespace data_access::mysql {

namespace {

// The copy goes through memcpy, so the slot need not be aligned for T; it always writes sizeof(T)
// bytes.
template <typename T>
void Place(std::uint8_t* slot, const T& value) noexcept {
    std::memcpy(slot, &value, sizeof value);
}

// Copies at most limit bytes of the value to dest; returns how many it copied.
std::size_t CopyAtMost(TValueBytes value, std::size_t limit, std::uint8_t* dest) noexcept {
    // Longer values are cut without notice: a 10-byte value with limit 8 copies 8 bytes.
    const std::size_t length = std::min(value.size(), limit);
    std::memcpy(dest, value.data(), length);
    return length;
}

// The BIT flag makes ConvertInteger read the bytes as a big-endian number rather than decimal
// text; FSize gives the stored width.
bool StoreInteger(const TMySQLFieldDesc& field, TValueBytes value, std::uint8_t* slot) {
    ConvertInteger(value, field.FDataType, field.FMySQLType == mysql_client::MYSQL_TYPE_BIT,
                   field.FSize, slot);
    return true;
}

bool StoreFloat(TValueBytes value, std::uint8_t* slot) {
    Place(slot, ConvertToFloat(value));
    return true;
}

bool StoreCurrency(TValueBytes value, std::uint8_t* slot) {
    Place(slot, ConvertToCurrency(value));
    return true;
}

bool StoreFMTBCD(const TMySQLFieldDesc& field, TValueBytes value, std::uint8_t* slot) {
    // The field's length is taken as the BCD precision.
    ConvertToFMTBCD(value, field.FLength, field.FScale, slot);
    return true;
}

// At most the field's length of bytes, then a zero.
bool StoreString(const TMySQLFieldDesc& field, TValueBytes value, std::uint8_t* slot) {
    // The slot must hold FLength + 1 bytes: with FLength 5, "abcdefg" stores "abcde" and a zero at
    // slot[5].
    slot[CopyAtMost(value, field.FLength, slot)] = 0;
    return true;
}

// At most the field's length of bytes; BINARY values come padded to it.
bool StoreBytes(const TMySQLFieldDesc& field, TValueBytes value, std::uint8_t* slot) {
    // No terminator and no length are written.
    CopyAtMost(value, field.FLength, slot);
    return true;
}

// A 16-bit length, then at most the field's length of bytes.
bool StoreVarBytes(const TMySQLFieldDesc& field, TValueBytes value, std::uint8_t* slot) {
    // The bytes start after the 2-byte length word, and the count copied is what goes into that
    // word.
    const auto length =
        std::uint16_t(CopyAtMost(value, field.FLength, slot + sizeof(std::uint16_t)));
    Place(slot, length);
    return true;
}

// UTF-16 text of at most the field's length, then a zero.
bool StoreWideString(const TMySQLFieldDesc& field, TValueBytes value, std::uint8_t* slot) {
    // A capacity of FLength + 1 units with one kept for the zero leaves at most FLength
    // characters, so the slot needs (FLength + 1) * 2 bytes; the returned count is not needed
    // because the text is zero-terminated.
    Utf8ToWs(value, reinterpret_cast<char16_t*>(slot), std::size_t(field.FLength) + 1, true);
    return true;
}

}  // namespace

bool TValueStore::Store(const TMySQLFieldDesc& field, TValueBytes value, std::uint8_t* slot) {
    switch (field.FDataType) {
        case dtInt8:
        case dtUInt8:
        case dtInt16:
        case dtUInt16:
        case dtInt32:
        case dtUInt32:
        case dtInt64:
        case dtBoolean:
            return StoreInteger(field, value, slot);
        case dtFloat:
            return StoreFloat(value, slot);
        case dtBCD:
            // dtBCD is stored as 64-bit currency, not in the FMTBCD layout.
            return StoreCurrency(value, slot);
        case dtFMTBCD:
            return StoreFMTBCD(field, value, slot);
        case dtDate:
        case dtTime:
        case dtDateTime:
            return StoreDateTime(field, value, slot);
        case dtString:
            return StoreString(field, value, slot);
        case dtExtString:
            return StoreExtString(value, slot);
        case dtBytes:
            return StoreBytes(field, value, slot);
        case dtVarBytes:
            return StoreVarBytes(field, value, slot);
        case dtExtVarBytes:
            return StoreExtVarBytes(value, slot);
        case dtWideString:
            return StoreWideString(field, value, slot);
        case dtExtWideString:
            return StoreExtWideString(value, slot);
        case dtBlob:
        case dtMemo:
        case dtWideMemo:
            return StoreBlob(field, value, slot);
        default:
            platform::AssertionFailed(
                "No conversion for data type " + std::to_string(field.FDataType), __FILE__,
                __LINE__);
    }
}

void TValueStore::StoreNull(const TMySQLFieldDesc& field, std::uint8_t* slot) const {
    // The blob check comes first, so a blob type gets an empty blob even if it also counts as a
    // heap type; the blob's ownership passes to the slot, with the same Unicode rule as StoreBlob.
    if (IsBlobDataType(field.FDataType)) {
        TBlob* blob = new TBlob(FOptions.UseUnicode && field.FDataType != dtBlob);
        blob->EnableRollback();
        Place(slot, blob);
    } else if (IsHeapDataType(field.FDataType)) {
        Place<void*>(slot, nullptr);
    }
}

bool TValueStore::StoreDateTime(const TMySQLFieldDesc& field, TValueBytes value,
                                std::uint8_t* slot) const {
    platform::TDateTime date = 0;
    const bool valid = DateTimeFromStr(value, field.FMySQLType, field.FLength, field.FName, date);
    // Two cases read as NULL: an unencodable date when NullForZeroDate is set, and a valid date
    // equal to day 0 when NullForZeroDelphiDate is set. An unencodable date that is not NULL is
    // stored as ZeroDate.
    if ((!valid && FOptions.NullForZeroDate) ||
        (valid && date == 0 && FOptions.NullForZeroDelphiDate)) {
        return false;
    }
    Place(slot, valid ? date : ZeroDate);
    TCRTableInfo* table = field.FTableInfo;
    // Only valid dates of the field the table names as its timestamp field, matched by address,
    // can raise MaxTimestamp; a stored ZeroDate never does.
    if (valid && table && table->TimestampField == &field && date > table->MaxTimestamp) {
        table->MaxTimestamp = date;
    }
    return true;
}

// A blob of the bytes, or for a memo with UseUnicode of their text in UTF-16.
bool TValueStore::StoreBlob(const TMySQLFieldDesc& field, TValueBytes value, std::uint8_t* slot) {
    const bool isUnicode = field.FDataType != dtBlob && FOptions.UseUnicode;
    // The blob stays in TReference until release() at the end hands the pointer to the slot.
    TReference<TBlob> blob(new TBlob(isUnicode));
    blob->EnableRollback();
    if (isUnicode) {
        // One UTF-16 unit per input byte is enough: 1-, 2- and 3-byte sequences give one unit and
        // 4-byte ones give two, so no terminator room is needed.
        FWideBuffer.resize(value.size());
        const std::size_t count = Utf8ToWs(value, FWideBuffer.data(), FWideBuffer.size(), false);
        blob->Write(0, count * sizeof(char16_t), FWideBuffer.data());
    } else {
        blob->Write(0, value.size(), value.data());
    }
    Place(slot, blob.release());
    return true;
}

// A pointer to the bytes and a zero on the heap.
bool TValueStore::StoreExtString(TValueBytes value, std::uint8_t* slot) {
    // One byte more than the value leaves room for the zero.
    auto* text = static_cast<std::uint8_t*>(FHeap.NewBuf(std::int32_t(value.size() + 1)));
    std::memcpy(text, value.data(), value.size());
    text[value.size()] = 0;
    Place<void*>(slot, text);
    return true;
}

// A pointer to a 16-bit length and the bytes on the heap; the length word holds at most 65535.
bool TValueStore::StoreExtVarBytes(TValueBytes value, std::uint8_t* slot) {
    // The length is clamped so it fits the 16-bit word: a 70000-byte value keeps its first 65535
    // bytes.
    const auto length = std::uint16_t(std::min<std::size_t>(value.size(), 65535));
    auto* bytes = static_cast<std::uint8_t*>(FHeap.NewBuf(std::int32_t(length + sizeof length)));
    Place(bytes, length);
    std::memcpy(bytes + sizeof length, value.data(), length);
    Place<void*>(slot, bytes);
    return true;
}

// A pointer to the UTF-16 text and a zero on the heap.
bool TValueStore::StoreExtWideString(TValueBytes value, std::uint8_t* slot) {
    // Up to one unit per byte, plus one for the zero.
    FWideBuffer.resize(value.size() + 1);
    const std::size_t count = Utf8ToWs(value, FWideBuffer.data(), FWideBuffer.size(), true);
    // The count excludes the zero, so +1 copies it too: a 6-byte UTF-8 text of 5 characters copies
    // 12 bytes.
    const std::size_t bytes = (count + 1) * sizeof(char16_t);
    void* text = FHeap.NewBuf(std::int32_t(bytes));
    std::memcpy(text, FWideBuffer.data(), bytes);
    Place(slot, text);
    return true;
}

}  // namespace data_access::mysql
