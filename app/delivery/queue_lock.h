#pragma once

#include <QString>
#include <cstdint>
#include <functional>
#include <optional>

#include "app/logs/error_log.h"
#include "app/settings/service_settings.h"
#include "data_access/components/uni.h"

namespace app {

// A connection on the database server, as the server's process list shows it.
struct TServerConnection {
    std::int64_t Id = 0;
    // The client's address and port, which no two open connections share.
    platform::String Host;
};

// Whether holder is the connection earlier was: the same id alone could be another copy's after
// the server started again and counted its ids from the start, so the client's address and port
// must match too; a host without a port (a local socket) tells no connection from another.
bool SameServerConnection(const TServerConnection& earlier, const TServerConnection& holder);

// Which copy of the service prints a database's queue: the one that holds a named lock on the
// database server, so that two copies started against one database (a second login, a spare
// PC) print each job once. The lock lives on a connection of its own: the server frees it when
// that connection ends, so a standby takes over once the printing copy dies or loses the server.
class TQueueLock {
public:
    // Logs which copy prints as that changes.
    TQueueLock(const TServiceSettings& settings,
               std::function<void(TLogPriority, const QString&)> log);
    // Releases the lock while the connection is still there, so that a standby need not wait
    // for the server to notice the connection gone.
    ~TQueueLock();

    TQueueLock(const TQueueLock&) = delete;
    TQueueLock& operator=(const TQueueLock&) = delete;

    // Whether this copy holds the lock, taking it if it is free; never waits for another copy.
    // Asks the server every time, so a lock lost with its connection is never taken for held: a
    // lost connection is made anew once and asked again. A network that failed without a word
    // to the server leaves this copy's earlier connection holding the lock there until the
    // server's idle limit: that connection is ended and the lock taken back at once, waiting a
    // few seconds at most for the server to free it. Raises the connection's error when the
    // server cannot be reached.
    bool Hold();
    bool Connected() const noexcept { return FConnection.Connected(); }
    // Whether another copy held the lock at the last check, and the server connection it held it
    // on where the server named one; false while this copy holds it or takes back its own.
    bool Standby() const noexcept { return FHeld == false; }
    std::optional<std::int64_t> Holder() const noexcept { return FHolder; }
    // The lock's name on the server: one per database, kept within the 64 characters servers
    // allow.
    static platform::String LockName(platform::StringView database);

    // The seconds the server keeps the lock's connection while it says nothing: the copy asks
    // at every check, so only a copy that is gone (a PC switched off, a cable pulled, which close
    // no connection) stays silent this long, and its lock is freed for the standby after it.
    static constexpr int IdleSeconds = 120;

private:
    // Whether this connection holds the lock, and which connection does.
    struct TAnswer {
        bool Held = false;
        std::optional<TServerConnection> Holder;
    };

    // Asks once more on a new connection when the server ended the last one.
    TAnswer AskAgainIfLost();
    // One round trip of query: the lock taken if free (within the wait query was made with),
    // and who holds it.
    TAnswer Ask(data_access::TUniQuery& query);
    TAnswer TakeBack(const TServerConnection& earlier);
    void Note(bool held, std::optional<std::int64_t> holder);
    void Execute(const platform::String& sql);

    data_access::TUniConnection FConnection{u"LockConnection"};
    data_access::TUniQuery FQuery{u"LockQuery"};
    // The query that takes the lock once this copy's earlier connection was ended.
    data_access::TUniQuery FTakeBackQuery{u"LockTakeBackQuery"};
    data_access::TUniSQL FCommand{u"LockCommand"};
    platform::String FDatabase;
    // The name as a string literal.
    platform::String FName;
    std::function<void(TLogPriority, const QString&)> FLog;
    // What was last logged: this copy printing, or the connection of the copy that does.
    std::optional<bool> FHeld;
    std::optional<std::int64_t> FHolder;
    // The connection this copy held the lock on last, and the last one it logged ending.
    std::optional<TServerConnection> FEarlier;
    std::optional<std::int64_t> FEnded;
};

}  // namespace app
