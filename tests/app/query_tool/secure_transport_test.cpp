#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/app/query_tool/query_tool_run.h"
#include "tests/support/server_test.h"

namespace {

using query_tool_test::RunTool;
using query_tool_test::TRun;

// The server refuses every connection in clear while the test runs; the test runs alone, since
// every other test's plain connection would fail meanwhile.
class SecureTransport : public test_support::ServerTest {
protected:
    void SetUp() override {
        ServerTest::SetUp();
        if (!IsSkipped()) {
            ASSERT_EQ(Set("ON").status, 0) << Set("ON").err;
        }
    }
    void TearDown() override {
        if (!IsSkipped()) {
            EXPECT_EQ(Set("OFF").status, 0);
        }
    }

    std::vector<std::string> Args(std::vector<std::string> more) const {
        std::vector<std::string> args = {
            "--server", server.host, "--port",     std::to_string(server.port),
            "--user",   server.user, "--database", server.database};
        args.insert(args.end(), more.begin(), more.end());
        return args;
    }

    TRun Set(const std::string& value) const {
        return RunTool(Args({"--tls", "required", "set global require_secure_transport=" + value}));
    }
};

TEST_F(SecureTransport, OnlyTlsAndTheSocketFileGetIn) {
    const std::string statement = "select @@require_secure_transport as secure";
    const TRun byDefault = RunTool(Args({statement}));
    EXPECT_EQ(byDefault.status, 0) << byDefault.err;
    EXPECT_EQ(byDefault.out, "secure\n1\n");

    const TRun inClear = RunTool(Args({"--tls", "off", statement}));
    EXPECT_EQ(inClear.status, 1);
    EXPECT_NE(inClear.err.find("Access denied for user 'root'@'127.0.0.1'"), std::string::npos)
        << inClear.err;

    if (!server.socket.empty()) {
        const TRun socket = RunTool({"--socket", server.socket, "--user", server.socketUser,
                                     "--database", server.database, statement});
        EXPECT_EQ(socket.status, 0) << socket.err;
        EXPECT_EQ(socket.out, "secure\n1\n");
    }
}

}  // namespace
