/*
 * Keeps an in-memory record list over the block manager's slots, with BOF, EOF and a current item,
 * and turns navigation, record numbers and bookmarks into walks over that list. When a forward
 * walk runs past the last item, it calls Fetch and carries on with the block the provider links in
 * through CreateBlockStruct. A unidirectional provider empties the list with CutList before
 * refilling, which starts a new refresh iteration. FRecordNoOffset and the refresh iteration keep
 * record numbers and bookmarks meaningful after the old items are gone.
 */
#include "data_access/storage/mem_data.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "platform/exceptions.h"

namespace data_access {

namespace {

// Shared by every storage of the process, so that a bookmark can never mistake another
// storage's (or an earlier open's) item for one of the current records.
std::atomic<std::int32_t> RefreshIterationCounter{0};

// Three-way comparison done in 64 bits, so it also takes item orders and stored record numbers
// without overflow.
int Sign(std::int64_t a, std::int64_t b) noexcept {
    return a < b ? -1 : a > b ? 1 : 0;
}

}  // namespace

TMemData::TMemData() {
    InitData();
}

TMemData::~TMemData() {
    FreeData();
}

void TMemData::InitFields() {
    TData::InitFields();
    BlockMan.RecordSize = FRecordSize;
}

// Each open takes a fresh, process-wide iteration number, so that bookmarks taken before it fall
// back to their record numbers.
void TMemData::InitData() {
    FirstItem = LastItem = CurrentItem = nullptr;
    FBOF = FEOF = true;
    FRecordCount = 0;
    FRecordNoOffset = 0;
    BlockMan.FirstFree = nullptr;
    FRefreshIteration = ++RefreshIterationCounter;
    FNoData = false;
}

void TMemData::FreeData() {
    // Large heap strings are allocations of their own and must go one by one; small ones all go
    // with the heap's chunks, so only the blobs are left to release.
    if (FStringHeap.SysGetMem()) {
        for (PItemHeader item = FirstItem; item; item = item->Next) {
            ReleaseComplexValues(ItemRecord(item), true, true);
        }
    } else {
        FStringHeap.Clear();
        if (FHasBlobFields) {
            for (PItemHeader item = FirstItem; item; item = item->Next) {
                ReleaseComplexValues(ItemRecord(item), true, false);
            }
        }
    }
    // This is still needed after the first branch, which released the large strings but kept the
    // chunks. After the other branch the heap is already empty, and this call returns at once.
    FStringHeap.Clear();
    BlockMan.FreeAllBlock();
    InitData();
}

// Forward orders go on from the last item, or start at 1. For example, an empty list given 3 rows
// gets orders 1, 2 and 3. A backward fetch counts down from the first item's order, or from 0.
void TMemData::CreateBlockStruct(PBlockHeader block, int rowCount, bool fetchBack) {
    for (int i = 0; i < rowCount; ++i) {
        PItemHeader item = BlockMan.BlockItem(block, i);
        item->Block = block;
        item->Flag = flUsed;
        item->Rollback = nullptr;
        item->Status = isUnmodified;
        item->UpdateResult = urNone;
        item->FilterResult = fsNotChecked;
        if (fetchBack) {
            item->Prev = nullptr;
            item->Next = FirstItem;
            item->Order = FirstItem ? FirstItem->Order - 1 : 0;
            if (FirstItem) {
                FirstItem->Prev = item;
            } else {
                LastItem = item;
            }
            FirstItem = item;
        } else {
            item->Prev = LastItem;
            item->Next = nullptr;
            item->Order = LastItem ? LastItem->Order + 1 : 1;
            if (LastItem) {
                LastItem->Next = item;
            } else {
                FirstItem = item;
            }
            LastItem = item;
        }
    }
    // Only a forward fetch adds to FRecordCount.
    if (!fetchBack) {
        FRecordCount += rowCount;
    }
    // Slots the provider left unfilled still get their block set and their values released before
    // they go to the free list.
    for (int i = rowCount; i < block->ItemCount; ++i) {
        PItemHeader item = BlockMan.BlockItem(block, i);
        item->Block = block;
        ReleaseComplexValues(ItemRecord(item), true, true);
        BlockMan.PushFreeItem(item);
    }
    if (!fetchBack && rowCount < block->ItemCount) {
        FNoData = true;
    }
    block->UsedItems = std::uint16_t(rowCount);
}

PBlockHeader TMemData::CutList() {
    if (!FirstItem) {
        return nullptr;
    }
    PBlockHeader block = FirstItem->Block;
    // Only a full single block is refilled: a block with free slots ended the fetching.
    platform::Assert(LastItem->Block == block && block->UsedItems == block->ItemCount,
                     "Unidirectional storage holds more than one full block");
    for (PItemHeader item = FirstItem; item; item = item->Next) {
        ReleaseComplexValues(ItemRecord(item), true, true);
        std::memset(ItemRecord(item), 0, std::size_t(FRecordSize));
    }
    // Record numbers go on across refills. For example, a block of 100 with orders 1 to 100 raises
    // the offset by 100, and the refill, linked into the emptied list, starts again at order 1,
    // which GetRecordNo reports as 101.
    FRecordNoOffset += LastItem->Order;
    FirstItem = LastItem = CurrentItem = nullptr;
    FRefreshIteration = ++RefreshIterationCounter;
    return block;
}

// A nil item counts as omitted, which ends the walks in GetNextRecord and GetPriorRecord. The
// filter runs at most once per item until FilterResult is reset.
bool TMemData::OmitRecord(PItemHeader item) {
    if (!item) {
        return true;
    }
    if (item->FilterResult == fsNotChecked) {
        item->FilterResult = FilterOmits(item) ? fsOmitted : fsNotOmitted;
    }
    return item->FilterResult == fsOmitted;
}

// On an empty list FEOF keeps its value, so an empty storage stays at both BOF and EOF.
void TMemData::SetToBegin() {
    CurrentItem = nullptr;
    FBOF = true;
    if (FirstItem) {
        FEOF = false;
    }
}

void TMemData::SetToEnd() {
    CurrentItem = nullptr;
    FEOF = true;
    if (FirstItem) {
        FBOF = false;
    }
}

void TMemData::SetCurrent(PItemHeader item, std::uint8_t* recBuf) {
    CurrentItem = item;
    FBOF = FEOF = false;
    if (recBuf) {
        GetRecord(recBuf);
    }
}

void TMemData::GetRecord(std::uint8_t* recBuf) {
    if (!CurrentItem) {
        return;
    }
    // An omitted current record is not copied; the position moves on to the next record that is
    // not omitted, if there is one.
    if (OmitRecord(CurrentItem)) {
        GetNextRecord(recBuf);
        return;
    }
    std::memcpy(recBuf, ItemRecord(CurrentItem), std::size_t(FRecordSize));
}

void TMemData::GetNextRecord(std::uint8_t* recBuf) {
    if (FEOF && !CurrentItem) {
        return;
    }
    // At BOF the walk starts from FirstItem, even when CurrentItem is still set.
    PItemHeader previous = FBOF ? nullptr : CurrentItem;
    FBOF = false;
    PItemHeader item;
    for (;;) {
        item = previous ? previous->Next : FirstItem;
        if (!item) {
            // Past the last stored record: the provider may have more.
            const std::int32_t iteration = FRefreshIteration;
            // If Fetch returns true in the same iteration, previous now has a Next or FirstItem is
            // set, so the loop retries from the same place.
            if (Fetch(false)) {
                // A unidirectional fetch replaced the stored records, previous among them.
                if (FRefreshIteration != iteration) {
                    previous = nullptr;
                }
                continue;
            }
            break;
        }
        if (!OmitRecord(item)) {
            break;
        }
        previous = item;
    }
    if (!item) {
        CurrentItem = nullptr;
        FEOF = true;
        return;
    }
    SetCurrent(item, recBuf);
}

void TMemData::GetPriorRecord(std::uint8_t* recBuf) {
    if (FBOF && !CurrentItem) {
        return;
    }
    // This never fetches: a backward walk only covers what is already stored.
    PItemHeader item = FEOF ? LastItem : (CurrentItem ? CurrentItem->Prev : LastItem);
    FEOF = false;
    while (item && OmitRecord(item)) {
        item = item->Prev;
    }
    if (!item) {
        CurrentItem = nullptr;
        FBOF = true;
        return;
    }
    SetCurrent(item, recBuf);
}

int TMemData::GetRecordNo() const {
    return CurrentItem ? CurrentItem->Order + FRecordNoOffset : 0;
}

void TMemData::SetRecordNo(int recordNo) {
    if (recordNo < 1 || !FirstItem) {
        return;
    }
    // The nearest of first, current and last by order is the starting point. For example, with
    // orders 1 to 100, current 40 and recordNo 45, the distances are 44, 5 and 55, so the walk
    // starts at 40 and goes forward.
    const std::int32_t target = recordNo - FRecordNoOffset;
    PItemHeader start = FirstItem;
    const auto distance = [target](PItemHeader item) {
        return std::abs(std::int64_t(target) - item->Order);
    };
    if (CurrentItem && distance(CurrentItem) < distance(start)) {
        start = CurrentItem;
    }
    if (distance(LastItem) < distance(start)) {
        start = LastItem;
    }
    // One direction only, so that orders with gaps cannot make the walk turn back and forth.
    const bool forward = start->Order < target;
    PItemHeader item = start;
    while (item && item->Order + FRecordNoOffset != recordNo) {
        const std::int32_t iteration = FRefreshIteration;
        if (!forward) {
            item = item->Prev;
        } else if (item->Next || !Fetch(false)) {
            item = item->Next;
        } else if (FRefreshIteration != iteration) {
            // A unidirectional fetch replaced the stored records, item among them.
            item = FirstItem;
        }
    }
    if (item) {
        SetCurrent(item, nullptr);
    }
}

TRecBookmark TMemData::GetBookmark() const {
    // The record number is kept alongside the item pointer, so the bookmark can still be resolved
    // after a refill or a reopen frees the item.
    return {FRefreshIteration, CurrentItem, CurrentItem ? GetRecordNo() : -1};
}

void TMemData::SetToBookmark(const TRecBookmark& bookmark) {
    // An item of an earlier iteration has been freed: only its number is left to go by.
    if (bookmark.RefreshIteration == FRefreshIteration && bookmark.Item &&
        bookmark.Item->Flag == flUsed) {
        SetCurrent(bookmark.Item, nullptr);
        return;
    }
    if (bookmark.Order != -1) {
        SetRecordNo(bookmark.Order);
    }
}

// An omitted record of the current iteration is invalid. Otherwise the stored number decides, and
// as a last resort the bookmark's item must be the current one with the current number in
// 1..FRecordCount.
bool TMemData::BookmarkValid(const TRecBookmark& bookmark) {
    const bool current = bookmark.RefreshIteration == FRefreshIteration && bookmark.Item;
    if (current && bookmark.Item->Flag == flUsed && OmitRecord(bookmark.Item)) {
        return false;
    }
    if (bookmark.Order >= 1 && bookmark.Order <= FRecordCount) {
        return true;
    }
    const int recordNo = GetRecordNo();
    return current && bookmark.Item == CurrentItem && recordNo >= 1 && recordNo <= FRecordCount;
}

int TMemData::CompareBookmarks(const TRecBookmark& a, const TRecBookmark& b) const {
    // Items are compared only while they still live, that is in the current iteration.
    if (a.RefreshIteration == b.RefreshIteration && a.RefreshIteration == FRefreshIteration &&
        a.Item && b.Item) {
        return a.Item == b.Item ? 0 : Sign(a.Item->Order, b.Item->Order);
    }
    // With no live items on both sides the stored numbers decide, so a bookmark taken with no
    // current record (-1) sorts before any record.
    return Sign(a.Order, b.Order);
}

}  // namespace data_access
