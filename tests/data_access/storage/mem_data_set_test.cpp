/*
 * Tests TMemDataSet, the data set that owns a TTestRecordSet and shows its records as platform
 * fields, field text, blob streams, field definitions and bookmarks. Each test builds a storage,
 * usually through Storage, hands it to the data set, opens it, and checks what the data set shows.
 * Checks cover field text, record numbers, end flags and the reference counts of the stored
 * values. SetUp resets the global format settings, so dates, decimals and booleans format the same
 * in every test.
 */
#include "data_access/storage/mem_data_set.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "data_access/storage/blob_stream.h"
#include "platform/date_time.h"
#include "platform/exceptions.h"
#include "platform/field.h"
#include "platform/format_settings.h"
#include "platform/text_encoding.h"
#include "tests/data_access/storage/mem_data_fixture.h"

namespace {

using namespace storage_test;
using platform::String;
using platform::TFieldType;

// The columns of a print-queue style result and the types the record set gives them.
const std::vector<TColumn> Columns = {
    {u"id", dtInt32},
    {u"amount", dtInt64},
    {u"status", dtWideString, 3},
    {u"type", dtExtWideString, 40},
    {u"price", dtFloat},
    {u"created", dtDateTime},
    {u"day", dtDate},
    {u"at", dtTime},
    {u"flag", dtBoolean},
    {u"note", dtWideMemo},
    {u"code", dtString, 8},
    {u"small", dtUInt8},
};

// Builds row id so each column's value depends on it: amount exceeds 32 bits, the date falls on
// day id, the time's minute is id, flag is id % 2 and small is 200+id, within uint8 range for
// small ids.
TRow Row(int id, const String& type) {
    return {std::int64_t(id),
            std::int64_t(10000000000LL + id),
            String(u"no"),
            type,
            12.5 * id,
            platform::EncodeDateTime(2024, 5, id, 9, 30, 15, 0),
            platform::EncodeDate(2024, 5, id),
            platform::EncodeTime(18, id, 0, 0),
            std::int64_t(id % 2),
            String(u"Блюдо ") + platform::IntToStr(id) + u"\nбез лука",
            std::string("K") + std::to_string(id),
            std::int64_t(200 + id)};
}

// Blocks of two slots, so the three test rows span two blocks and navigation crosses a block
// boundary.
std::unique_ptr<TTestRecordSet> Storage(std::vector<TRow> rows) {
    return std::make_unique<TTestRecordSet>(Columns, std::move(rows), 2);
}

class TMemDataSetTest : public ::testing::Test {
protected:
    // The format settings are global state; resetting them keeps the expected text independent of
    // the order tests run in.
    void SetUp() override { platform::FormatSettings() = platform::TFormatSettings{}; }

    static std::vector<TRow> ThreeRows() {
        return {Row(1, u"podzakaz"), Row(2, u"predcheck"), Row(3, u"zakaz_close")};
    }

    // Records a failure for an unknown name and returns empty text instead of dereferencing null.
    static String Text(TMemDataSet& dataSet, const char16_t* name) {
        platform::TField* field = dataSet.FindField(name);
        EXPECT_NE(field, nullptr) << platform::Utf16ToUtf8(name);
        return field ? field->AsString() : String();
    }
};

TEST_F(TMemDataSetTest, FieldsShowTheCurrentRecordAsText) {
    TMemDataSet dataSet(Storage(ThreeRows()));
    dataSet.Open();
    ASSERT_EQ(dataSet.Fields().size(), Columns.size());
    EXPECT_EQ(dataSet.RecordCount(), 3);
    EXPECT_EQ(dataSet.RecNo(), 1);
    EXPECT_EQ(Text(dataSet, u"id"), u"1");
    EXPECT_EQ(Text(dataSet, u"amount"), u"10000000001");
    EXPECT_EQ(Text(dataSet, u"status"), u"no");
    EXPECT_EQ(Text(dataSet, u"type"), u"podzakaz");
    EXPECT_EQ(Text(dataSet, u"price"), u"12.5");
    EXPECT_EQ(Text(dataSet, u"created"), u"01.05.2024 09:30:15");
    EXPECT_EQ(Text(dataSet, u"day"), u"01.05.2024");
    EXPECT_EQ(Text(dataSet, u"at"), u"18:01:00");
    // The flag of row 1 is 1 % 2 = 1, shown as True.
    EXPECT_EQ(Text(dataSet, u"flag"), u"True");
    EXPECT_EQ(Text(dataSet, u"note"), u"Блюдо 1\nбез лука");
    EXPECT_EQ(Text(dataSet, u"code"), u"K1");
    EXPECT_EQ(Text(dataSet, u"small"), u"201");

    dataSet.Next();
    dataSet.Next();
    EXPECT_EQ(dataSet.RecNo(), 3);
    EXPECT_EQ(Text(dataSet, u"type"), u"zakaz_close");
    EXPECT_EQ(Text(dataSet, u"flag"), u"True");
    EXPECT_EQ(Text(dataSet, u"note"), u"Блюдо 3\nбез лука");
    // Past the end the last record stays shown, and the cursor steps back onto it.
    dataSet.Next();
    EXPECT_TRUE(dataSet.Eof());
    EXPECT_EQ(Text(dataSet, u"id"), u"3");
    dataSet.Prior();
    EXPECT_EQ(Text(dataSet, u"id"), u"2");
    // Prior on the first record sets Bof without moving off it, so the following Next goes to the
    // second record.
    dataSet.First();
    dataSet.Prior();
    EXPECT_TRUE(dataSet.Bof());
    dataSet.Next();
    EXPECT_EQ(Text(dataSet, u"id"), u"2");
    dataSet.Last();
    EXPECT_EQ(Text(dataSet, u"id"), u"3");
    dataSet.Close();
    // Closing the data set closes the storage too, and the heap that held the type column's
    // strings is emptied.
    EXPECT_FALSE(dataSet.Data().Active());
    EXPECT_TRUE(dataSet.Data().StringHeap().Empty());
}

// Every column is null, including the memo, which still holds an empty blob object in the record.
TEST_F(TMemDataSetTest, NullValuesShowNoText) {
    TRow nulls(Columns.size(), TNull{});
    TMemDataSet dataSet(Storage({nulls}));
    dataSet.Open();
    for (const auto& field : dataSet.Fields()) {
        EXPECT_TRUE(field->IsNull()) << platform::Utf16ToUtf8(field->FieldName());
        EXPECT_EQ(field->AsString(), u"") << platform::Utf16ToUtf8(field->FieldName());
    }
}

// With no rows there is no active buffer and RecNo is 0, while field text reads as empty instead
// of failing.
TEST_F(TMemDataSetTest, AnEmptyResultHasNoCurrentRecord) {
    TMemDataSet dataSet(Storage({}));
    dataSet.Open();
    EXPECT_TRUE(dataSet.IsEmpty());
    EXPECT_EQ(dataSet.ActiveBuffer(), nullptr);
    EXPECT_EQ(Text(dataSet, u"type"), u"");
    EXPECT_EQ(dataSet.RecNo(), 0);
}

TEST_F(TMemDataSetTest, RecordBuffersHoldReferencesWhileTheyShowARecord) {
    TMemDataSet dataSet(Storage(ThreeRows()));
    dataSet.Open();
    TMemData& data = dataSet.Data();
    // FFieldNo is one-based, so the descriptor is found in Fields() at FFieldNo - 1.
    const int typeNo = data.FieldByName(u"type").FFieldNo;
    const int noteNo = data.FieldByName(u"note").FFieldNo;
    std::uint8_t* shown = dataSet.ActiveBuffer();
    const TFieldDesc& type = data.Fields()[typeNo - 1];
    void* heapString = nullptr;
    // Reads the raw heap-string reference the shown buffer keeps at the field's offset.
    std::memcpy(&heapString, shown + type.FOffset, sizeof heapString);
    TBlob* note = data.GetObject(noteNo, shown);
    // The stored record and the buffer showing it.
    EXPECT_EQ(TStringHeap::RefWord(heapString), TStringHeap::RefNull + 1);
    EXPECT_EQ(note->RefCount(), 2);
    dataSet.Next();
    dataSet.Next();
    // After two Next calls another record is shown, and the first record's values are held only by
    // its stored record.
    EXPECT_EQ(TStringHeap::RefWord(heapString), TStringHeap::RefNull);
    EXPECT_EQ(note->RefCount(), 1);
    dataSet.First();
    // Showing the first record again takes the buffer's references back.
    EXPECT_EQ(note->RefCount(), 2);
    dataSet.Close();
}

TEST_F(TMemDataSetTest, AWideMemoIsReadThroughABlobStream) {
    TMemDataSet dataSet(Storage(ThreeRows()));
    dataSet.Open();
    const platform::TField& note = *dataSet.FindField(u"note");
    const String expected = u"Блюдо 1\nбез лука";
    auto stream = dataSet.CreateBlobStream(note, platform::TBlobStreamMode::bmRead);
    // Size is in bytes, two per UTF-16 unit: the 16 units of the note give 32.
    EXPECT_EQ(stream->Size(), std::int64_t(expected.size() * 2));
    char16_t head[5] = {};
    // Eight bytes are four characters, Блюд.
    EXPECT_EQ(stream->Read(head, 8), 8u);
    EXPECT_EQ(String(head), u"Блюд");
    EXPECT_EQ(stream->Position(), 8);
    // Seeking -8 from the end puts the position at 24, so even a 100-byte read returns only the
    // last 8 bytes.
    stream->Seek(-8, platform::TSeekOrigin::soEnd);
    char16_t tail[5] = {};
    EXPECT_EQ(stream->Read(tail, 100), 8u);
    EXPECT_EQ(String(tail), u"лука");
    // At the end a read returns 0.
    EXPECT_EQ(stream->Read(tail, 2), 0u);

    // As 8-bit text the same memo is one byte per character.
    platform::TFieldDef memoDef{u"note", TFieldType::ftMemo, 0, 0, note.FieldNo()};
    // A definition of type ftMemo over the same field number reads the memo as 8-bit text, one
    // byte per character, so the size is 16; AsString still gives the original text.
    const auto memo = platform::CreateField(dataSet, memoDef);
    TBlobStream ansi(dataSet, *memo, platform::TBlobStreamMode::bmRead);
    EXPECT_EQ(ansi.Size(), std::int64_t(expected.size()));
    EXPECT_EQ(memo->AsString(), expected);
}

TEST_F(TMemDataSetTest, BlobStreamsCannotWrite) {
    std::vector<TColumn> columns = {{u"note", dtWideMemo}, {u"locked", dtWideMemo, 0, false, true}};
    TMemDataSet dataSet(
        std::make_unique<TTestRecordSet>(columns, std::vector<TRow>{{String(u"a"), String(u"b")}}));
    dataSet.Open();
    const struct {
        const char16_t* field;
        platform::TBlobStreamMode mode;
        const char* message;
    } cases[] = {
        {u"note", platform::TBlobStreamMode::bmWrite, "Dataset not in edit or insert mode"},
        {u"note", platform::TBlobStreamMode::bmReadWrite, "Dataset not in edit or insert mode"},
        {u"locked", platform::TBlobStreamMode::bmWrite, "Field 'locked' cannot be modified"},
    };
    for (const auto& c : cases) {
        try {
            dataSet.CreateBlobStream(*dataSet.FindField(c.field), c.mode);
            ADD_FAILURE() << c.message;
        } catch (const platform::EDatabaseError& e) {
            EXPECT_EQ(e.Message(), c.message);
        }
    }
    auto stream =
        dataSet.CreateBlobStream(*dataSet.FindField(u"note"), platform::TBlobStreamMode::bmRead);
    // A stream opened for reading refuses writes as well.
    EXPECT_THROW(stream->Write("x", 1), platform::EDatabaseError);
    // Without a current record the stream is closed.
    dataSet.Close();
    platform::TFieldDef def{u"note", TFieldType::ftWideMemo, 0, 0, 1};
    const auto field = platform::CreateField(dataSet, def);
    // Constructing with bmWrite raises no edit-mode error here; the stream just has nothing to
    // read.
    TBlobStream closed(dataSet, *field, platform::TBlobStreamMode::bmWrite);
    char byte;
    EXPECT_EQ(closed.Read(&byte, 1), 0u);
    EXPECT_EQ(closed.Size(), 0);
}

TEST_F(TMemDataSetTest, FieldDefinitionsFollowTheDescriptors) {
    TMemDataSet dataSet(Storage({}));
    dataSet.Open();
    const auto& defs = dataSet.FieldDefs();
    ASSERT_EQ(defs.size(), Columns.size());
    EXPECT_EQ(defs[0].DataType, TFieldType::ftInteger);
    EXPECT_EQ(defs[1].DataType, TFieldType::ftLargeint);
    EXPECT_EQ(defs[2].DataType, TFieldType::ftWideString);
    // A wide string definition's Size is the column length in characters, 3, not its 8-byte record
    // size.
    EXPECT_EQ(defs[2].Size, 3);
    // dtExtWideString maps to the same field type as dtWideString and keeps its length as the
    // size.
    EXPECT_EQ(defs[3].DataType, TFieldType::ftWideString);
    EXPECT_EQ(defs[3].Size, 40);
    EXPECT_EQ(defs[9].DataType, TFieldType::ftWideMemo);
    // Blob definitions have size 0, taken from the descriptor's zeroed length.
    EXPECT_EQ(defs[9].Size, 0);
    EXPECT_EQ(defs[10].DataType, TFieldType::ftString);
    EXPECT_EQ(defs[11].DataType, TFieldType::ftByte);
    // FieldNo counts from one, in column order.
    for (std::size_t i = 0; i < defs.size(); ++i) {
        EXPECT_EQ(defs[i].FieldNo, int(i) + 1);
    }
}

TEST_F(TMemDataSetTest, FieldTypesOfTheDataTypes) {
    const struct {
        TDataType dataType;
        TFieldType fieldType;
    } cases[] = {
        {dtString, TFieldType::ftString},
        {dtExtString, TFieldType::ftString},
        {dtInt8, TFieldType::ftShortint},
        {dtUInt8, TFieldType::ftByte},
        {dtUInt16, TFieldType::ftWord},
        {dtBoolean, TFieldType::ftBoolean},
        {dtUInt32, TFieldType::ftLongWord},
        {dtExtVarBytes, TFieldType::ftVarBytes},
        {dtExtWideString, TFieldType::ftWideString},
        {dtBCD, TFieldType::ftBCD},
        {dtFMTBCD, TFieldType::ftFMTBcd},
        {dtWideMemo, TFieldType::ftWideMemo},
        {dtMemo, TFieldType::ftMemo},
        {dtBlob, TFieldType::ftBlob},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(TMemDataSet::GetFieldType(c.dataType), c.fieldType) << c.dataType;
    }
    // dtUInt64 has no field type and raises an assertion failure, not a database error.
    try {
        TMemDataSet::GetFieldType(dtUInt64);
        ADD_FAILURE() << "no assertion failure";
    } catch (const platform::EAssertionFailed& e) {
        EXPECT_THAT(e.Message(), ::testing::StartsWith("Unknown data type"));
    }
}

TEST_F(TMemDataSetTest, AFieldWithoutFieldTypeFailsTheOpen) {
    // Both types lack a field type: the open fails with a database error and leaves the data set
    // inactive, the storage inactive and the field list empty.
    for (TDataType type : {dtUnknown, dtCurrency}) {
        TMemDataSet dataSet(std::make_unique<TTestRecordSet>(
            std::vector<TColumn>{{u"id", dtInt32}, {u"odd", type}}, std::vector<TRow>{}));
        try {
            dataSet.Open();
            ADD_FAILURE() << "opened";
        } catch (const platform::EDatabaseError& e) {
            EXPECT_EQ(e.Message(), "Data type is not supported");
        }
        EXPECT_FALSE(dataSet.Active());
        EXPECT_FALSE(dataSet.Data().Active());
        EXPECT_TRUE(dataSet.Fields().empty());
    }
}

TEST_F(TMemDataSetTest, TheBookmarkOfTheShownRecord) {
    TMemDataSet dataSet(Storage(ThreeRows()));
    dataSet.Open();
    dataSet.Next();
    TRecBookmark bookmark{};
    ASSERT_TRUE(dataSet.GetActiveBookmark(bookmark));
    // Order is the record number, 2 after one Next.
    EXPECT_EQ(bookmark.Order, 2);
    // The bookmark carries the storage's refresh iteration, which is what lets it be judged after
    // a reopen.
    EXPECT_EQ(bookmark.RefreshIteration, dataSet.Data().RefreshIteration());
    dataSet.Last();
    // Restoring the bookmark from the last record brings the storage back to record 2.
    dataSet.Data().SetToBookmark(bookmark);
    EXPECT_EQ(dataSet.Data().GetRecordNo(), 2);
}

}  // namespace
