/*
 * Exercises the blob storage layer through its public calls: TCRBlobData holds content as a doubly
 * linked chain of pieces, and TBlob wraps such content with a rollback copy, text views in UTF-16
 * or the process code page, and reference-counted sharing. TCompressedBlob adds a stored form that
 * starts with a header GUID and a size, followed by a zlib stream. Helpers at the top build blobs,
 * read them back whole, dump raw piece bytes and layouts, and check the chain's invariants after
 * changes. Tests that swap the global code page or the compression routines put them back through
 * scope guards.
 */
#include "data_access/storage/blob.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "data_access/storage/blob_data.h"
#include "data_access/storage/compressed_blob_data.h"
#include "platform/exceptions.h"
#include "platform/text_encoding.h"

namespace {

using data_access::CCompressBlobHeaderGuid;
using data_access::DefaultPieceSize;
using data_access::PieceData;
using data_access::PPieceHeader;
using data_access::TBlob;
using data_access::TCompressedBlob;
using data_access::TCRBlobData;
using data_access::TReference;
using data_access::TSharedObject;
using ::testing::StartsWith;

using Layout = std::vector<std::pair<std::size_t, std::size_t>>;

// Passes only if the action raises platform::EAssertionFailed whose message is the expected text
// followed by " ("; returning normally is recorded as a failure, and other exception types are
// left for gtest to report.
void ExpectAssertion(const std::function<void()>& action, const std::string& text) {
    try {
        action();
        ADD_FAILURE() << "no assertion failure, expected " << text;
    } catch (const platform::EAssertionFailed& e) {
        EXPECT_THAT(e.Message(), StartsWith(text + " ("));
    }
}

// An error raised to the caller, not an assertion failure.
void ExpectError(const std::function<void()>& action, const std::string& text) {
    try {
        action();
        ADD_FAILURE() << "no error, expected " << text;
    } catch (const platform::EAssertionFailed& e) {
        ADD_FAILURE() << "assertion failure " << e.Message() << ", expected " << text;
    } catch (const platform::Exception& e) {
        // Unlike ExpectAssertion, the whole message must match exactly.
        EXPECT_EQ(e.Message(), text);
    }
}

// Builds deterministic lowercase text whose letters step by 7 and shift by one more every 26
// positions, so with seed 0 it starts "ahovc" and repeats after at most 676 characters.
std::string Pattern(std::size_t length, unsigned seed = 0) {
    std::string text(length, '\0');
    for (std::size_t i = 0; i < length; ++i) {
        text[i] = static_cast<char>('a' + (seed + i * 7 + i / 26) % 26);
    }
    return text;
}

// Content that deflates to a small part of its size.
std::string Repetitive(std::size_t length, unsigned seed = 0) {
    std::string text(length, '\0');
    for (std::size_t i = 0; i < length; ++i) {
        // Cycles through five letters starting at 'a' + seed; the seed is added outside the cycle,
        // so seed 5 gives "fghij" repeated.
        text[i] = static_cast<char>('a' + (seed + i % 5));
    }
    return text;
}

// Seeding std::mt19937 makes the bytes the same on every run; each 32-bit draw keeps only its
// low-order byte.
std::string RandomBytes(std::size_t length, unsigned seed) {
    std::mt19937 random(seed);
    std::string bytes(length, '\0');
    for (char& byte : bytes) {
        byte = static_cast<char>(random());
    }
    return bytes;
}

// Reads from 0 with an explicit count of the whole size and checks the returned count, so a short
// read fails as well as a mismatch.
std::string ReadAll(TCRBlobData& data) {
    std::string bytes(data.GetSize(), '\0');
    EXPECT_EQ(data.Read(0, bytes.size(), bytes.data()), bytes.size());
    return bytes;
}

// Same for a TBlob, whose Size and Read follow whichever content the blob currently shows, its own
// or the rollback copy.
std::string ReadAll(TBlob& blob) {
    std::string bytes(blob.Size(), '\0');
    EXPECT_EQ(blob.Read(0, bytes.size(), bytes.data()), bytes.size());
    return bytes;
}

// The bytes the pieces hold, whatever form they are in.
std::string StoredBytes(const TCRBlobData& data) {
    std::string bytes;
    // Walks the chain from FirstPiece through Next and copies only the Used bytes of each piece,
    // so spare capacity never appears; for a compressed blob this yields the header and stream,
    // not the text.
    for (PPieceHeader piece = data.FirstPiece(); piece; piece = piece->Next) {
        bytes.append(reinterpret_cast<const char*>(PieceData(piece)), piece->Used);
    }
    return bytes;
}

// Capacity and use of every piece.
Layout Pieces(const TCRBlobData& data) {
    Layout layout;
    for (PPieceHeader piece = data.FirstPiece(); piece; piece = piece->Next) {
        // Each pair is (Size, Used): capacity first, bytes in use second, in chain order.
        layout.emplace_back(piece->Size, piece->Used);
    }
    return layout;
}

// The links run both ways, every piece names its content object, and once a piece is partly
// used every later one is unused.
void ExpectWellFormed(const TCRBlobData& data) {
    bool partlyUsed = false;
    PPieceHeader previous = nullptr;
    for (PPieceHeader piece = data.FirstPiece(); piece; piece = piece->Next) {
        EXPECT_EQ(piece->Prev, previous);
        EXPECT_EQ(piece->Blob, &data);
        EXPECT_LE(piece->Used, piece->Size);
        if (partlyUsed) {
            EXPECT_EQ(piece->Used, 0u);
        }
        // The flag is set after the check, so the first partly used piece may itself hold bytes
        // and only the pieces after it must be empty: {{4,4},{4,1},{4,0}} passes, {{10,2},{4,3}}
        // does not.
        partlyUsed = partlyUsed || piece->Used < piece->Size;
        previous = piece;
    }
}

// Small piece sizes force even short content across many pieces.
TReference<TCRBlobData> NewData(std::size_t pieceSize = DefaultPieceSize) {
    TReference<TCRBlobData> data(new TCRBlobData);
    data->SetPieceSize(pieceSize);
    return data;
}

// Writes raw bytes at 0, so for a Unicode blob the caller passes UTF-16 bytes, not text.
TReference<TBlob> NewBlob(const std::string& bytes, bool isUnicode = false,
                          std::size_t pieceSize = DefaultPieceSize) {
    TReference<TBlob> blob(new TBlob(isUnicode));
    blob->SetPieceSize(pieceSize);
    blob->Write(0, bytes.size(), bytes.data());
    return blob;
}

// Reinterprets the UTF-16 code units as raw bytes in host byte order, two per unit, which is what
// a Unicode blob stores after SetAsWideString.
std::string Bytes(const std::u16string& text) {
    return {reinterpret_cast<const char*>(text.data()), text.size() * sizeof(char16_t)};
}

// ---- Content in pieces ----

TEST(TCRBlobData, WritesFillPiecesBeforeAppendingNewOnes) {
    const auto data = NewData();
    // DefaultPieceSize + 10 bytes fill the first piece and put 10 bytes in a second one.
    const std::string big = Pattern(DefaultPieceSize + 10);
    data->Write(0, big.size(), big.data());
    // The second piece is sized for the whole write, not for what was left of it.
    EXPECT_EQ(Pieces(*data),
              (Layout{{DefaultPieceSize, DefaultPieceSize}, {DefaultPieceSize, 10}}));
    EXPECT_EQ(ReadAll(*data), big);

    const auto small = NewData(8);
    // Ten bytes in 8-byte pieces: the first piece holds 8, the second holds 2 of its 8.
    small->Write(0, 10, "0123456789");
    EXPECT_EQ(Pieces(*small), (Layout{{8, 8}, {8, 2}}));
    small->Write(10, 3, "abc");  // into the spare room of the last piece
    EXPECT_EQ(Pieces(*small), (Layout{{8, 8}, {8, 5}}));
    small->Write(99, 4, "defg");  // cut to the end: no gap
    // The write lands at 13: three bytes fill the last piece to 8 and the fourth goes into a new
    // piece sized for the 4-byte write.
    EXPECT_EQ(Pieces(*small), (Layout{{8, 8}, {8, 8}, {4, 1}}));
    // Bytes 6 to 9 cross the boundary at 8; the size stays 17 because nothing goes past the end.
    small->Write(6, 4, "WXYZ");  // over a piece boundary, inside the content
    EXPECT_EQ(ReadAll(*small), "012345WXYZabcdefg");
    EXPECT_EQ(small->GetSize(), 17u);
}

TEST(TCRBlobData, ReadsAtEveryEdge) {
    const auto data = NewData(5);
    data->Write(0, 12, "0123456789AB");
    // Each case reads into a 20-byte buffer; a count past the end is cut, and a position at or
    // after 12 reads nothing.
    const struct {
        std::size_t position;
        std::size_t count;
        std::string bytes;
    } cases[] = {
        {0, 0, "0123456789AB"},  // 0: up to the end
        {0, 12, "0123456789AB"},
        {0, 100, "0123456789AB"},
        {4, 2, "45"},
        {5, 5, "56789"},
        {5, 10, "56789AB"},
        {11, 0, "B"},
        {12, 5, ""},
        {13, 1, ""},
    };
    for (const auto& c : cases) {
        // The dots show that Read writes exactly the returned number of bytes and leaves the rest
        // of the buffer alone.
        std::string out(20, '.');
        const std::size_t read = data->Read(c.position, c.count, out.data());
        EXPECT_EQ(out.substr(0, read), c.bytes) << c.position << "+" << c.count;
        EXPECT_EQ(out.substr(read), std::string(20 - read, '.')) << c.position << "+" << c.count;
    }
    char out[4];
    // An empty content object returns 0 even for a read up to the end.
    EXPECT_EQ(NewData()->Read(0, 0, out), 0u);
}

TEST(TCRBlobData, TruncateKeepsPiecesForLaterWrites) {
    const auto data = NewData(4);
    data->Write(0, 10, "0123456789");
    // A size above the 10 bytes held changes nothing: Truncate never grows the content.
    data->Truncate(20);
    EXPECT_EQ(Pieces(*data), (Layout{{4, 4}, {4, 4}, {4, 2}}));
    // Cutting to 5 lowers Used in place and keeps all three pieces, the last one empty, ready for
    // the write below.
    data->Truncate(5);
    EXPECT_EQ(Pieces(*data), (Layout{{4, 4}, {4, 1}, {4, 0}}));
    EXPECT_EQ(ReadAll(*data), "01234");
    // The write refills the kept pieces instead of appending new ones.
    data->Write(5, 5, "abcde");
    EXPECT_EQ(Pieces(*data), (Layout{{4, 4}, {4, 4}, {4, 2}}));
    EXPECT_EQ(ReadAll(*data), "01234abcde");
    data->Truncate(0);
    EXPECT_TRUE(data->IsEmpty());
}

TEST(TCRBlobData, GrowingAfterATruncationStillOverwrites) {
    // The grown bytes must follow the kept ones directly: a write over them replaces them.
    const auto data = NewData(10);
    data->Write(0, 15, "0123456789abcde");
    // With 10-byte pieces, 15 bytes sit as {10,10},{10,5}; truncating to 12 leaves {10,10},{10,2},
    // and SetSize then pads with zero bytes up to 20.
    data->Truncate(12);
    data->SetSize(20);
    EXPECT_EQ(ReadAll(*data), std::string("0123456789ab") + std::string(8, '\0'));
    // Bytes 12 to 14 lie inside the padding, so the size stays 20.
    data->Write(12, 3, "XYZ");
    EXPECT_EQ(data->GetSize(), 20u);
    EXPECT_EQ(ReadAll(*data), std::string("0123456789abXYZ") + std::string(5, '\0'));
    ExpectWellFormed(*data);
}

TEST(TCRBlobData, ChangesMatchAPlainString) {
    // Each piece size gets its own random sequence, seeded with that size, so a failing step
    // replays the same way.
    for (const std::size_t pieceSize : {1, 3, 7, 64}) {
        const auto data = NewData(pieceSize);
        std::string model;
        std::mt19937 random(static_cast<unsigned>(pieceSize));
        for (unsigned step = 0; step < 400; ++step) {
            // Of ten outcomes, five write, two truncate, one sets the size, one compresses and one
            // defragments.
            const unsigned operation = random() % 10;
            if (operation < 5) {
                const std::string text = Pattern(random() % 20, step);
                // The requested position may run up to 4 past the end; the content clamps it to
                // the end, and the model copies that through position.
                const std::size_t requested = random() % (model.size() + 5);
                const std::size_t position = std::min(requested, model.size());
                data->Write(requested, text.size(), text.data());
                // The model grows only when the write runs past its end, then replaces in place.
                model.resize(std::max(model.size(), position + text.size()));
                model.replace(position, text.size(), text);
            } else if (operation < 7) {
                const std::size_t size = random() % (model.size() + 3);
                data->Truncate(size);
                model.resize(size == 0 ? 0 : std::min(size, model.size()));
            } else if (operation == 7) {
                const std::size_t size = random() % (model.size() + 20);
                data->SetSize(size);
                // SetSize both pads with zero bytes and shrinks.
                model.resize(size, '\0');
            } else if (operation == 8) {
                data->Compress();
            } else {
                data->Defrag();
            }
            // ASSERT ends the run at the first difference, since later steps would only repeat it.
            ASSERT_EQ(ReadAll(*data), model) << "piece size " << pieceSize << ", step " << step;
            ExpectWellFormed(*data);
        }
    }
}

TEST(TCRBlobData, CompressAndDefragKeepTheContent) {
    const auto data = NewData(4);
    data->Write(0, 10, "0123456789");
    // After the truncation the pieces are {4,4},{4,1},{4,0}; Compress shrinks each piece to its
    // used bytes and drops the empty one.
    data->Truncate(5);
    data->Compress();
    EXPECT_EQ(Pieces(*data), (Layout{{4, 4}, {1, 1}}));
    data->Write(5, 6, "abcdef");
    // Defrag joins the two pieces into one sized exactly to the 11 bytes.
    data->Defrag();
    EXPECT_EQ(Pieces(*data), (Layout{{11, 11}}));
    EXPECT_EQ(ReadAll(*data), "01234abcdef");
    ExpectWellFormed(*data);
}

TEST(TCRBlobData, CopyToHandsThePiecesOver) {
    const auto data = NewData(4);
    data->Write(0, 10, "0123456789");
    // The first piece's address shows below that CopyTo moves pieces into the destination instead
    // of copying bytes.
    const PPieceHeader first = data->FirstPiece();
    const auto dest = NewData();
    dest->Write(0, 3, "old");
    // The destination's previous "old" content is replaced entirely.
    data->CopyTo(*dest);
    EXPECT_EQ(dest->FirstPiece(), first);
    EXPECT_EQ(ReadAll(*dest), "0123456789");
    ExpectWellFormed(*dest);
    // The source still reads the same content, now from a single piece of exactly 10 bytes.
    EXPECT_EQ(Pieces(*data), (Layout{{10, 10}}));
    EXPECT_EQ(ReadAll(*data), "0123456789");
    ExpectWellFormed(*data);

    const auto empty = NewData();
    // Copying an empty object empties the destination.
    empty->CopyTo(*dest);
    EXPECT_TRUE(dest->IsEmpty());
}

TEST(TCRBlobData, PieceOperations) {
    // A zero-sized piece is refused with an assertion.
    ExpectAssertion([] { TCRBlobData::AllocPiece(0); }, "Assertion failure");

    const auto data = NewData();
    PPieceHeader a = TCRBlobData::AllocPiece(4);
    PPieceHeader b = TCRBlobData::AllocPiece(4);
    PPieceHeader c = TCRBlobData::AllocPiece(4);
    // A freshly allocated piece belongs to no content object and holds no bytes.
    EXPECT_EQ(a->Blob, nullptr);
    EXPECT_EQ(a->Used, 0u);
    for (PPieceHeader piece : {a, b, c}) {
        // Each piece is linked first and then filled by hand, with Used set directly.
        data->AppendPiece(piece);
        std::memcpy(PieceData(piece), "wxyz", 4);
        piece->Used = 4;
    }
    // b is already in the chain, so appending it again is refused.
    ExpectAssertion([&] { data->AppendPiece(b); }, "Assertion failure");

    // Growing the middle piece may move it; the neighbours follow.
    data->ReallocPiece(b, 100000);
    EXPECT_EQ(data->FirstPiece()->Next, b);
    EXPECT_EQ(b->Prev, data->FirstPiece());
    EXPECT_EQ(b->Next->Prev, b);
    EXPECT_EQ(b->Size, 100000u);
    EXPECT_EQ(ReadAll(*data), "wxyzwxyzwxyz");
    // Shrinking b to 2 keeps its first two bytes, so the middle "wxyz" becomes "wx".
    data->ReallocPiece(b, 2);
    EXPECT_EQ(ReadAll(*data), "wxyzwxwxyz");
    // Reallocating to 0 frees the piece, unlinks it and nulls the caller's pointer, so b becomes
    // the first piece.
    data->ReallocPiece(a, 0);
    EXPECT_EQ(a, nullptr);
    EXPECT_EQ(data->FirstPiece(), b);
    ExpectWellFormed(*data);

    const auto other = NewData();
    // c belongs to data, so another object may not delete it.
    ExpectAssertion([&] { other->DeletePiece(c); }, "Assertion failure");
    data->DeletePiece(c);
    // DeletePiece unlinks c and clears its owner but leaves the memory readable, so c->Blob can
    // still be checked; only b with its 2 bytes remains.
    EXPECT_EQ(c->Blob, nullptr);
    EXPECT_EQ(Pieces(*data), (Layout{{2, 2}}));
    other->FreePiece(c);  // not linked: just freed

    // A used piece behind a partly used one breaks the content's shape; a write there is refused.
    PPieceHeader d = TCRBlobData::AllocPiece(4);
    // d holds 3 bytes; widening b to 10 leaves b with 2 of 10 used ahead of d, the shape
    // ExpectWellFormed rejects.
    d->Used = 3;
    data->AppendPiece(d);
    data->ReallocPiece(b, 10);
    ExpectAssertion([&] { data->Write(3, 5, "12345"); }, "Assertion failure");
}

// ---- Blobs ----

TEST(TBlob, RollbackKeepsTheContentBeforeTheFirstChange) {
    const auto blob = NewBlob("original");
    // Enabling only prepares; the copy is taken at the first change, so nothing can be rolled back
    // yet.
    blob->EnableRollback();
    EXPECT_FALSE(blob->CanRollback());
    blob->Write(0, 1, "O");
    // The second write keeps the same copy, which still holds the content from before the first
    // write.
    blob->Write(8, 4, " one");
    ASSERT_TRUE(blob->CanRollback());
    EXPECT_EQ(ReadAll(*blob), "Original one");

    // While UseRollback is on, reads show the copy instead of the current content.
    blob->SetUseRollback(true);
    EXPECT_TRUE(blob->UseRollback());
    EXPECT_EQ(ReadAll(*blob), "original");
    blob->SetUseRollback(false);
    EXPECT_EQ(ReadAll(*blob), "Original one");

    // Cancel puts the copy back as the content and drops it.
    blob->Cancel();
    EXPECT_FALSE(blob->CanRollback());
    EXPECT_EQ(ReadAll(*blob), "original");

    blob->Write(0, 1, "#");
    // Commit keeps the current content and drops the copy.
    blob->Commit();
    EXPECT_FALSE(blob->CanRollback());
    EXPECT_EQ(ReadAll(*blob), "#riginal");
    blob->SetUseRollback(true);  // no copy: nothing to show
    EXPECT_FALSE(blob->UseRollback());
}

TEST(TBlob, EveryChangeTakesTheCopy) {
    // Each entry names one change and applies it to a blob with mixed line breaks spread over
    // 4-byte pieces; every change must alter the content and must be undone by Cancel.
    const std::pair<const char*, std::function<void(TBlob&)>> changes[] = {
        {"Write", [](TBlob& b) { b.Write(3, 2, "XY"); }},
        {"Clear", [](TBlob& b) { b.Clear(); }},
        {"Truncate", [](TBlob& b) { b.Truncate(2); }},
        {"SetSize", [](TBlob& b) { b.SetSize(30); }},
        {"AddCR", [](TBlob& b) { b.AddCR(); }},
        {"RemoveCR", [](TBlob& b) { b.RemoveCR(); }},
        {"SetAsAnsiString", [](TBlob& b) { b.SetAsAnsiString("new"); }},
    };
    for (const auto& [name, change] : changes) {
        const auto blob = NewBlob("line\r\none\nend", false, 4);
        blob->EnableRollback();
        change(*blob);
        EXPECT_NE(ReadAll(*blob), "line\r\none\nend") << name;
        blob->Cancel();
        EXPECT_EQ(ReadAll(*blob), "line\r\none\nend") << name;
    }

    // Clearing an empty blob changes nothing, so no copy is taken.
    const auto empty = NewBlob("");
    empty->EnableRollback();
    empty->Clear();
    EXPECT_FALSE(empty->CanRollback());
}

TEST(TBlob, RollbackNeedsCachedMode) {
    const auto blob = NewBlob("a\nb");
    // Without EnableRollback an explicit copy is refused with an error, and writes keep none.
    ExpectError([&] { blob->SaveToRollback(); }, "Blob must be in cached mode");
    blob->Write(0, 1, "x");
    EXPECT_FALSE(blob->CanRollback());

    blob->EnableRollback();
    // NeedRollback reports the enabled state before any change has been made.
    EXPECT_TRUE(blob->NeedRollback());
    // After DisableRollback, changes again keep no copy.
    blob->DisableRollback();
    blob->AddCR();
    EXPECT_FALSE(blob->CanRollback());
    EXPECT_EQ(ReadAll(*blob), "x\r\nb");
}

TEST(TBlob, CommitAndCancelWhileShowingTheCopy) {
    // Both paths end with the blob showing its own content, though the copy was on show when they
    // were called.
    for (const bool cancel : {false, true}) {
        const auto blob = NewBlob("before");
        blob->EnableRollback();
        blob->SetAsAnsiString("after");
        blob->SetUseRollback(true);
        if (cancel) {
            blob->Cancel();
        } else {
            blob->Commit();
        }
        EXPECT_FALSE(blob->UseRollback());
        EXPECT_EQ(ReadAll(*blob), cancel ? "before" : "after");
    }
}

TEST(TBlob, CloneSharesTheContentByCount) {
    auto blob = NewBlob("shared");
    // Clone returns a new blob with its own count of 1 that points to the same content object,
    // raising that object's count to 2.
    TReference<TBlob> clone(blob->Clone());
    EXPECT_EQ(clone->Data(), blob->Data());
    EXPECT_EQ(blob->Data()->RefCount(), 2);
    EXPECT_EQ(clone->RefCount(), 1);

    // Writes through either blob reach the shared content.
    clone->Write(0, 1, "S");
    EXPECT_EQ(ReadAll(*blob), "Shared");

    // Dropping the original releases its hold on the content, which stays alive for the clone.
    blob.reset();
    EXPECT_EQ(clone->Data()->RefCount(), 1);
    EXPECT_EQ(ReadAll(*clone), "Shared");
}

TEST(TBlob, CloneFromRollbackSharesTheCopy) {
    const auto blob = NewBlob("old", true);
    blob->EnableRollback();
    blob->Write(0, 3, "new");
    // Clone(true) gives the clone the rollback copy and the Unicode form, so it reads the bytes
    // from before the write.
    const TReference<TBlob> clone(blob->Clone(true));
    EXPECT_TRUE(clone->IsUnicode());
    EXPECT_EQ(ReadAll(*clone), "old");
    // Once the original shows its copy as well, both blobs point to the same content object.
    blob->SetUseRollback(true);
    EXPECT_EQ(clone->Data(), blob->Data());

    // Clone(false, false) yields an empty blob of the same form.
    const TReference<TBlob> empty(blob->Clone(false, false));
    EXPECT_TRUE(empty->IsEmpty());
    EXPECT_TRUE(empty->IsUnicode());

    // Sharing needs content to share and a blob showing its own.
    ExpectAssertion([&] { blob->SetData(clone->Data()); }, "Assertion failure");
    ExpectAssertion([&] { NewBlob("x")->Clone(true); }, "Assertion failure");
}

TEST(TBlob, LastReleaseDestroysTheBlob) {
    // A blob made with new starts with a count of 1, as the Release from 2 to 1 below shows.
    TBlob* blob = new TBlob;
    blob->EnableRollback();
    blob->SetAsAnsiString("value");
    // The second write leaves the blob holding both its content and a rollback copy, so Free has
    // both to release.
    blob->Write(0, 1, "V");  // content and rollback copy
    blob->AddRef();
    EXPECT_EQ(blob->RefCount(), 2);
    blob->Release();
    EXPECT_EQ(blob->RefCount(), 1);
    blob->CheckValid();
    TSharedObject::Free(blob);  // the sanitizer build reports anything left behind
    // Free accepts null without raising.
    TSharedObject::Free(nullptr);
}

// Releases itself once more while being destroyed, as an owner that lost count would.
class TReleasedTwice : public TSharedObject {
public:
    // Keeps references to the test's strings so the captured messages outlive the object.
    TReleasedTwice(std::string& failure, std::string& validity)
        : FFailure(failure), FValidity(validity) {}

protected:
    // The destructor is protected, so the object ends only through Release or Free.
    ~TReleasedTwice() override {
        try {
            // The count is already 0 here, so this Release raises the assertion that the test
            // checks.
            Release();
        } catch (const platform::EAssertionFailed& e) {
            FFailure = e.Message();
        }
        try {
            // During destruction the object no longer counts as valid, which CheckValid reports as
            // an error.
            CheckValid();
        } catch (const platform::Exception& e) {
            FValidity = e.Message();
        }
    }

private:
    std::string& FFailure;
    std::string& FValidity;
};

TEST(TSharedObject, ReleaseBelowOneIsAnAssertionFailure) {
    std::string failure;
    std::string validity;
    (new TReleasedTwice(failure, validity))->Release();
    // The assertion text names the class, the Free step and the count of 0.
    EXPECT_THAT(failure, StartsWith("TReleasedTwice.Free RefCount = 0 ("));
    EXPECT_EQ(validity, "Invalid SharedObject");
}

TEST(TBlob, IsUnicodeChangesOnlyWhileEmpty) {
    const auto blob = NewBlob("");
    // While the blob is empty its form may change.
    blob->SetIsUnicode(true);
    EXPECT_TRUE(blob->IsUnicode());
    blob->Write(0, 2, "a\0");
    // Setting the same form again is allowed once content exists; only a change is refused.
    blob->SetIsUnicode(true);
    ExpectError([&] { blob->SetIsUnicode(false); }, "Cannot change IsUnicode if Size > 0");
    EXPECT_TRUE(blob->IsUnicode());
}

// The 8-bit form is the process's ANSI code page; these tests run in cp1251.
TEST(TBlob, TextViewsConvertBetweenTheForms) {
    const std::u16string wide = u"Плов € ё";
    // П CF, л EB, о EE, в E2, € 88, ё B8.
    const std::string ansi = "\xCF\xEB\xEE\xE2 \x88 \xB8";
    // Both forms use 3-byte pieces, so UTF-16 units and converted characters straddle piece ends.
    for (const bool isUnicode : {false, true}) {
        const auto blob = NewBlob("", isUnicode, 3);
        blob->SetAsWideString(wide);
        // A Unicode blob stores the UTF-16 bytes; an 8-bit blob stores the code page bytes.
        EXPECT_EQ(ReadAll(*blob), isUnicode ? Bytes(wide) : ansi);
        EXPECT_EQ(blob->AsWideString(), wide);
        // AsString gives the wide text in both forms.
        EXPECT_EQ(blob->AsString(), wide);
        EXPECT_EQ(blob->AsAnsiString(), ansi);
        // The 8-bit text is converted into the blob's form, so it reads back as the same wide
        // text.
        blob->SetAsAnsiString(ansi);
        EXPECT_EQ(blob->AsWideString(), wide);
        const auto bytes = blob->AsBytes();
        EXPECT_EQ(std::string(bytes.begin(), bytes.end()), isUnicode ? Bytes(wide) : ansi);
        // SetAsBytes stores the raw bytes without conversion.
        blob->SetAsBytes({'h', 'i'});
        EXPECT_EQ(blob->Size(), 2u);
        blob->SetAsString(u"");
        EXPECT_TRUE(blob->IsEmpty());
        EXPECT_EQ(blob->AsWideString(), u"");
    }
    // Every byte is a character: one the page leaves undefined (98) reads as the C1 control.
    EXPECT_EQ(NewBlob("a\x98\xFF")->AsWideString(), u"a\u0098я");
    // A character the page lacks becomes '?', a surrogate pair one '?', an unpaired one too.
    const std::u16string lossy = u"ü\U0001F600\xD800x";
    // In a Unicode blob the lossy conversion happens on reading.
    EXPECT_EQ(NewBlob(Bytes(lossy), true, 3)->AsAnsiString(), "???x");
    const auto stored = NewBlob("", false, 3);
    // In an 8-bit blob it happens on writing, so the '?' characters are what is stored.
    stored->SetAsWideString(lossy);
    EXPECT_EQ(ReadAll(*stored), "???x");
}

TEST(TBlob, TextViewsFollowTheCodePage) {
    // The guard's destructor sets code page 1251 again on any exit from the test, so later tests
    // run in the page they expect.
    struct TRestoreCodePage {
        ~TRestoreCodePage() { platform::SetAnsiCodePage(1251); }
    } restore;
    platform::SetAnsiCodePage(1252);
    // cp1252: ü FC, ß DF, € 80.
    const std::string ansi =
        "Gr\xFC\xDF"
        "e \x80";
    EXPECT_EQ(NewBlob(ansi)->AsWideString(), u"Grüße €");
    const auto wide = NewBlob("", true);
    wide->SetAsAnsiString(ansi);
    EXPECT_EQ(wide->AsWideString(), u"Grüße €");
    EXPECT_EQ(wide->AsAnsiString(), ansi);
    // GetSizeAnsi on a Unicode blob counts the text converted to the current page: 7 bytes.
    EXPECT_EQ(wide->GetSizeAnsi(), 7u);
}

// Sizes in the other form are the sizes of the converted text, whatever the pieces.
TEST(TBlob, SizesInTheOtherForm) {
    const std::u16string ascii = u"0123456789";
    // Ten ASCII units take 20 bytes as UTF-16 and 10 in the 8-bit form.
    EXPECT_EQ(NewBlob(Bytes(ascii), true)->Size(), 20u);
    EXPECT_EQ(NewBlob(Bytes(ascii), true)->GetSizeAnsi(), 10u);
    // A surrogate pair counts as one 8-bit character, each unpaired surrogate as one, and a
    // trailing odd byte not at all.
    const struct {
        std::string content;
        std::size_t sizeAnsi;
    } unicode[] = {
        {Bytes(u"Плов"), 4},
        {Bytes(u"é€\U0001F600"), 3},
        {Bytes({u'\xD800', u'a', u'\xDC00'}), 3},
        {Bytes(u"\xDC00\xD800"), 2},
        {Bytes(u"ab") + "x", 2},
        {"", 0},
    };
    // cp1251: П CF, л EB, о EE, в E2; 98 is undefined, FF is я.
    const struct {
        std::string content;
        std::size_t sizeUni;
    } ansi[] = {
        {"\xCF\xEB\xEE\xE2", 8},
        {"a\xFF", 4},
        {"\x98", 2},
        {"", 0},
    };
    // Piece sizes 1 and 3 split units and pairs between pieces, so the counts must not depend on
    // where pieces end.
    for (const std::size_t pieceSize : {std::size_t(1), std::size_t(3), DefaultPieceSize}) {
        for (const auto& c : unicode) {
            const auto blob = NewBlob(c.content, true, pieceSize);
            EXPECT_EQ(blob->GetSizeAnsi(), c.sizeAnsi) << pieceSize;
            EXPECT_EQ(blob->AsAnsiString().size(), c.sizeAnsi) << pieceSize;
        }
        for (const auto& c : ansi) {
            const auto blob = NewBlob(c.content, false, pieceSize);
            EXPECT_EQ(blob->GetSizeUni(), c.sizeUni) << pieceSize;
            EXPECT_EQ(blob->AsWideString().size() * 2, c.sizeUni) << pieceSize;
        }
    }
    // Each size call serves only the other form; asking an 8-bit blob for its 8-bit size, or a
    // Unicode blob for its UTF-16 size, is an assertion failure.
    ExpectAssertion([] { NewBlob("ab")->GetSizeAnsi(); }, "Assertion failure");
    ExpectAssertion([] { NewBlob("ab", true)->GetSizeUni(); }, "Assertion failure");
}

TEST(TCRBlobData, PositionsTranslateAtCharacterBoundaries) {
    // a П € 😀 b: UTF-16 bytes 0 2 4 6 10 12; the pair converts to one '?', so 8-bit 0 1 2 3 4 5.
    const std::u16string wide = u"aП€\U0001F600b";
    // Each pair is (UTF-16 byte position, 8-bit position) at a character start.
    const std::pair<std::size_t, std::size_t> uniBoundaries[] = {{0, 0}, {2, 1},  {4, 2},
                                                                 {6, 3}, {10, 4}, {12, 5}};
    // cp1251 a CF 88 ? b: every byte is one UTF-16 unit.
    const std::string ansi = "a\xCF\x88?b";
    // Same shape; here each UTF-16 byte position is twice the 8-bit one.
    const std::pair<std::size_t, std::size_t> ansiBoundaries[] = {{0, 0}, {2, 1}, {4, 2},
                                                                  {6, 3}, {8, 4}, {10, 5}};
    // Confirms the conversion the tables rely on before using them.
    ASSERT_EQ(platform::Utf16ToAnsi(wide), ansi);
    for (const std::size_t pieceSize : {std::size_t(1), std::size_t(3), DefaultPieceSize}) {
        const auto uni = NewData(pieceSize);
        uni->Write(0, wide.size() * 2, wide.data());
        const auto eight = NewData(pieceSize);
        eight->Write(0, ansi.size(), ansi.data());
        for (const auto& [uniPosition, ansiPosition] : uniBoundaries) {
            // On UTF-16 content TranslatePositionToAnsi takes an 8-bit position and returns the
            // UTF-16 byte position: 4 gives 10, just past the pair.
            EXPECT_EQ(uni->TranslatePositionToAnsi(ansiPosition), uniPosition) << pieceSize;
            EXPECT_EQ(platform::Utf16ToAnsi(wide.substr(0, uniPosition / 2)).size(), ansiPosition);
        }
        for (const auto& [uniPosition, ansiPosition] : ansiBoundaries) {
            // On 8-bit content TranslatePositionToUni takes a UTF-16 byte position and returns the
            // 8-bit one: 8 gives 4.
            EXPECT_EQ(eight->TranslatePositionToUni(uniPosition), ansiPosition) << pieceSize;
        }
        for (const std::size_t beyond : {6, 7}) {
            // Positions 6 and 7 lie past the 5 characters of 8-bit text and are refused.
            ExpectError([&] { uni->TranslatePositionToAnsi(beyond); }, "Invalid BLOB position");
        }
        // Odd positions fall inside a unit; 12 and 14 lie beyond the content.
        for (const std::size_t invalid : {1, 3, 9, 11, 12, 14}) {
            ExpectError([&] { eight->TranslatePositionToUni(invalid); }, "Invalid BLOB position");
        }
        EXPECT_EQ(uni->GetSizeAnsi(), ansi.size());
        EXPECT_EQ(eight->GetSizeUni(), ansi.size() * 2);
    }
}

TEST(TBlob, LineBreaks) {
    // AddCR puts a CR before each LF that lacks one and leaves a lone CR alone; RemoveCR drops
    // only the CR right before an LF, so "\r\r\n" loses one CR.
    const struct {
        bool addCR;
        std::string text;
        std::string result;
    } cases[] = {
        {true, "a\nb", "a\r\nb"},
        {true, "a\r\nb", "a\r\nb"},
        {true, "\n\n", "\r\n\r\n"},
        {true, "a\rb", "a\rb"},
        {true, "\r\r\n", "\r\r\n"},
        {true, "a\r", "a\r"},
        {true, "", ""},
        {false, "a\r\nb", "a\nb"},
        {false, "\r\r\n", "\r\n"},
        {false, "a\rb\n", "a\rb\n"},
        {false, "a\r", "a\r"},
        {false, "\r\n\r\n", "\n\n"},
    };
    for (const bool isUnicode : {false, true}) {
        // Piece sizes 1 to 3 can put a CR and its LF in different pieces.
        for (const std::size_t pieceSize : {1, 2, 3, 64}) {
            for (const auto& c : cases) {
                const auto blob = NewBlob("", isUnicode, pieceSize);
                blob->SetAsAnsiString(c.text);
                if (c.addCR) {
                    blob->AddCR();
                } else {
                    blob->RemoveCR();
                }
                EXPECT_EQ(blob->AsAnsiString(), c.result)
                    << (isUnicode ? "UTF-16 " : "8-bit ") << pieceSize << " " << c.addCR;
                ExpectWellFormed(*blob->Data());
            }
        }
    }
    // New pieces have room for the result: AddCR twice the input, RemoveCR the input.
    const auto added = NewBlob("a\nb", false, 100);
    added->AddCR();
    // "a\nb" is 3 bytes, so the new piece has room for 6 and holds the 4 of "a\r\nb".
    EXPECT_EQ(Pieces(*added->Data()), (Layout{{6, 4}}));
    const auto removed = NewBlob("a\r\nb", false, 100);
    removed->RemoveCR();
    // Four bytes in give 4 of room, with 3 used after the CR goes.
    EXPECT_EQ(Pieces(*removed->Data()), (Layout{{4, 3}}));
}

TEST(TBlob, AssignCopiesFormAndContent) {
    // 35000 units make 70000 bytes, spread over 70 pieces of 1000.
    const std::string content = Bytes(std::u16string(35000, u'ж'));
    const auto source = NewBlob(content, true, 1000);
    const auto blob = NewBlob("old");
    // Assign takes the source's form and copies its bytes into a content object of its own.
    blob->Assign(*source);
    EXPECT_TRUE(blob->IsUnicode());
    EXPECT_EQ(ReadAll(*blob), content);
    EXPECT_NE(blob->Data(), source->Data());
    // Assigning a blob to itself leaves its content intact.
    blob->Assign(*blob);
    EXPECT_EQ(ReadAll(*blob), content);
}

// ---- Compressed blobs ----

std::string Deflate(const std::string& plain) {
    // compressBound gives the largest possible deflate output, so compress has room; length is
    // then cut to the real output.
    uLongf length = compressBound(plain.size());
    std::string stream(length, '\0');
    EXPECT_EQ(compress(reinterpret_cast<Bytef*>(stream.data()), &length,
                       reinterpret_cast<const Bytef*>(plain.data()), plain.size()),
              Z_OK);
    stream.resize(length);
    return stream;
}

// Builds the stored form: 16 header bytes from CCompressBlobHeaderGuid, the uncompressed size as 4
// bytes lowest first, then the stream.
std::string CompressedForm(std::uint32_t size, const std::string& stream) {
    std::string bytes(reinterpret_cast<const char*>(CCompressBlobHeaderGuid), 16);
    for (int i = 0; i < 4; ++i) {
        // 8 * i binds before the shift, so byte i is the size shifted right by 8 * i bits.
        bytes.push_back(static_cast<char>(size >> 8 * i));
    }
    return bytes + stream;
}

TReference<TCompressedBlob> NewCompressedBlob(const std::string& bytes, bool isUnicode = false,
                                              std::size_t pieceSize = DefaultPieceSize) {
    TReference<TCompressedBlob> blob(new TCompressedBlob(isUnicode));
    blob->SetPieceSize(pieceSize);
    blob->Write(0, bytes.size(), bytes.data());
    return blob;
}

TEST(TCompressedBlob, OnlyContentThatGainsIsCompressed) {
    // None of these gains from compression, so SetCompressed leaves each one plain and its pieces
    // hold the original bytes.
    for (const std::string& content : {Pattern(30), RandomBytes(1000, 1), std::string()}) {
        const auto blob = NewCompressedBlob(content);
        blob->SetCompressed(true);
        EXPECT_FALSE(blob->Compressed()) << content.size();
        EXPECT_EQ(StoredBytes(*blob->Data()), content);
    }
}

TEST(TCompressedBlob, RepetitiveContentBecomesOneCompressedPiece) {
    const std::string content = Repetitive(1000);
    // 1000 bytes in 300-byte pieces start in four pieces and end in one.
    const auto blob = NewCompressedBlob(content, false, 300);
    blob->SetCompressed(true);
    ASSERT_TRUE(blob->Compressed());
    const std::string stored = StoredBytes(*blob->Data());
    EXPECT_EQ(Pieces(*blob->Data()).size(), 1u);
    // The first 20 stored bytes must equal the header with size 1000 and an empty stream.
    EXPECT_EQ(stored.substr(0, 20), CompressedForm(1000, ""));
    EXPECT_EQ(stored.substr(16, 4), std::string("\xE8\x03\x00\x00", 4));
    // CompressedSize is the whole stored length, header included.
    EXPECT_EQ(blob->CompressedSize(), stored.size());
    EXPECT_LT(stored.size(), 1000u);
    EXPECT_EQ(blob->Size(), 1000u);

    // A read of everything inflates into the destination and leaves the content compressed.
    EXPECT_EQ(ReadAll(*blob), content);
    std::string whole(1000, '\0');
    // A count of 0 at position 0 reads all 1000 bytes.
    EXPECT_EQ(blob->Read(0, 0, whole.data()), 1000u);
    EXPECT_EQ(whole, content);
    EXPECT_TRUE(blob->Compressed());

    // Any other read decompresses first.
    char part[5];
    EXPECT_EQ(blob->Read(10, 5, part), 5u);
    EXPECT_EQ(std::string(part, 5), content.substr(10, 5));
    EXPECT_FALSE(blob->Compressed());
    // Decompression leaves one piece of exactly 1000 bytes.
    EXPECT_EQ(Pieces(*blob->Data()), (Layout{{1000, 1000}}));
    ExpectError([&] { blob->CompressedSize(); }, "Blob is not compressed");
}

TEST(TCompressedBlob, RoundTrips) {
    // For 51 this gives 49 repetitive bytes and 2 random; for 200000 it gives 190000 and 10000,
    // spread over 7000-byte pieces.
    for (const std::size_t size : {51, 1000, 200000}) {
        const std::string content = Repetitive(size - size / 20, static_cast<unsigned>(size)) +
                                    RandomBytes(size / 20, static_cast<unsigned>(size));
        const auto blob = NewCompressedBlob(content, false, 7000);
        blob->SetCompressed(true);
        EXPECT_TRUE(blob->Compressed()) << size;
        EXPECT_EQ(blob->AsAnsiString(), content) << size;
        blob->SetCompressed(false);
        EXPECT_FALSE(blob->Compressed()) << size;
        // SetCompressed(false) puts the plain bytes back in the pieces.
        EXPECT_EQ(StoredBytes(*blob->Data()), content) << size;
    }
}

TEST(TCompressedBlob, WritesAndSizesOfCompressedContent) {
    const std::string content = Repetitive(1000);
    // Each call yields a fresh blob holding the 1000 repetitive bytes in compressed form.
    const auto compressed = [&] {
        auto blob = NewCompressedBlob(content);
        blob->SetCompressed(true);
        EXPECT_TRUE(blob->Compressed());
        return blob;
    };

    // Replacing the whole content keeps it compressed when that gains, else stores it plainly.
    auto blob = compressed();
    const std::string other = Repetitive(1000, 5);
    blob->Write(0, other.size(), other.data());
    EXPECT_TRUE(blob->Compressed());
    EXPECT_EQ(ReadAll(*blob), other);
    const std::string noise = RandomBytes(1000, 2);
    blob->Write(0, noise.size(), noise.data());
    EXPECT_FALSE(blob->Compressed());
    EXPECT_EQ(StoredBytes(*blob->Data()), noise);

    blob = compressed();
    // The write from 998 runs past the end, grows the content to 1002 and leaves it plain.
    blob->Write(998, 4, "WXYZ");
    EXPECT_FALSE(blob->Compressed());
    EXPECT_EQ(ReadAll(*blob), content.substr(0, 998) + "WXYZ");

    blob = compressed();
    blob->Truncate(10);
    EXPECT_FALSE(blob->Compressed());
    EXPECT_EQ(ReadAll(*blob), content.substr(0, 10));

    blob = compressed();
    // Setting the current size keeps the compressed form; a smaller nonzero size is an assertion
    // failure, and 0 empties.
    blob->SetSize(1000);
    EXPECT_TRUE(blob->Compressed());
    ExpectAssertion([&] { blob->SetSize(999); }, "Assertion failure");
    blob->SetSize(0);
    EXPECT_TRUE(blob->IsEmpty());

    blob = compressed();
    blob->Truncate(0);
    EXPECT_TRUE(blob->IsEmpty());
}

TEST(TCompressedBlob, InvalidCompressedContentIsRefused) {
    // A valid stream of 1000 bytes, from which the damaged cases are built.
    const std::string stream = Deflate(Pattern(1000));
    // In order: too short for the 20-byte header; header with no stream; wrong header; random
    // stream; stream missing its last 10 bytes; stream inflating to 500 against a size of 1000;
    // stream inflating past the stated 100.
    const struct {
        std::string stored;
        std::string error;
    } cases[] = {
        {Pattern(10), "Invalid compressed blob size"},
        {CompressedForm(1000, ""), "Invalid compressed blob size"},
        {Pattern(30), "Invalid compressed blob header"},
        {CompressedForm(1000, RandomBytes(200, 3)), "Invalid compressed blob data"},
        {CompressedForm(1000, stream.substr(0, stream.size() - 10)),
         "Invalid compressed blob data"},
        {CompressedForm(1000, Deflate(Pattern(500))), "Invalid uncompressed blob size"},
        {CompressedForm(100, stream), "ZLib error: target buffer may be too small"},
    };
    for (const auto& c : cases) {
        const auto blob = NewCompressedBlob(c.stored, false, 16);
        ExpectError([&] { blob->SetCompressed(false); }, c.error);
        // A failed decompression leaves the stored bytes as they were.
        EXPECT_EQ(StoredBytes(*blob->Data()), c.stored) << c.error;
        // Where the blob still reports the compressed form, whole reads, partial reads and writes
        // must fail with the same error and change nothing.
        if (blob->Compressed()) {
            std::string out(blob->Size(), '\0');
            ExpectError([&] { blob->Read(0, 0, out.data()); }, c.error);
            ExpectError([&] { blob->Read(1, 5, out.data()); }, c.error);
            ExpectError([&] { blob->Write(1, 1, "x"); }, c.error);
            EXPECT_EQ(StoredBytes(*blob->Data()), c.stored) << c.error;
        }
    }
    const auto zeroSize = NewCompressedBlob(CompressedForm(0, stream));
    // A header claiming size 0 is an assertion failure once the size is asked for.
    ExpectAssertion([&] { zeroSize->Size(); }, "Assertion failure");
}

// Replaces the compression routines for one test.
class RoutinesGuard {
public:
    // The initializers save the current routines before the body replaces them.
    RoutinesGuard(data_access::TCompressProc compress, data_access::TUncompressProc uncompress)
        : FCompress(data_access::CompressProc), FUncompress(data_access::UncompressProc) {
        data_access::CompressProc = compress;
        data_access::UncompressProc = uncompress;
    }
    // Restoring in the destructor undoes the swap on any exit, so other tests get the working
    // routines.
    ~RoutinesGuard() {
        data_access::CompressProc = FCompress;
        data_access::UncompressProc = FUncompress;
    }

private:
    data_access::TCompressProc FCompress;
    data_access::TUncompressProc FUncompress;
};

TEST(TCompressedBlob, MissingRoutines) {
    const std::string content = Repetitive(1000);
    const auto blob = NewCompressedBlob(content);
    {
        // Without a compressor SetCompressed(true) raises an error, where a failing compressor
        // leaves the content plain (see DeflateFailureLeavesTheContent).
        const RoutinesGuard guard(nullptr, data_access::UncompressProc);
        ExpectError([&] { blob->SetCompressed(true); }, "Compressor function is not linked");
        EXPECT_EQ(StoredBytes(*blob->Data()), content);
    }
    // Outside the guard the real routine is back, so this compresses.
    blob->SetCompressed(true);
    const std::string stored = StoredBytes(*blob->Data());
    {
        const RoutinesGuard guard(data_access::CompressProc, nullptr);
        std::string out(1000, '\0');
        // A whole read must inflate and fails without an uncompressor.
        ExpectError([&] { blob->Read(0, 0, out.data()); }, "Uncompressor function is not linked");
    }
    {
        const RoutinesGuard guard(nullptr, data_access::UncompressProc);
        // A whole-size write must compress the new content and fails without a compressor.
        ExpectError([&] { blob->Write(0, 1000, content.data()); },
                    "Compressor function is not linked");
    }
    // None of the failed calls touched the compressed bytes.
    EXPECT_EQ(StoredBytes(*blob->Data()), stored);
}

TEST(TCompressedBlob, DeflateFailureLeavesTheContent) {
    const auto failing = [](const std::uint8_t*, std::size_t, std::uint8_t*, std::size_t&) {
        throw platform::Exception("ZLib error: target buffer may be too small");
    };
    const RoutinesGuard guard(failing, data_access::UncompressProc);
    const std::string content = Repetitive(1000);
    const auto blob = NewCompressedBlob(content);
    // The throw stays inside SetCompressed: no error reaches the test, and the content stays
    // plain.
    blob->SetCompressed(true);
    EXPECT_FALSE(blob->Compressed());
    EXPECT_EQ(StoredBytes(*blob->Data()), content);
}

TEST(TCompressedBlob, RollbackAndClonesKeepTheirForm) {
    const std::string content = Repetitive(1000);
    const auto blob = NewCompressedBlob(content);
    blob->SetCompressed(true);
    const std::string stored = StoredBytes(*blob->Data());
    blob->EnableRollback();
    // Writing into the middle decompresses the content.
    blob->Write(500, 3, "abc");
    EXPECT_FALSE(blob->Compressed());
    // Cancel brings back the copy taken before the write, in its compressed form, byte for byte.
    blob->Cancel();
    EXPECT_TRUE(blob->Compressed());
    EXPECT_EQ(StoredBytes(*blob->Data()), stored);

    // A clone without content keeps the TCompressedBlob class, so it can compress on its own.
    const TReference<TBlob> clone(blob->Clone(false, false));
    EXPECT_NE(dynamic_cast<TCompressedBlob*>(clone.get()), nullptr);
    clone->Write(0, content.size(), content.data());
    // The check above showed the clone's type, which makes this cast valid.
    static_cast<TCompressedBlob&>(*clone).SetCompressed(true);
    EXPECT_EQ(ReadAll(*clone), content);
}

TEST(TCompressedBlob, TextOperationsSeeTheContent) {
    // Each repeat is five characters, the last a surrogate pair, and is stored as UTF-16.
    std::u16string text;
    for (int i = 0; i < 200; ++i) {
        text += u"ab\nж\U0001F600";
    }
    const auto blob = NewCompressedBlob(Bytes(text), true);
    blob->SetCompressed(true);
    ASSERT_TRUE(blob->Compressed());
    // In the 8-bit form each repeat gives five bytes, the pair becoming one '?', so 200 repeats
    // make 1000.
    EXPECT_EQ(blob->GetSizeAnsi(), 200u * 5);

    // Compressing again makes the line-break change below start from the compressed form.
    blob->SetCompressed(true);
    ASSERT_TRUE(blob->Compressed());
    // AddCR works on the text, not the stored stream, adding a CR before each of the 200 LFs.
    blob->AddCR();
    std::u16string expected;
    for (int i = 0; i < 200; ++i) {
        expected += u"ab\r\nж\U0001F600";
    }
    EXPECT_EQ(blob->AsWideString(), expected);
}

}  // namespace
