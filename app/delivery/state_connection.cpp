#include "app/delivery/state_connection.h"

#include "app/connection/cluster_node.h"
#include "app/connection/connection_options.h"
#include "app/settings/qt_text.h"
#include "data_access/provider/da_error.h"
#include "platform/field.h"

namespace app {

namespace {

// What the server answers for a write that another one's conflicting write rolled back.
constexpr int Deadlock = 1213;
constexpr int LockWaitTimeout = 1205;
// A Galera node that left its cluster's primary component refuses every statement until it is
// back; the connection has been ended for it, so that the next connect goes to another server of
// the list.
constexpr int NodeNotReady = 1047;

int ErrorCode(const std::exception& error) {
    const auto* database = dynamic_cast<const data_access::EDAError*>(&error);
    return database ? database->ErrorCode() : 0;
}

}  // namespace

TStateConnection::TStateConnection(const TServiceSettings& settings)
    : FDatabase(settings.Database), FCommandTimeout(settings.CommandTimeout) {
    SetUpConnection(FConnection, settings);
    QuoteForEachSession(FConnection);
    FConnection.AfterConnect = [this] { FFreshSession = true; };
    const platform::String timeout = CommandTimeoutOption(settings.CommandTimeout);
    FCommand.SetConnection(&FConnection);
    FCommand.SpecificOptions().Add(timeout);
    FQuery.SetConnection(&FConnection);
    FQuery.SpecificOptions().Add(timeout);
}

void TStateConnection::Ready() {
    if (!FConnection.Connected()) {
        FConnection.Connect();
    }
    if (FFreshSession) {
        ReadySession();
        FFreshSession = false;
    }
}

// Galera orders writes, not reads: without the wait a node could answer from before a write
// another node committed, such as another copy's lease.
void TStateConnection::ReadySession() {
    if (IsClusterNode(FConnection, FCommandTimeout)) {
        // A command of its own: the one in use holds the statement the session is readied for.
        data_access::TUniSQL setting;
        setting.SetConnection(&FConnection);
        setting.SpecificOptions().Add(CommandTimeoutOption(FCommandTimeout));
        setting.SQL().Add(u"SET SESSION wsrep_sync_wait = 3");
        setting.Execute();
    }
    const QString server = Q(ServerInUse(FConnection));
    if (server != FServer) {
        FServer = server;
        FServerChange = server;
    }
}

platform::String TStateConnection::Text(const TSqlText& sql) {
    Ready();
    return sql.For(FConnection);
}

bool TStateConnection::Retry(const std::exception& error, bool wasConnected, bool again) {
    const int code = ErrorCode(error);
    if (code == NodeNotReady) {
        return false;
    }
    if (code == Deadlock || code == LockWaitTimeout) {
        return true;
    }
    // A connection the server ended (a restart, a kill) fails its next statement, and a new one
    // answers.
    return again && wasConnected && !FConnection.Connected();
}

void TStateConnection::Attempt(bool again, const std::function<void()>& send) {
    for (int attempt = 0;; ++attempt) {
        const bool wasConnected = FConnection.Connected();
        try {
            Ready();
            send();
            return;
        } catch (const std::exception& error) {
            if (attempt > 0 || !Retry(error, wasConnected, again)) {
                throw;
            }
        }
    }
}

// The text is made on each attempt, for the session the attempt runs on.
int TStateConnection::Execute(const TSqlText& sql, bool again) {
    Attempt(again, [&] {
        FCommand.SQL().Clear();
        FCommand.SQL().Add(sql.For(FConnection));
        FCommand.Execute();
    });
    return FCommand.RowsAffected();
}

std::vector<std::vector<QString>> TStateConnection::Rows(const TSqlText& sql) {
    FQuery.Close();
    Attempt(true, [&] {
        FQuery.SQL().Clear();
        FQuery.SQL().Add(sql.For(FConnection));
        FQuery.Open();
    });
    std::vector<std::vector<QString>> rows;
    for (FQuery.First(); !FQuery.Eof(); FQuery.Next()) {
        std::vector<QString> row;
        for (const auto& field : FQuery.Fields()) {
            row.push_back(field->IsNull() ? QString() : Q(field->AsString()));
        }
        rows.push_back(std::move(row));
    }
    FQuery.Close();
    return rows;
}

}  // namespace app
