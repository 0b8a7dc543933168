/*
 * Provides an in-memory record set for storage tests on top of TMemData, built from TColumn
 * descriptions and rows of TValue variants. InternalOpen rewinds the row cursor, builds the field
 * list, and then fetches either every block or only the first, depending on FetchAll.
 * InternalInitFields supplies one descriptor per column, and FieldSize gives each descriptor its
 * record size. Fetch converts rows into the records of a block through WriteRow and WriteValue,
 * placing each cell at its field's offset and setting a null indicator after the data area.
 * Columns, Rows and the fetch settings are public so tests can set them before Open, and FailAtRow
 * makes a fetch throw partway through so cleanup can be checked.
 */
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "data_access/storage/mem_data.h"
#include "platform/text.h"

namespace storage_test {

using namespace data_access;

// A column as a provider describes it: the record layout follows from type and length.
struct TColumn {
    platform::String Name;
    TDataType DataType;
    // Character or byte count for string and byte types; FieldSize derives the record size from
    // it, and InternalInitFields drops it to 0 for blob types.
    std::uint16_t Length = 0;
    // Copied to the descriptor's FFixed; the string tests pair it with the trimming of fixed-width
    // text.
    bool Fixed = false;
    bool ReadOnly = false;
};

// Carries no value; WriteRow turns a TNull cell into a set indicator byte.
struct TNull {};
// Whole numbers, doubles (also date-time values), UTF-16 text (wide strings, memos) and bytes
// (8-bit strings, byte values, binary blobs).
using TValue = std::variant<TNull, std::int64_t, double, platform::String, std::string>;
using TRow = std::vector<TValue>;

// Bytes a field of this type and length takes in the record, as providers size them.
inline std::int32_t FieldSize(TDataType type, std::int32_t length) {
    // Example: dtWideString of length 3 takes 2*3+2 = 8 bytes, room for three UTF-16 units and a
    // terminator, and dtString of length 8 takes 9. Heap and blob types keep only a reference of
    // ReferenceSize bytes, and every unlisted type (dtInt64, dtFloat, the date types) takes 8.
    switch (type) {
        case dtString:
        case dtBytes:
            return length + 1;
        case dtInt8:
        case dtInt16:
        case dtUInt16:
        case dtBoolean:
        case dtUInt8:
            return 2;
        case dtInt32:
        case dtUInt32:
            return 4;
        case dtVarBytes:
            // A two-byte length prefix followed by up to length bytes, as WriteValue lays it out.
            return length + 2;
        case dtWideString:
            return 2 * length + 2;
        case dtExtString:
        case dtExtWideString:
        case dtExtVarBytes:
        case dtBlob:
        case dtMemo:
        case dtWideMemo:
            return ReferenceSize;
        default:
            return 8;
    }
}

// A record set over rows held in memory. It describes its columns and fetches its rows block by
// block the way a provider does: a block of FetchRows slots, the rows written into the slots'
// records, the block handed to CreateBlockStruct. With FetchAll off only the first block is read
// at open and navigation fetches the rest.
class TTestRecordSet : public TMemData {
public:
    // fetchRows is the number of slots per block; it is narrowed to uint16_t when the block is
    // allocated.
    TTestRecordSet(std::vector<TColumn> columns, std::vector<TRow> rows, int fetchRows = 25,
                   bool fetchAll = true)
        : Columns(std::move(columns)),
          Rows(std::move(rows)),
          FetchRows(fetchRows),
          FetchAll(fetchAll) {}

    // Closing here releases the blocks and the heap strings and blobs the converted rows own when
    // the fixture goes away.
    ~TTestRecordSet() override { Close(); }

    bool Fetch(bool /*fetchBack*/) override {
        // Returns false once the rows are used up or after a failed fetch has set FNoData, which
        // is what ends the while (Fetch(false)) loops.
        if (FNoData || FNext >= Rows.size()) {
            return false;
        }
        ++Fetches;
        // Every block gets FetchRows slots even when fewer rows remain: with 60 rows and 25 slots,
        // the third block holds 10 rows and leaves 15 slots unused.
        PBlockHeader block = BlockMan.AllocBlock(std::uint16_t(FetchRows));
        int count = 0;
        try {
            for (; count < FetchRows && FNext < Rows.size(); ++count, ++FNext) {
                // FailAtRow counts from zero over all rows, so 25 with blocks of 10 fails in the
                // third block after rows 20 to 24 were written.
                if (FailAtRow == int(FNext)) {
                    throw std::runtime_error("fetch failed");
                }
                WriteRow(Rows[FNext], ItemRecord(BlockMan.BlockItem(block, count)));
            }
        } catch (...) {
            // The rows already converted still own their values.
            for (int i = 0; i < count; ++i) {
                // Only the count slots written so far hold values; their heap strings and blobs
                // are released before the block itself is returned.
                FreeComplexFields(ItemRecord(BlockMan.BlockItem(block, i)), true);
            }
            BlockMan.FreeBlock(block);
            // Marks the source as exhausted so that later calls return false instead of retrying
            // the failed row.
            FNoData = true;
            throw;
        }
        // The block is handed over only after all its rows converted, so a failed fetch adds
        // nothing to the stored records.
        CreateBlockStruct(block, count, false);
        return true;
    }

    // Everything is fetched before the position moves behind the last record.
    void SetToEnd() override {
        // Drains the remaining blocks first, so the base class positions behind the true last
        // record rather than the last one fetched so far.
        while (Fetch(false)) {
        }
        TMemData::SetToEnd();
    }

    // Lets a test switch on line-break conversion on the read path through the ConvertEOL field.
    bool NeedConvertEOL() const override { return ConvertEOL; }

    // Test access to the storage's internals.
    const TBlockManager& Blocks() const { return BlockMan; }
    PItemHeader First() const { return FirstItem; }
    PItemHeader Current() const { return CurrentItem; }
    bool NoData() const { return FNoData; }
    // Walks the block list; the result is 0 after Close or after a failed open.
    int BlockCount() const {
        int count = 0;
        for (PBlockHeader block = BlockMan.FirstBlock; block; block = block->Next) {
            ++count;
        }
        return count;
    }
    // Counts the free-item list, which holds the unused slots of partly filled blocks.
    int FreeItemCount() const {
        int count = 0;
        for (PItemHeader item = BlockMan.FirstFree; item; item = item->Next) {
            ++count;
        }
        return count;
    }
    // The stored record of the current item.
    std::uint8_t* CurrentRecord() const { return ItemRecord(CurrentItem); }

    std::vector<TColumn> Columns;
    std::vector<TRow> Rows;
    int FetchRows;
    bool FetchAll;
    bool ConvertEOL = false;
    // Zero-based row index at which Fetch throws; -1 matches no row.
    int FailAtRow = -1;
    // Counts the fetches that allocated a block, so tests can check that navigation fetched
    // lazily.
    int Fetches = 0;

protected:
    void InternalInitFields() override {
        for (std::size_t i = 0; i < Columns.size(); ++i) {
            const TColumn& column = Columns[i];
            auto field = GetFieldDescType();
            field->FName = column.Name;
            field->FActualName = column.Name;
            field->FDataType = column.DataType;
            // Blob types get length 0 whatever the column says, while FSize still comes from
            // FieldSize as a reference size.
            field->FLength = IsBlobDataType(column.DataType) ? 0 : column.Length;
            field->FSize = FieldSize(column.DataType, column.Length);
            // FFieldNo is one-based and is the number tests pass to GetField and GetObject;
            // FActualFieldNo is the zero-based column index.
            field->FFieldNo = std::uint16_t(i + 1);
            field->FActualFieldNo = std::uint16_t(i);
            field->FFixed = column.Fixed;
            field->FReadOnly = column.ReadOnly;
            FFields.Add(std::move(field));
        }
    }

    void InternalOpen() override {
        // Rewinding lets Reopen convert the rows again from the first one, including rows a test
        // changed in between.
        FNext = 0;
        InitFields();
        if (FetchAll) {
            while (Fetch(false)) {
            }
        } else {
            // Only the first block is read here; SetToEnd, SetRecordNo and forward navigation
            // fetch the rest.
            Fetch(false);
        }
    }

private:
    // memcpy is used because field offsets inside a record need not be aligned for T.
    template <typename T>
    static void Put(std::uint8_t* at, T value) {
        std::memcpy(at, &value, sizeof value);
    }

    void WriteRow(const TRow& row, std::uint8_t* record) {
        for (int i = 0; i < GetFieldCount(); ++i) {
            const TFieldDesc& field = FFields[i];
            std::uint8_t* slot = record + field.FOffset;
            const TValue& value = row[std::size_t(i)];
            const bool isNull = std::holds_alternative<TNull>(value);
            // Indicator bytes follow the data area, one per field at DataSize()+i, where 1 means
            // null.
            record[DataSize() + i] = isNull ? 1 : 0;
            if (isNull) {
                // A null blob still gets an empty TBlob, Unicode unless the type is dtBlob, so
                // that GetObject finds an object; a null heap string keeps a null reference.
                if (IsBlobDataType(field.FDataType)) {
                    Put<void*>(slot, new TBlob(field.FDataType != dtBlob));
                } else if (IsHeapDataType(field.FDataType)) {
                    Put<void*>(slot, nullptr);
                }
                continue;
            }
            WriteValue(field, value, slot);
        }
    }

    void WriteValue(const TFieldDesc& field, const TValue& value, std::uint8_t* slot) {
        // FLength is 0 for blobs, so only the in-record and heap string cases depend on it.
        const std::size_t length = field.FLength;
        switch (field.FDataType) {
            case dtBoolean:
                // Booleans are stored as a 16-bit -1 for true and 0 for false.
                Put<std::int16_t>(slot, std::get<std::int64_t>(value) ? -1 : 0);
                break;
            case dtInt8:
            case dtInt16:
            case dtUInt8:
            case dtUInt16:
            case dtInt32:
            case dtUInt32:
            case dtInt64: {
                const std::int64_t number = std::get<std::int64_t>(value);
                // Copies the first FSize bytes of the 64-bit number: 2, 4 or 8, depending on the
                // type.
                std::memcpy(slot, &number, std::size_t(field.FSize));
                break;
            }
            case dtFloat:
            case dtDate:
            case dtTime:
            case dtDateTime:
                Put(slot, std::get<double>(value));
                break;
            case dtString:
            case dtBytes: {
                const std::string& bytes = std::get<std::string>(value);
                // The text is cut to the field length, and length+1 bytes are zeroed so it is
                // always terminated; "K1" in an 8-byte field leaves seven zero bytes.
                const std::size_t size = std::min(bytes.size(), length);
                std::memset(slot, 0, length + 1);
                std::memcpy(slot, bytes.data(), size);
                break;
            }
            case dtVarBytes: {
                const std::string& bytes = std::get<std::string>(value);
                // The prefix holds the byte count that was kept; "v1" in a 6-byte field stores 2,
                // followed by the two bytes.
                const auto size = std::uint16_t(std::min(bytes.size(), length));
                Put(slot, size);
                std::memcpy(slot + 2, bytes.data(), size);
                break;
            }
            case dtWideString: {
                const platform::String& text = std::get<platform::String>(value);
                const std::size_t size = std::min(text.size(), length);
                std::memcpy(slot, text.data(), size * 2);
                // The terminator goes right after the kept units, in the two bytes FieldSize
                // reserved.
                Put(slot + size * 2, char16_t(0));
                break;
            }
            case dtExtString: {
                const std::string& text = std::get<std::string>(value);
                // The heap copy is sized by the text rather than the column length; the read side
                // cuts it to the length.
                Put(slot, FStringHeap.AllocStr(text.c_str(), false, std::int32_t(text.size())));
                break;
            }
            case dtExtWideString: {
                const platform::String& text = std::get<platform::String>(value);
                Put(slot, FStringHeap.AllocWideStr(text.c_str(), false, std::int32_t(text.size())));
                break;
            }
            case dtExtVarBytes: {
                const std::string& bytes = std::get<std::string>(value);
                // The buffer holds the value length plus two and is laid out like dtVarBytes:
                // length prefix, then the bytes.
                void* buf = FStringHeap.NewBuf(std::int32_t(bytes.size() + 2));
                Put(static_cast<std::uint8_t*>(buf), std::uint16_t(bytes.size()));
                std::memcpy(static_cast<std::uint8_t*>(buf) + 2, bytes.data(), bytes.size());
                Put(slot, buf);
                break;
            }
            case dtBlob: {
                const std::string& bytes = std::get<std::string>(value);
                // false marks the blob as holding bytes; the memo types below pass true.
                auto* blob = new TBlob(false);
                blob->Write(0, bytes.size(), bytes.data());
                Put<void*>(slot, blob);
                break;
            }
            case dtMemo:
            case dtWideMemo: {
                const platform::String& text = std::get<platform::String>(value);
                auto* blob = new TBlob(true);
                // Both memo types store the UTF-16 units, two bytes each.
                blob->Write(0, text.size() * 2, text.data());
                Put<void*>(slot, blob);
                break;
            }
            default:
                // Types without a case, such as dtBCD, cannot appear as values in test rows.
                throw std::logic_error("type the fixture cannot write");
        }
    }

    // Index of the next row to convert; InternalOpen resets it.
    std::size_t FNext = 0;
};

}  // namespace storage_test
