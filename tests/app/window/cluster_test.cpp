#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QProcess>
#include <QThread>
#include <iostream>

#include "app/delivery/state_connection.h"
#include "tests/app/window/program_copy.h"
#include "tests/app/window/service_fixture.h"
#include "tests/app/window/spool_copies.h"

// Copies of the service's own program on a three-node MariaDB Galera cluster on this machine
// (scripts/galera-sandbox), each told every node, in an order of its own.

namespace service_test {
namespace {

constexpr const char* NoClusterMessage =
    "no Galera cluster: run the suite through scripts/test, or export the variables printed by "
    "'scripts/galera-sandbox env'";

// Runs the cluster's sandbox script (start, kill N); whether it succeeded.
bool ClusterSandbox(const QStringList& arguments) {
    QProcess script;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("GALERA_SANDBOX_DIR"),
                       qEnvironmentVariable("TEST_GALERA_SANDBOX_DIR"));
    script.setProcessEnvironment(environment);
    script.start(QStringLiteral(VX26_SOURCE_DIR "/scripts/galera-sandbox"), arguments);
    return script.waitForFinished(300000) && script.exitCode() == 0;
}

// The test's database is made through the third node, which no test stops.
class ClusterTest : public ServiceTest {
protected:
    void ChooseServer() override {
        const QString host = qEnvironmentVariable("TEST_GALERA_HOST");
        const QStringList ports = qEnvironmentVariable("TEST_GALERA_PORTS").split(QLatin1Char(','));
        if (host.isEmpty() || ports.size() != 3) {
            GTEST_SKIP() << NoClusterMessage;
        }
        for (const QString& port : ports) {
            nodes << host + QLatin1Char(':') + port;
        }
        server.host = host.toStdString();
        server.port = ports[2].toInt();
    }
    void TearDown() override {
        ServiceTest::TearDown();
        // The next test finds every node there.
        if (killed) {
            EXPECT_TRUE(ClusterSandbox({QStringLiteral("start")}));
        }
    }

    // The program's database arguments with the nodes in the order given.
    QStringList Arguments(std::initializer_list<int> order) const {
        QStringList servers;
        for (int node : order) {
            servers << nodes[node];
        }
        return {QStringLiteral("--server"), servers.join(QLatin1Char(',')),
                QStringLiteral("--database"), QString::fromStdString(Database)};
    }

    // Runs one statement on the given node alone, as an administrator at that node would.
    void ExecuteOnNode(int index, const platform::String& statement) {
        data_access::TUniConnection node;
        node.SetProviderName(u"MySQL");
        node.SetServer(U16(server.host));
        node.SetPort(nodes[index].section(QLatin1Char(':'), 1).toInt());
        node.SetUsername(U16(server.user));
        node.LoginPrompt = false;
        data_access::TUniSQL sql;
        sql.SetConnection(&node);
        sql.SQL().Add(statement);
        sql.Execute();
    }

    QStringList nodes;
    bool killed = false;
};

std::string Logs(TProgramCopy& first, TProgramCopy& second) {
    return "first:\n" + first.Log().toStdString() + "second:\n" + second.Log().toStdString();
}

// Two copies on two nodes print the sample's 13 documents once between them. Then the node under
// the copy that prints dies while three bills are asked for: they print once, through the copy's
// next node or by the other copy, within 30 s.
TEST_F(ClusterTest, TwoCopiesOnTwoNodesPrintEachDocumentOnceAndOutliveANode) {
    Load("db/sample.sql");
    Execute(u"update settings set value='1' where name='printer_timer'");
    TProgramCopy first(Arguments({0, 1, 2}));
    TProgramCopy second(Arguments({1, 2, 0}));
    ASSERT_TRUE(AllPrinted(90000)) << Logs(first, second);
    const QString printing = QString::fromStdString(Printing());
    ASSERT_TRUE(first.Logs(QStringLiteral("database server in use: ") + nodes[0], 1000));
    ASSERT_TRUE(second.Logs(QStringLiteral("database server in use: ") + nodes[1], 1000));
    QThread::msleep(2000);
    EXPECT_EQ(first.Documents() + second.Documents(), 13) << Logs(first, second);
    EXPECT_EQ(first.Repeats() + second.Repeats(), 0);
    const bool firstPrints = first.Log().contains(printing);
    ASSERT_NE(firstPrints, second.Log().contains(printing)) << Logs(first, second);
    EXPECT_EQ((firstPrints ? second : first).Documents(), 0) << Logs(first, second);

    const int before = first.Documents() + second.Documents();
    ASSERT_TRUE(ClusterSandbox({QStringLiteral("kill"), firstPrints ? "0" : "1"}));
    killed = true;
    QElapsedTimer since;
    since.start();
    for (int order = 0; order < 3; ++order) {
        Execute(u"insert into print (type, status, zakaz) values ('predcheck', 'no', 1)");
    }
    ASSERT_TRUE(AllPrinted(30000)) << Logs(first, second);
    const qint64 took = since.elapsed();
    QThread::msleep(2000);
    EXPECT_EQ(first.Documents() + second.Documents() - before, 6) << Logs(first, second);
    EXPECT_EQ(first.Repeats() + second.Repeats(), 0) << Logs(first, second);
    std::cout << "three bills printed " << took << " ms after the node was killed\n";
}

// The copy that prints, on its own node, is stopped the moment the control printer takes its
// connection, and let go once the copy on another node has taken the queue over: it puts nothing
// more on paper.
using ClusterSpoolTest = SpoolCopiesTest<ClusterTest>;

TEST_F(ClusterSpoolTest, ACopyStoppedAtThePrintersAcceptPrintsNothingOnceItsLeaseIsGone) {
    StoppedAtThePrintersAcceptAndResumedPastItsLease(Arguments({0, 1, 2}), Arguments({1, 2, 0}));
}

// A node cut off from the rest of its cluster (a network partition, here made by isolating it)
// stays up but refuses every statement: the copy on it moves to the next node of its list and
// prints the orders asked for through the others, once.
TEST_F(ClusterTest, ACopyOnANodeCutOffFromItsClusterMovesToTheNextNode) {
    Load("db/sample.sql");
    Execute(u"update settings set value='1' where name='printer_timer'");
    TProgramCopy copy(Arguments({0, 1, 2}));
    ASSERT_TRUE(AllPrinted(90000)) << copy.Log().toStdString();
    ASSERT_TRUE(copy.Logs(QStringLiteral("database server in use: ") + nodes[0], 1000));
    QThread::msleep(2000);
    const int before = copy.Documents();

    ExecuteOnNode(0, u"set global wsrep_provider_options = 'gmcast.isolate=1'");
    // Taken back by restarting it: the next test finds it synced again.
    killed = true;
    for (int order = 0; order < 3; ++order) {
        Execute(u"insert into print (type, status, zakaz) values ('predcheck', 'no', 1)");
    }
    EXPECT_TRUE(AllPrinted(30000)) << copy.Log().toStdString();
    EXPECT_TRUE(copy.Logs(QStringLiteral("database server in use: ") + nodes[1], 1000))
        << copy.Log().toStdString();
    QThread::msleep(2000);
    EXPECT_EQ(copy.Documents() - before, 6) << copy.Log().toStdString();
    EXPECT_EQ(copy.Repeats(), 0);
    EXPECT_TRUE(ClusterSandbox({QStringLiteral("kill"), QStringLiteral("0")}));
}

// The delivery's connection readies each new session on a node (it waits for what the cluster
// committed) before its first statement, which then runs as written: on the first connect and
// on the new connection after the server ended the old one.
TEST_F(ClusterTest, TheFirstStatementOfEachNewSessionRunsAsWritten) {
    app::TServiceSettings settings = Settings();
    settings.Port = nodes[0].section(QLatin1Char(':'), 1).toInt();
    app::TStateConnection connection(settings);
    EXPECT_EQ(connection.Execute(u"insert into print (type, status, zakaz) values ('predcheck', "
                                 u"'yes', 1)"),
              1);
    const auto session = connection.Rows(u"select connection_id(), @@session.wsrep_sync_wait");
    ASSERT_EQ(session.size(), 1u);
    EXPECT_EQ(session[0][1], QStringLiteral("3"));

    ExecuteOnNode(0, u"kill " + session[0][0].toStdU16String());
    EXPECT_EQ(connection.Execute(u"update print set zakaz = 2 where zakaz = 1", /*again*/ true), 1);
    EXPECT_EQ(connection.Rows(u"select zakaz, @@session.wsrep_sync_wait from print"),
              (std::vector<std::vector<QString>>{{QStringLiteral("2"), QStringLiteral("3")}}));
}

// A node that is not synced with its cluster (here desynced by hand, as for a backup) is passed
// over: the program uses the next node of its list.
TEST_F(ClusterTest, ANodeThatIsNotSyncedIsPassedOver) {
    const auto tool = [&](const QString& servers) {
        QProcess query;
        query.setProcessEnvironment(ProgramEnvironment(stateDir.path()));
        query.start(QStringLiteral(VX26_QUERY_BINARY),
                    {QStringLiteral("--server"), servers, QStringLiteral("--database"),
                     QString::fromStdString(Database), QStringLiteral("select @@port")});
        EXPECT_TRUE(query.waitForFinished(60000));
        return query.readAllStandardOutput().toStdString() +
               query.readAllStandardError().toStdString();
    };
    const std::string second =
        "@@port\n" + nodes[1].section(QLatin1Char(':'), 1).toStdString() + "\n";
    EXPECT_EQ(tool(nodes[0] + QLatin1Char(',') + nodes[1]),
              "@@port\n" + nodes[0].section(QLatin1Char(':'), 1).toStdString() + "\n");

    ExecuteOnNode(0, u"set global wsrep_desync = on");
    const std::string chosen = tool(nodes[0] + QLatin1Char(',') + nodes[1]);
    ExecuteOnNode(0, u"set global wsrep_desync = off");
    EXPECT_EQ(chosen, second);
}

}  // namespace
}  // namespace service_test
