#pragma once

#include <QString>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "app/connection/sql_literal.h"
#include "app/settings/service_settings.h"
#include "data_access/components/uni.h"

namespace app {

// The connection on which the delivery keeps its state and the queue's lease, of its own so that
// nothing the window does comes between a write and what it is fenced by. On a Galera node each
// read and update first waits until the node has applied what the cluster committed before it.
// Each statement's values are quoted for the session it runs on, a new one after a reconnect
// included.
class TStateConnection {
public:
    explicit TStateConnection(const TServiceSettings& settings);

    TStateConnection(const TStateConnection&) = delete;
    TStateConnection& operator=(const TStateConnection&) = delete;

    // Runs the statement and returns the rows it found. A statement a conflicting write rolled
    // back (a deadlock, a lock that could not be had, a Galera node that certified another
    // write first) is sent once more; so is one whose connection the server ended, when it is
    // idempotent (again). Raises the connection's error otherwise.
    int Execute(const TSqlText& sql, bool again = false);
    // The rows the query returns, each value as text (NULL as an empty text).
    std::vector<std::vector<QString>> Rows(const TSqlText& sql);
    // The text as the connection's session reads it, connecting first (for a statement to show).
    platform::String Text(const TSqlText& sql);

    bool Connected() const noexcept { return FConnection.Connected(); }
    const platform::String& Database() const noexcept { return FDatabase; }
    // The server ("HOST:PORT") the connection went to since the last call, when it is another
    // one than before; asked by whoever tells of it, on a thread of its choosing.
    std::optional<QString> TakeServerChange() { return std::exchange(FServerChange, std::nullopt); }

private:
    // Connects when the connection is closed, and readies each new session.
    void Ready();
    void ReadySession();
    // Whether the failed statement may be sent once more.
    bool Retry(const std::exception& error, bool wasConnected, bool again);
    // Readies the connection and sends, once more where Retry allows.
    void Attempt(bool again, const std::function<void()>& send);

    data_access::TUniConnection FConnection{u"StateConnection"};
    data_access::TUniSQL FCommand{u"StateCommand"};
    data_access::TUniQuery FQuery{u"StateQuery"};
    platform::String FDatabase;
    int FCommandTimeout;
    bool FFreshSession = false;
    QString FServer;
    std::optional<QString> FServerChange;
};

}  // namespace app
