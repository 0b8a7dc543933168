/*
 * Reads a query's answer with no server. The ResultSet fixture gives a TMySqlSession a MemoryVio
 * that replays packets the test queued, sends a query through SimpleCommand, and lets
 * ReadQueryResult parse what follows. AnswerResult wraps columns and rows into a full 4.1 result
 * set and opens it with mysql_use_result, so each row is read from the transport only when
 * mysql_fetch_row asks for it. The tests check the session fields an OK packet fills, the
 * per-column views into the row packet, the flags given to definitions, and that status goes from
 * msGetResult back to msReady once the final EOF or an error packet is read.
 */
#include <gtest/gtest.h>

#include <memory>

#include "mysql_client/mysql_api.h"
#include "mysql_client/mysql_errors.h"
#include "mysql_client/mysql_result_set.h"
#include "mysql_client/mysql_session.h"
#include "tests/support/memory_vio.h"
#include "tests/support/protocol_bytes.h"

namespace {

using namespace mysql_client;
using test_support::Append;
using test_support::Bytes;
using test_support::ColumnDefinition41;
using test_support::ColumnDefinitionOld;
using test_support::EofPacket;
using test_support::ErrorPacket;
using test_support::MemoryVio;
using test_support::OkPacket;
using test_support::Packet;
using test_support::ToBytes;

// Members are initialized in declaration order, so orgName, declared last, copies name unless a
// case gives its own.
struct Column {
    std::string name;
    std::uint8_t type;
    std::uint32_t length;
    std::uint16_t flags = 0;
    std::uint8_t decimals = 0;
    std::string orgName = name;
};

// Every definition shares the fixed schema, table alias, original table and charset that
// HeaderLeavesDefinitionsReadAndRowsUnread reads back; only the column's own fields vary.
Bytes Definition41(const Column& c) {
    return ColumnDefinition41({.schema = "db",
                               .table = "alias",
                               .orgTable = "tbl",
                               .name = c.name,
                               .orgName = c.orgName,
                               .charset = 33,
                               .length = c.length,
                               .type = c.type,
                               .flags = c.flags,
                               .decimals = c.decimals});
}

const Bytes EndPacket = EofPacket();

// A session whose transport replays bytes fed by the test, as if it had sent a query.
class ResultSet : public ::testing::Test {
protected:
    void SetUp() override {
        auto transport = std::make_unique<MemoryVio>();
        // The raw pointer is taken before ownership moves into session.net, so tests can still
        // feed bytes after SetUp.
        vio = transport.get();
        session.net.SetVio(std::move(transport));
        // With protocol 4.1 on both sides the session parses definitions in the 4.1 layout;
        // OlderProtocolDefinitions clears both flags to get the old one.
        session.serverCapabilities = CLIENT_PROTOCOL_41 | CLIENT_LONG_FLAG | CLIENT_TRANSACTIONS;
        session.FclientFlag = CLIENT_PROTOCOL_41;
    }

    void TearDown() override {
        if (result) {
            api.mysql_free_result(result);
        }
    }

    // Sends a query and reads the answer made of these packet payloads.
    void Answer(const std::vector<Bytes>& payloads) {
        // Replies start at sequence 1 because the query packet that SimpleCommand sends takes 0.
        // The payloads are queued before the command so that ReadQueryResult finds them waiting.
        std::uint8_t sequence = 1;
        for (const Bytes& payload : payloads) {
            vio->Feed(Packet(sequence++, payload));
        }
        session.SimpleCommand(scQuery, reinterpret_cast<const std::uint8_t*>("q"), 1, true);
        session.ReadQueryResult();
    }

    // Answers with a result set of these columns and rows.
    void AnswerResult(const std::vector<Column>& columns, const std::vector<Bytes>& rows) {
        // The column count goes out as one byte, which reads as a length-encoded integer only for
        // counts below 251.
        std::vector<Bytes> payloads = {{std::uint8_t(columns.size())}};
        for (const Column& column : columns) {
            payloads.push_back(Definition41(column));
        }
        payloads.push_back(EndPacket);
        payloads.insert(payloads.end(), rows.begin(), rows.end());
        payloads.push_back(EndPacket);
        Answer(payloads);
        result = api.mysql_use_result(&session);
    }

    TMySQLAPIDirect& api = MyAPIDirect();
    TMySqlSession session;
    MemoryVio* vio = nullptr;
    PMYSQL_RES result = nullptr;
};

TEST_F(ResultSet, OkPacketLeavesTheSessionReady) {
    // In order: the 0x00 OK header, affected rows 1 and insert id 0 as length-encoded integers,
    // status 0x0002 little-endian, zero warnings, and no info text.
    Answer({{0x00, 0x01, 0x00, 0x02, 0x00, 0x00, 0x00}});
    EXPECT_EQ(session.affectedRows, 1);
    EXPECT_EQ(session.insertId, 0);
    EXPECT_EQ(session.serverStatus, 2u);
    EXPECT_EQ(session.info, "");
    EXPECT_EQ(session.fieldCount, 0u);
    EXPECT_EQ(session.status, msReady);
}

TEST_F(ResultSet, OkPacketCarriesInfoText) {
    // 0xFC 0x10 0x27 is the three-byte length-encoded form of 0x2710 = 10000. It is followed by
    // insert id 5, status 0x000A = 10 and warnings 3, and the info text then runs to the packet's
    // end without a length prefix.
    Bytes ok = {0x00, 0xFC, 0x10, 0x27, 0x05, 0x0A, 0x00, 0x03, 0x00};
    Append(ok, ToBytes("Records: 10000  Duplicates: 0  Warnings: 3"));
    Answer({ok});
    EXPECT_EQ(session.affectedRows, 10000);
    EXPECT_EQ(session.insertId, 5);
    EXPECT_EQ(session.serverStatus, 10u);
    EXPECT_EQ(session.warningCount, 3u);
    EXPECT_EQ(session.info, "Records: 10000  Duplicates: 0  Warnings: 3");
}

TEST_F(ResultSet, HeaderLeavesDefinitionsReadAndRowsUnread) {
    // The row packet is queued but must stay unread, because the answer stops after the
    // definitions' EOF and leaves status at msGetResult.
    Answer({{3},
            Definition41({"a", MYSQL_TYPE_LONG, 11}),
            Definition41({"b", MYSQL_TYPE_STRING, 3}),
            Definition41({"c", MYSQL_TYPE_DOUBLE, 22}),
            EndPacket,
            {0x01, '1', 0xFB, 0xFB}});
    EXPECT_EQ(session.fieldCount, 3u);
    EXPECT_EQ(session.status, msGetResult);
    ASSERT_EQ(session.fields.size(), 3u);
    EXPECT_EQ(session.fields[1].Name, "b");
    EXPECT_EQ(session.fields[1].Table, "alias");
    EXPECT_EQ(session.fields[1].OrgTable, "tbl");
    EXPECT_EQ(session.fields[1].Database, "db");
    EXPECT_EQ(session.fields[1].CharsetNr, 33);
}

TEST_F(ResultSet, DecodesRowValuesInPlace) {
    AnswerResult(
        {{"a", MYSQL_TYPE_STRING, 10}, {"b", MYSQL_TYPE_STRING, 10}, {"c", MYSQL_TYPE_STRING, 10}},
        {{0x01, 0x35, 0xFB, 0x00}, {0x00, 0x00, 0xFB}});
    ASSERT_NE(result, nullptr);

    PMYSQL_ROW w = api.mysql_fetch_row(result);
    ASSERT_NE(w, nullptr);
    // Offsets count from the start of the row packet. 0x01 then '5' puts the value at 1 with
    // length 1, 0xFB marks NULL with offset and length 0, and the 0x00 at position 3 gives an
    // empty value starting at 4.
    const struct {
        bool isNull;
        std::uint32_t offset, length;
    } first[] = {{false, 1, 1}, {true, 0, 0}, {false, 4, 0}};
    for (unsigned i = 0; i < 3; ++i) {
        EXPECT_EQ(w->Binds[i].IsNull, first[i].isNull) << i;
        EXPECT_EQ(w->Binds[i].Offset, first[i].offset) << i;
        EXPECT_EQ(w->Binds[i].Length, first[i].length) << i;
    }
    EXPECT_EQ(api._mysql_fetch_value_str(w, 0), "5");
    // The second row holds two empty values and a NULL. The next fetch reads the closing EOF,
    // returns nullptr and leaves the session ready.
    ASSERT_NE(api.mysql_fetch_row(result), nullptr);
    EXPECT_EQ(api.mysql_fetch_row(result), nullptr);
    EXPECT_EQ(session.status, msReady);
}

TEST_F(ResultSet, LongValueUsesTheTwoByteLengthPrefix) {
    // 0xFC 0x2C 0x01 is the length-encoded 0x012C = 300; a value of 251 bytes or more no longer
    // fits the one-byte form.
    Bytes row = {0x01, 'x', 0xFC, 0x2C, 0x01};
    Append(row, Bytes(300, 'q'));
    AnswerResult({{"a", MYSQL_TYPE_STRING, 1}, {"b", MYSQL_TYPE_BLOB, 65535}}, {row});
    PMYSQL_ROW w = api.mysql_fetch_row(result);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->Binds[1].Offset, 5u);  // 3 past the prefix at position 2
    EXPECT_EQ(w->Binds[1].Length, 300u);
}

TEST_F(ResultSet, ColumnDefinitionsMarkNumericTypes) {
    // NUM_FLAG is expected on top of the given flags for the integer, the year and the timestamp
    // of length 14. It is not expected for the timestamp of length 19, the decimal or the text
    // column.
    const struct {
        Column column;
        bool numeric;
    } cases[] = {
        {{"i", MYSQL_TYPE_LONG, 11, 0x1001}, true},
        {{"ts19", MYSQL_TYPE_TIMESTAMP, 19}, false},
        {{"ts14", MYSQL_TYPE_TIMESTAMP, 14}, true},
        {{"y", MYSQL_TYPE_YEAR, 4}, true},
        {{"dec", MYSQL_TYPE_NEWDECIMAL, 14, 0, 2}, false},
        {{"txt", MYSQL_TYPE_BLOB, 0xFFFFFFFF}, false},
    };
    std::vector<Column> columns;
    for (const auto& c : cases) {
        columns.push_back(c.column);
    }
    AnswerResult(columns, {});
    ASSERT_NE(result, nullptr);
    for (unsigned i = 0; i < columns.size(); ++i) {
        const TMySqlFieldInfo& info = result->Fields()[i];
        EXPECT_EQ(info.MyType, cases[i].column.type) << info.Name;
        EXPECT_EQ(info.Flags, cases[i].column.flags | (cases[i].numeric ? NUM_FLAG : 0))
            << info.Name;
        EXPECT_EQ(std::uint32_t(info.Length), cases[i].column.length) << info.Name;
        EXPECT_EQ(info.Scale, cases[i].column.decimals) << info.Name;
    }
    TMYSQL_FIELD field;
    // For the text column declared 0xFFFFFFFF long, LengthInBytes reports 65535.
    api._mysql_fetch_field_direct(result, 5, field, false);
    EXPECT_EQ(field.LengthInBytes, 65535u);
    EXPECT_EQ(api.mysql_fetch_row(result), nullptr);
    EXPECT_EQ(session.status, msReady);
}

TEST_F(ResultSet, OlderProtocolDefinitions) {
    // Without CLIENT_PROTOCOL_41 on either side the definition is read in the old layout, which
    // has no schema and no original names. OrgTable therefore repeats Table, OrgName stays empty
    // and Scale is 0.
    session.serverCapabilities = CLIENT_LONG_FLAG;
    session.FclientFlag = 0;
    const Bytes definition = ColumnDefinitionOld({.table = "tbl",
                                                  .name = "name",
                                                  .length = 40,
                                                  .type = MYSQL_TYPE_VAR_STRING,
                                                  .flags = 0x1001});
    Answer({{1}, definition, {0xFE}});
    ASSERT_EQ(session.fields.size(), 1u);
    const TMySqlFieldInfo& info = session.fields[0];
    EXPECT_EQ(info.Table, "tbl");
    EXPECT_EQ(info.OrgTable, "tbl");
    EXPECT_EQ(info.OrgName, "");
    EXPECT_EQ(info.Name, "name");
    EXPECT_EQ(info.Length, 40);
    EXPECT_EQ(info.MyType, MYSQL_TYPE_VAR_STRING);
    EXPECT_EQ(info.Flags, 0x1001u);
    EXPECT_EQ(info.Scale, 0);

    result = api.mysql_use_result(&session);
    TMYSQL_FIELD field;
    // With the last argument true, the fetched field takes OrgName from Name where the definition
    // gave none.
    api._mysql_fetch_field_direct(result, 0, field, true);
    EXPECT_EQ(field.OrgName, "name");
    EXPECT_EQ(field.LengthInBytes, 120u);  // counted in characters: three bytes each
}

TEST_F(ResultSet, FreeingAProcedureResultConsumesItsStatusPacket) {
    // With FSkipPacket set, freeing the result must also read the OK that follows the rows' EOF.
    session.FSkipPacket = true;
    AnswerResult({{"a", MYSQL_TYPE_LONG, 11}}, {{0x01, '1'}, {0x01, '2'}});
    // Sequence 7 follows count 1, definition 2, EOF 3, rows 4 and 5, and EOF 6.
    vio->Feed(Packet(7, OkPacket()));
    ASSERT_NE(api.mysql_fetch_row(result), nullptr);
    // Only one row was fetched, so freeing must drain the second row, the EOF and the OK before
    // the session is ready again with FSkipPacket cleared.
    api.mysql_free_result(result);
    result = nullptr;
    EXPECT_EQ(session.status, msReady);
    EXPECT_FALSE(session.FSkipPacket);
    // Everything fed was consumed: a further read finds the connection closed.
    EXPECT_THROW(session.net.Receive(), EMySqlException);
}

TEST_F(ResultSet, ServerErrorInPlaceOfARowEndsTheResult) {
    const Bytes error = ErrorPacket(1317, "#70100Query execution was interrupted");
    // The error packet takes the second row's place, so the second fetch returns nullptr with the
    // server's code kept on the session.
    AnswerResult({{"a", MYSQL_TYPE_LONG, 11}}, {{0x01, '1'}, error});
    ASSERT_NE(api.mysql_fetch_row(result), nullptr);
    EXPECT_EQ(api.mysql_fetch_row(result), nullptr);
    EXPECT_EQ(api.mysql_errno(&session), 1317u);
    EXPECT_EQ(session.status, msReady);
}

TEST_F(ResultSet, BufferedAndStreamedSeek) {
    Answer({{1}, Definition41({"a", MYSQL_TYPE_LONG, 11}), EndPacket});
    TMySqlResultSet reader(session, {}, 1);
    EXPECT_THROW(reader.Seek(0), platform::ENotSupportedException);

    vio->Feed(Packet(4, {0x01, 'x'}));
    vio->Feed(Packet(5, {0x01, 'y'}));
    vio->Feed(Packet(6, {0xFE}));
    // ReadRows buffers every row up to the 0xFE packet; after that, Read walks the buffered rows
    // and Seek can move back through them.
    reader.ReadRows();
    EXPECT_EQ(reader.GetRowCount(), 2u);
    TMySqlBinds binds(1);
    ASSERT_TRUE(reader.Read(&binds));
    ASSERT_TRUE(reader.Read(&binds));
    EXPECT_FALSE(reader.Read(&binds));
    reader.Seek(1);
    ASSERT_TRUE(reader.Read(&binds));
    EXPECT_EQ(binds.Buffer[binds.Binds[0].Offset], 'y');
    // Valid positions run from 0 to GetRowCount() - 1, so 2 is out of range.
    EXPECT_THROW(reader.Seek(2), platform::EArgumentException);
    reader.Seek(0);
    try {
        // Read needs a view to decode into; a null view raises error 2028 instead of returning.
        reader.Read(nullptr);
        ADD_FAILURE() << "a row was decoded without a view";
    } catch (const EMySqlException& e) {
        EXPECT_EQ(e.ErrorCode(), 2028);
        EXPECT_EQ(e.Message(), "Invalid use of null pointer");
    }
}

}  // namespace
