/*
 * Runs the storage's life cycle and lays out its records. Open and Close pair the descendant's
 * InitData and FreeData with the provider hooks. The FActive and FPrepared flags decide whether
 * Close and UnPrepare also drop the field descriptors. InitFields has the provider describe the
 * fields, gives equal names numbered aliases, then gives each data field its offset. It also
 * computes the record and calculated sizes that AllocRecBuf and InitRecord rely on.
 */
#include "data_access/storage/data.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "data_access/storage/block_manager.h"
#include "platform/exceptions.h"
#include "platform/format_settings.h"

namespace data_access {

TData::TData() = default;

TData::~TData() = default;

// Calling Open on an open storage does nothing. FActive is set only after both steps succeed, so
// after a throw the storage stays closed with its data freed.
void TData::Open() {
    if (FActive) {
        return;
    }
    try {
        InitData();
        InternalOpen();
    } catch (...) {
        FreeData();
        throw;
    }
    FActive = true;
}

void TData::Close() {
    // The records go even when the provider fails to close its side.
    struct TRelease {
        TData& Data;
        ~TRelease() {
            Data.FActive = false;
            Data.FreeData();
            if (Data.FAutoInitFields && !Data.FPrepared) {
                Data.ClearFields();
            }
        }
    } release{*this};
    InternalClose();
}

void TData::Reopen() {
    Close();
    Open();
}

// FPrepared is set only after InternalPrepare returns, so a throwing InternalPrepare leaves the
// storage unprepared and a later call tries again.
void TData::Prepare() {
    if (!FPrepared) {
        InternalPrepare();
        FPrepared = true;
    }
}

void TData::UnPrepare() {
    if (!FPrepared) {
        return;
    }
    // Close keeps the descriptors while the storage is prepared, so a storage that is already
    // closed drops them here.
    FPrepared = false;
    InternalUnPrepare();
    if (!FActive && FAutoInitFields) {
        ClearFields();
    }
}

void TData::InitFields() {
    if (FAutoInitFields) {
        ClearFields();
        InternalInitFields();
        InitAliases();
    }
    // Worked layout: a dtString of size 3 takes offset 0 and leaves FDataSize at 3. A dtWideString
    // of size 10 after it moves to offset 4 and ends at 14. Fields that are not data fields get no
    // offset.
    FDataSize = 0;
    FHasComplexFields = false;
    FHasBlobFields = false;
    for (const auto& field : FFields) {
        if (!field->IsDataField()) {
            continue;
        }
        // UTF-16 text is read in place, so it starts at an even offset.
        if (field->FDataType == dtWideString && FDataSize % 2 != 0) {
            ++FDataSize;
        }
        field->FOffset = FDataSize;
        FDataSize += field->FSize;
        FHasComplexFields = FHasComplexFields || IsComplexDataType(field->FDataType);
        FHasBlobFields = FHasBlobFields || IsBlobDataType(field->FDataType);
    }
    FRecordSize = AlignRecordSize(FDataSize + GetIndicatorSize());

    // Calculated values follow the record in the data set's buffers, laid out the same way.
    FCalcDataSize = 0;
    for (const auto& field : FFields) {
        if (field->FFieldDescKind != fdkCalculated || field->FParentField) {
            continue;
        }
        if (field->FDataType == dtWideString && (FRecordSize + FCalcDataSize) % 2 != 0) {
            ++FCalcDataSize;
        }
        field->FOffset = FRecordSize + FCalcDataSize;
        FCalcDataSize += field->FSize;
    }
    FCalcRecordSize = FCalcDataSize != 0 ? AlignRecordSize(FCalcDataSize) : 0;
}

void TData::InitAliases() {
    // Only top-level fields take part, and FReserved is reused to mark a name that occurs more
    // than once.
    std::vector<TFieldDesc*> sorted;
    for (const auto& field : FFields) {
        if (!field->FParentField) {
            field->FReserved = false;
            sorted.push_back(field.get());
        }
    }
    std::stable_sort(sorted.begin(), sorted.end(), [](TFieldDesc* a, TFieldDesc* b) {
        const int order = platform::AsciiCompareText(a->FName, b->FName);
        return order != 0 ? order < 0 : a->FFieldNo < b->FFieldNo;
    });
    for (std::size_t i = 1; i < sorted.size(); ++i) {
        if (platform::AsciiSameText(sorted[i - 1]->FName, sorted[i]->FName)) {
            sorted[i - 1]->FReserved = sorted[i]->FReserved = true;
        }
    }

    const platform::String separator = UniqueFieldIndexSeparator;
    const auto numbered = [&](const platform::String& name, int n) {
        return name + separator + platform::IntToStr(n);
    };
    // n counts the members of the current group of equal names. Trace for ID(1), id(2), ID(3): the
    // first keeps ID, the second becomes id_1 and the third ID_2. If a field already has such a
    // name, the number is raised until FindField finds none.
    int n = 0;
    for (std::size_t i = 0; i < sorted.size(); ++i) {
        TFieldDesc& field = *sorted[i];
        if (!field.FReserved && !field.FName.empty()) {
            n = 0;
            continue;
        }
        // A new group of equal names starts counting again.
        if (n > 1) {
            const platform::String& previous = sorted[i - 1]->FName;
            const platform::String suffix = separator + platform::IntToStr(n - 1);
            const bool sameGroup =
                previous.size() >= suffix.size() &&
                previous.compare(previous.size() - suffix.size(), suffix.size(), suffix) == 0 &&
                platform::AsciiSameText(
                    platform::StringView(previous).substr(0, previous.size() - suffix.size()),
                    field.FName);
            if (!sameGroup) {
                n = 0;
            }
        }
        // The first member of a group keeps its name. An empty name always gets one, such as _0
        // when n is 0.
        if (n != 0 || field.FName.empty()) {
            platform::String name = numbered(field.FName, n);
            while (FindField(name)) {
                name = numbered(field.FName, ++n);
            }
            field.FName = std::move(name);
        }
        ++n;
    }
}

TFieldDesc& TData::FieldOf(int fieldNo) const {
    platform::Assert(fieldNo >= 1 && fieldNo <= FFields.Count());
    return FFields[fieldNo - 1];
}

std::unique_ptr<std::uint8_t[]> TData::AllocRecBuf() const {
    return std::make_unique_for_overwrite<std::uint8_t[]>(std::size_t(FRecordSize));
}

void TData::InitRecord(std::uint8_t* recBuf) const {
    // The whole record is zeroed only when it has reference slots, which must read as nil;
    // otherwise the data bytes are left as they were.
    if (FHasComplexFields) {
        std::memset(recBuf, 0, std::size_t(FRecordSize));
    }
    std::memset(recBuf + FDataSize, 1, std::size_t(GetIndicatorSize()));
}

}  // namespace data_access
