/*
 * Exercises TStringHeap, which hands out buffers that each sit behind a header holding a size word
 * and a reference word. Requests of up to SmallSize bytes are rounded up to a multiple of Align
 * and carved one after another from shared chunks. Larger requests are separate system
 * allocations. Released small buffers go to per-class free lists. The tests check this through
 * pointer distances and header words, and they cover reference counting by AddRef and DisposeBuf,
 * reuse of chunk remainders, Clear, text copies, assertion failures on misuse and concurrent use.
 */
#include "data_access/storage/string_heap.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/exceptions.h"

namespace {

using data_access::TStringHeap;
using ::testing::StartsWith;

// Bytes a buffer of dataSize occupies in its chunk, header included; dataSize must already be
// rounded to its class.
constexpr std::int32_t Slot(std::int32_t dataSize) {
    return dataSize + TStringHeap::HeaderSize;
}

// Slot of the largest small class, the step between consecutive SmallSize buffers in a chunk.
constexpr std::int32_t MaxSmallSlot = Slot(TStringHeap::SmallSize);

// Requires action to throw EAssertionFailed whose message is text followed by " (", so a longer
// text with the same start does not match; returning normally is a test failure.
void ExpectAssertion(const std::function<void()>& action, const std::string& text) {
    try {
        action();
        ADD_FAILURE() << "no assertion failure, expected " << text;
    } catch (const platform::EAssertionFailed& e) {
        EXPECT_THAT(e.Message(), StartsWith(text + " ("));
    }
}

// Signed byte offset from one buffer to the other, used to check where buffers lie in a chunk.
std::ptrdiff_t Distance(const void* from, const void* to) {
    return static_cast<const std::uint8_t*>(to) - static_cast<const std::uint8_t*>(from);
}

TEST(TStringHeap, SmallSizesRoundUpToTheirClass) {
    const struct {
        std::int32_t size;
        std::int32_t sizeWord;
    } cases[] = {{1, 8}, {7, 8}, {8, 8}, {9, 16}, {100, 104}, {1993, 2000}, {2000, 2000}};
    TStringHeap heap;
    for (const auto& c : cases) {
        void* buf = heap.NewBuf(c.size);
        ASSERT_NE(buf, nullptr) << c.size;
        EXPECT_EQ(TStringHeap::SizeWord(buf), c.sizeWord) << c.size;
        EXPECT_EQ(TStringHeap::RefWord(buf), TStringHeap::RefNull) << c.size;
        // Writing the whole rounded size requires the buffer to really own that many bytes.
        std::memset(buf, 0xAB, c.sizeWord);
    }
    // None of these came from the system, yet the heap now holds a chunk.
    EXPECT_FALSE(heap.SysGetMem());
    EXPECT_FALSE(heap.Empty());
}

TEST(TStringHeap, NothingForSizesOfZeroOrLess) {
    TStringHeap heap;
    EXPECT_EQ(heap.NewBuf(0), nullptr);
    EXPECT_EQ(heap.NewBuf(-5), nullptr);
    EXPECT_TRUE(heap.Empty());
    // Null must be accepted by DisposeBuf and AddRef without an assertion failure.
    heap.DisposeBuf(nullptr);
    TStringHeap::AddRef(nullptr);
}

TEST(TStringHeap, BuffersFollowEachOtherInTheirChunk) {
    TStringHeap heap;
    void* first = heap.NewBuf(1);
    void* second = heap.NewBuf(8);
    void* third = heap.NewBuf(20);
    void* fourth = heap.NewBuf(1);
    // 1 and 8 both fall in the 8-byte class and 20 rounds to 24, so each buffer starts exactly one
    // slot after the previous one.
    EXPECT_EQ(Distance(first, second), Slot(8));
    EXPECT_EQ(Distance(second, third), Slot(8));
    EXPECT_EQ(Distance(third, fourth), Slot(24));
}

TEST(TStringHeap, LargeBuffersAreAllocationsOfTheirOwn) {
    TStringHeap heap;
    void* buf = heap.NewBuf(2001);
    // Above SmallSize the size word keeps the exact request, unrounded.
    EXPECT_EQ(TStringHeap::SizeWord(buf), 2001);
    EXPECT_EQ(TStringHeap::RefWord(buf), TStringHeap::RefNull);
    EXPECT_TRUE(heap.SysGetMem());
    std::memset(buf, 0, 2001);

    // Shared, it survives until its last owner lets go; then the system has it back (the leak
    // checker of the sanitizer build would report it otherwise).
    TStringHeap::AddRef(buf);
    heap.DisposeBuf(buf);
    // One AddRef and one DisposeBuf bring the buffer back to a single owner.
    EXPECT_EQ(TStringHeap::RefWord(buf), TStringHeap::RefNull);
    heap.DisposeBuf(buf);

    heap.Clear();
    EXPECT_FALSE(heap.SysGetMem());
    EXPECT_TRUE(heap.Empty());
}

TEST(TStringHeap, SharedBufferGoesToItsFreeListWithItsLastOwner) {
    TStringHeap heap;
    void* buf = heap.NewBuf(30);
    TStringHeap::AddRef(buf);
    TStringHeap::AddRef(buf);
    // Two AddRefs on top of RefNull count three owners in the reference word.
    EXPECT_EQ(TStringHeap::RefWord(buf), 103);

    heap.DisposeBuf(buf);
    heap.DisposeBuf(buf);
    EXPECT_EQ(TStringHeap::RefWord(buf), TStringHeap::RefNull);
    // The third release, by the last owner, marks the buffer RefFree on the 32-byte free list.
    heap.DisposeBuf(buf);
    EXPECT_EQ(TStringHeap::RefWord(buf), TStringHeap::RefFree);

    // Another class takes new room; the same class takes the released buffer back.
    EXPECT_NE(heap.NewBuf(40), buf);
    EXPECT_EQ(heap.NewBuf(25), buf);
    EXPECT_EQ(TStringHeap::RefWord(buf), TStringHeap::RefNull);
    // 25 rounds to 32, the class of the 30-byte request, so the freed buffer comes back with its
    // size word unchanged.
    EXPECT_EQ(TStringHeap::SizeWord(buf), 32);
}

TEST(TStringHeap, EveryClassReusesItsReleasedBuffers) {
    TStringHeap heap;
    std::vector<void*> buffers;
    for (std::int32_t n = 1; n <= TStringHeap::SmallClasses; ++n) {
        // One buffer of every small class, n * Align bytes each.
        buffers.push_back(heap.NewBuf(n * TStringHeap::Align));
        std::memset(buffers.back(), n, n * TStringHeap::Align);
    }
    for (void* buf : buffers) {
        heap.DisposeBuf(buf);
    }
    // Each class hands back its own buffer, whatever was released after it.
    for (std::int32_t n = TStringHeap::SmallClasses; n >= 1; --n) {
        // n * Align - 7 still rounds up to n * Align (1 → 8, 9 → 16), so each request names class
        // n exactly.
        EXPECT_EQ(heap.NewBuf(n * TStringHeap::Align - 7), buffers[n - 1]) << n;
    }
}

TEST(TStringHeap, FreeListsHandOutTheLastReleasedFirst) {
    TStringHeap heap;
    void* a = heap.NewBuf(16);
    void* b = heap.NewBuf(16);
    heap.DisposeBuf(a);
    heap.DisposeBuf(b);
    // b was released last and comes back first: each free list behaves as a stack.
    EXPECT_EQ(heap.NewBuf(16), b);
    EXPECT_EQ(heap.NewBuf(16), a);
}

// Fills the first chunk with largest buffers and returns the first of them.
void* FillWithLargestBuffers(TStringHeap& heap, int count) {
    void* first = heap.NewBuf(TStringHeap::SmallSize);
    for (int i = 1; i < count; ++i) {
        heap.NewBuf(TStringHeap::SmallSize);
    }
    return first;
}

TEST(TStringHeap, RemainderOfAFullChunkServesItsSizeClass) {
    TStringHeap heap;
    // How many SmallSize buffers fit in a chunk and the bytes left after them, which must hold at
    // least an 8-byte buffer.
    const int fitting = TStringHeap::ChunkDataSize / MaxSmallSlot;
    const std::int32_t rest = TStringHeap::ChunkDataSize - fitting * MaxSmallSlot;
    ASSERT_GE(rest, Slot(8));
    // Largest Align-multiple size whose slot fits into the rest.
    const std::int32_t restSize =
        (rest - TStringHeap::HeaderSize) / TStringHeap::Align * TStringHeap::Align;

    void* first = FillWithLargestBuffers(heap, fitting);
    void* next = heap.NewBuf(TStringHeap::SmallSize);  // does not fit: new chunk
    // The rest is too small for another SmallSize buffer, so this one is not placed right after
    // the last.
    EXPECT_NE(Distance(first, next), fitting * MaxSmallSlot);

    void* remainder = heap.NewBuf(restSize);
    // The leftover of the first chunk became a buffer of class restSize, placed right after the
    // filled slots.
    EXPECT_EQ(Distance(first, remainder), fitting * MaxSmallSlot);
    EXPECT_EQ(TStringHeap::SizeWord(remainder), restSize);
    EXPECT_EQ(TStringHeap::RefWord(remainder), TStringHeap::RefNull);
}

TEST(TStringHeap, LastBufferOfAChunkTakesTheTooSmallRest) {
    // The chunk is filled up to the last buffer and 10 bytes; the last buffer takes those bytes
    // (rounded down to 8) only while it stays small.
    const std::int32_t ChunkTail = 10;
    const struct {
        std::int32_t lastSize;
        std::int32_t sizeWord;
    } cases[] = {{312, 320}, {TStringHeap::SmallSize, TStringHeap::SmallSize}};
    for (const auto& c : cases) {
        TStringHeap heap;
        // Bytes before the last buffer, filled with slots of at most MaxSmallSlot; the assert
        // checks the loop used them exactly.
        std::int32_t filler = TStringHeap::ChunkDataSize - Slot(c.lastSize) - ChunkTail;
        while (filler > 0) {
            const std::int32_t slot = std::min(filler, MaxSmallSlot);
            heap.NewBuf(slot - TStringHeap::HeaderSize);
            filler -= slot;
        }
        ASSERT_EQ(filler, 0) << c.lastSize;
        // With 10 bytes left, 312 takes 8 more and becomes 320; SmallSize would grow past the
        // small limit, so it keeps its own size.
        EXPECT_EQ(TStringHeap::SizeWord(heap.NewBuf(c.lastSize)), c.sizeWord) << c.lastSize;
    }
}

TEST(TStringHeap, ClearReturnsEveryChunk) {
    TStringHeap heap;
    for (int i = 0; i < 100; ++i) {
        // Sizes run from 1 to SmallSize, since the modulo binds before the +1.
        heap.NewBuf(1 + i * 19 % TStringHeap::SmallSize);
    }
    heap.DisposeBuf(heap.NewBuf(500));
    EXPECT_FALSE(heap.Empty());
    heap.Clear();
    EXPECT_TRUE(heap.Empty());
    EXPECT_FALSE(heap.SysGetMem());

    // The free lists went with the chunks: new buffers come from a fresh chunk.
    void* a = heap.NewBuf(500);
    void* b = heap.NewBuf(500);
    // 500 rounds to 504, so the second buffer follows one slot after the first.
    EXPECT_EQ(Distance(a, b), Slot(504));
    heap.Clear();
    // Destruction returns chunks still holding buffers as well.
    heap.NewBuf(10);
}

TEST(TStringHeap, CopiesOfText) {
    TStringHeap heap;
    const struct {
        const char* text;
        bool trim;
        std::int32_t len;
        std::string copy;
    } cases[] = {
        {"abc", false, -1, "abc"},  {"abc  ", true, -1, "abc"}, {"abc  ", false, -1, "abc  "},
        {"abcdef", false, 2, "ab"}, {"ab  cd", true, 4, "ab"},  {"   ", true, -1, ""},
        {"", false, -1, ""},
    };
    for (const auto& c : cases) {
        // A len of -1 copies up to the terminator; trimming drops trailing spaces after len is
        // applied, so "ab  cd" with 4 gives "ab".
        const char* copy = heap.AllocStr(c.text, c.trim, c.len);
        EXPECT_EQ(copy, c.copy) << c.text;
        // The copy is terminated right after its last kept character.
        EXPECT_EQ(copy[c.copy.size()], '\0');
        // Room for the text and its terminator, rounded up to 8: "abc" needs 4 → 8, "" needs 1 →
        // 8.
        EXPECT_EQ(TStringHeap::SizeWord(copy), std::int32_t(c.copy.size() + 8) / 8 * 8) << c.text;

        // Widens each byte, exact for these ASCII texts.
        const std::u16string wideText(c.text, c.text + std::strlen(c.text));
        const char16_t* wide = heap.AllocWideStr(wideText.c_str(), c.trim, c.len);
        EXPECT_EQ(std::u16string(wide), std::u16string(c.copy.begin(), c.copy.end())) << c.text;
        // Two bytes per character plus a two-byte terminator, rounded up to 8: "abc" needs 6 + 2 =
        // 8.
        EXPECT_EQ(TStringHeap::SizeWord(wide), std::int32_t(2 * c.copy.size() + 9) / 8 * 8)
            << c.text;
    }
    EXPECT_EQ(heap.AllocStr(nullptr), nullptr);
    EXPECT_EQ(heap.AllocWideStr(nullptr), nullptr);
}

TEST(TStringHeap, MisuseIsAnAssertionFailure) {
    TStringHeap heap;
    void* buf = heap.NewBuf(10);
    heap.DisposeBuf(buf);
    // Releasing or sharing a buffer that is already on a free list fails.
    ExpectAssertion([&] { heap.DisposeBuf(buf); }, "DisposeBuf failed");
    ExpectAssertion([&] { TStringHeap::AddRef(buf); }, "AddRefStr failed");

    // Headers that no buffer of the heap carries: a size word of 0, a reference word that would
    // wrap round to a free buffer's.
    alignas(8) std::uint8_t forged[16] = {};
    void* forgedBuf = forged + TStringHeap::HeaderSize;
    const std::uint16_t one = TStringHeap::RefNull;
    std::memcpy(forged + 4, &one, sizeof one);
    // A size word of 0 names no small class, even with a valid reference word.
    ExpectAssertion([&] { heap.DisposeBuf(forgedBuf); }, "SmallTab in DisposeBuf failed");
    const std::uint16_t most = 0xFFFF;
    std::memcpy(forged + 4, &most, sizeof most);
    ExpectAssertion([&] { TStringHeap::AddRef(forgedBuf); }, "AddRefStr failed");

    heap.SetThreadSafety(true);
    // Turning thread safety on a second time is a failure.
    ExpectAssertion([&] { heap.SetThreadSafety(true); }, "Assertion failure");
}

TEST(TStringHeap, ThreadSafeHeapServesSeveralThreads) {
    TStringHeap heap;
    heap.SetThreadSafety(true);
    EXPECT_TRUE(heap.ThreadSafety());
    // Each thread allocates sizes from 1 to 300, keeps at most 16 and releases the oldest first,
    // so the threads take from and return to the same free lists at the same time.
    const auto work = [&heap](int seed) {
        std::vector<void*> held;
        for (int i = 0; i < 20000; ++i) {
            void* buf = heap.NewBuf(1 + (seed * 31 + i * 7) % 300);
            std::memset(buf, seed, 1);
            held.push_back(buf);
            if (held.size() > 16) {
                heap.DisposeBuf(held.front());
                held.erase(held.begin());
            }
        }
        for (void* buf : held) {
            heap.DisposeBuf(buf);
        }
    };
    std::vector<std::thread> threads;
    for (int seed = 0; seed < 4; ++seed) {
        threads.emplace_back(work, seed);
    }
    for (auto& thread : threads) {
        thread.join();
    }
    // Clear runs only after every thread has been joined.
    heap.Clear();
    EXPECT_TRUE(heap.Empty());
    heap.SetThreadSafety(false);
    EXPECT_FALSE(heap.ThreadSafety());
}

}  // namespace
