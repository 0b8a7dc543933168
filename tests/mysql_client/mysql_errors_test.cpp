#include "mysql_client/mysql_errors.h"

#include <gtest/gtest.h>

namespace {

using mysql_client::ClientErrorText;
using mysql_client::EMySqlException;

TEST(ClientErrorTable, CoversCodes2000To2047Only) {
    const struct {
        int code;
        const char* text;
    } cases[] = {
        {1999, ""},
        {2000, "Unknown MySQL error"},
        {2013, "Lost connection to MySQL server during query"},
        {2014, "Commands out of sync;  You can't run this command now"},
        {2027, "Malformed packet"},
        {2047, "Invalid connection handle"},
        {2048, ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ClientErrorText(c.code), c.text) << c.code;
    }
}

TEST(EMySqlExceptionMessage, JoinsTableTextAndDetail) {
    const struct {
        int code;
        const char* detail;
        const char* message;
    } cases[] = {
        {2013, "", "Lost connection to MySQL server during query"},
        {2013, "Error on data reading",
         "Lost connection to MySQL server during query\r\nError on data reading"},
        {2003, "Cannot connect to server on host 'x'", "Cannot connect to server on host 'x'"},
        // Codes outside the table: the detail alone, without a line break before it.
        {1156, "ReceiveBuffer: Net packets out of order: received[2], expected[1]",
         "ReceiveBuffer: Net packets out of order: received[2], expected[1]"},
        {2061, "parsec: the server's salt is too short", "parsec: the server's salt is too short"},
        {1157, "", ""},
    };
    for (const auto& c : cases) {
        const EMySqlException error(c.code, c.detail);
        EXPECT_EQ(error.ErrorCode(), c.code);
        EXPECT_EQ(error.Message(), c.message) << c.code;
        EXPECT_EQ(error.SqlState(), "") << c.code;
    }
    EXPECT_EQ(EMySqlException(2006).Message(), "MySQL server has gone away");
}

// A server's error reads "SQLSTATE: text", as the log and the error box show it; code and state
// stay apart for the callers that switch on them.
TEST(EMySqlExceptionMessage, AServerErrorReadsItsStateAColonAndItsText) {
    const struct {
        int code;
        const char* state;
        const char* text;
        const char* message;
    } cases[] = {
        {1142, "42000", "INSERT command denied to user 'vx26'@'127.0.0.1' for table `vx26_lease`",
         "42000: INSERT command denied to user 'vx26'@'127.0.0.1' for table `vx26_lease`"},
        {1010, "HY000", "Error on delete of './screen/x.frm' (errno: 13)",
         "HY000: Error on delete of './screen/x.frm' (errno: 13)"},
        // A server that sent no state (before the 4.1 protocol, or in its first packet).
        {1040, "", "Too many connections", "Too many connections"},
        {1317, "70100", "", "70100"},
        {2006, "", "away", "MySQL server has gone away\r\naway"},
    };
    for (const auto& c : cases) {
        const EMySqlException error = EMySqlException::FromServer(c.code, c.state, c.text);
        EXPECT_EQ(error.ErrorCode(), c.code);
        EXPECT_EQ(error.SqlState(), c.state) << c.code;
        EXPECT_EQ(error.Message(), c.message) << c.code;
    }
}

}  // namespace
