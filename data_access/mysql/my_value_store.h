#pragma once

#include <cstdint>
#include <vector>

#include "data_access/mysql/my_field_desc.h"
#include "data_access/mysql/my_value_conversion.h"
#include "data_access/storage/string_heap.h"

namespace data_access::mysql {

// The settings that decide a fetched value's stored form besides its field. The record set reads
// them from itself and its connection once when a fetch starts.
struct TValueStoreOptions {
    // Memos are UTF-8 text stored as UTF-16 (the connection's UseUnicode).
    bool UseUnicode = false;
    // A date the calendar does not have ("0000-00-00") reads as NULL, else as ZeroDate (the
    // record set's NullForZeroDate).
    bool NullForZeroDate = true;
    // A date and time that is day 0 itself reads as NULL (the connection's
    // NullForZeroDelphiDate).
    bool NullForZeroDelphiDate = false;
};

// Stores the values of fetched rows in their records: one converter per data type reads the
// value's bytes and writes the stored form into the field's slot; heap strings go to the record
// set's string heap.
class TValueStore {
public:
    explicit TValueStore(TStringHeap& heap) noexcept : FHeap(heap) {}

    void SetOptions(const TValueStoreOptions& options) noexcept { FOptions = options; }

    // Stores value in the form of the field's data type at slot, the field's place in the record.
    // Returns false, storing nothing, for a value that reads as NULL (a zero date, see the
    // options). Raises the errors of the conversions in my_value_conversion.h; a data type
    // without a conversion is an assertion failure.
    bool Store(const TMySQLFieldDesc& field, TValueBytes value, std::uint8_t* slot);
    // Stores what the slot of a NULL holds: an empty blob for the blob types, no pointer for the
    // other heap types, nothing for the rest.
    void StoreNull(const TMySQLFieldDesc& field, std::uint8_t* slot) const;

private:
    bool StoreDateTime(const TMySQLFieldDesc& field, TValueBytes value, std::uint8_t* slot) const;
    bool StoreBlob(const TMySQLFieldDesc& field, TValueBytes value, std::uint8_t* slot);
    bool StoreExtString(TValueBytes value, std::uint8_t* slot);
    bool StoreExtVarBytes(TValueBytes value, std::uint8_t* slot);
    bool StoreExtWideString(TValueBytes value, std::uint8_t* slot);

    TStringHeap& FHeap;
    TValueStoreOptions FOptions;
    // UTF-16 text on its way into a blob or the heap.
    std::vector<char16_t> FWideBuffer;
};

}  // namespace data_access::mysql
