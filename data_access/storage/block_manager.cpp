/*
 * Manages record slots in calloc'ed blocks, each a header followed by ItemCount items of ItemSize
 * bytes, linked through FirstBlock. Free items form a separate chain headed by FirstFree that
 * reuses the items' Prev and Next fields. AllocItem takes the head of that chain and adds a block
 * of DefaultItemCount items when the chain is empty. FreeItem puts the item back, or frees the
 * whole block once its last used item goes. RecordSize must be set before the first allocation,
 * since ItemSize and every slot offset depend on it.
 */
#include "data_access/storage/block_manager.h"

#include <cstdlib>
#include <new>

#include "platform/exceptions.h"

namespace data_access {

PBlockHeader TBlockManager::AllocBlock(std::uint16_t itemCount) {
    // Zero-filled, so that slots nobody wrote into hold nil references.
    auto block = static_cast<PBlockHeader>(
        std::calloc(1, sizeof(TBlockHeader) + std::size_t(itemCount) * ItemSize()));
    if (!block) {
        throw std::bad_alloc();
    }
    block->ItemCount = itemCount;
    // AllocItem resets this to 0 after putting the slots on the free chain; a caller filling the
    // block itself keeps the full count.
    block->UsedItems = itemCount;
    block->Prev = nullptr;
    block->Next = FirstBlock;
    if (FirstBlock) {
        FirstBlock->Prev = block;
    }
    FirstBlock = block;
    return block;
}

void TBlockManager::FreeBlock(PBlockHeader block) noexcept {
    if (block->Prev) {
        block->Prev->Next = block->Next;
    } else {
        // No predecessor means this block is the head of the list.
        FirstBlock = block->Next;
    }
    if (block->Next) {
        block->Next->Prev = block->Prev;
    }
    std::free(block);
}

void TBlockManager::FreeAllBlock() noexcept {
    while (FirstBlock) {
        FreeBlock(FirstBlock);
    }
    // The free items lived inside the freed blocks, so the chain head would otherwise point into
    // released memory.
    FirstFree = nullptr;
}

void TBlockManager::PushFreeItem(PItemHeader item) noexcept {
    item->Flag = flFree;
    item->Prev = nullptr;
    item->Next = FirstFree;
    if (FirstFree) {
        FirstFree->Prev = item;
    }
    FirstFree = item;
}

void TBlockManager::UnlinkFreeItem(PItemHeader item) noexcept {
    if (item->Prev) {
        item->Prev->Next = item->Next;
    } else {
        FirstFree = item->Next;
    }
    if (item->Next) {
        item->Next->Prev = item->Prev;
    }
}

PItemHeader TBlockManager::AllocItem() {
    if (!FirstFree) {
        PBlockHeader block = AllocBlock(DefaultItemCount);
        block->UsedItems = 0;
        // Pushed in reverse, so slot 0 ends at the head of the chain and is handed out first.
        for (int i = DefaultItemCount - 1; i >= 0; --i) {
            PItemHeader item = BlockItem(block, i);
            item->Block = block;
            PushFreeItem(item);
        }
    }
    PItemHeader item = FirstFree;
    platform::Assert(item->Flag == flFree);
    UnlinkFreeItem(item);
    // These fields linked the free chain; clearing them leaves the item unlinked for the record
    // list.
    item->Prev = item->Next = nullptr;
    item->Flag = flUsed;
    item->Rollback = nullptr;
    item->Status = isUnmodified;
    item->UpdateResult = urNone;
    item->Order = 0;
    item->FilterResult = fsNotChecked;
    ++item->Block->UsedItems;
    return item;
}

void TBlockManager::FreeItem(PItemHeader item) {
    platform::Assert(item->Flag == flUsed);
    PBlockHeader block = item->Block;
    // For example, a block of 10 with 3 used items drops to 2 and keeps its memory.
    if (block->UsedItems > 1) {
        --block->UsedItems;
        PushFreeItem(item);
        return;
    }
    // The item is the block's last used one, so every other slot sits on the free chain and must
    // be unlinked before the block's memory is freed.
    for (int i = 0; i < block->ItemCount; ++i) {
        PItemHeader other = BlockItem(block, i);
        if (other != item) {
            platform::Assert(other->Flag == flFree);
            UnlinkFreeItem(other);
        }
    }
    FreeBlock(block);
}

}  // namespace data_access
