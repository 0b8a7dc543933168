#pragma once

#include <QString>
#include <cstdint>
#include <functional>
#include <optional>

#include "app/error_log.h"
#include "app/service_settings.h"
#include "data_access/components/uni.h"

namespace app {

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

    // Whether this copy holds the lock, taking it if it is free; never waits for it. Asks the
    // server every time, so a lock lost with its connection is never taken for held: a lost
    // connection is made anew once and asked again. Raises the connection's error when the
    // server cannot be reached.
    bool Hold();
    bool Connected() const noexcept { return FConnection.Connected(); }
    // The lock's name on the server: one per database, kept within the 64 characters servers
    // allow.
    static platform::String LockName(platform::StringView database);

    // The seconds the server keeps the lock's connection while it says nothing: the copy asks
    // at every check, so only a copy that is gone (a PC switched off, a cable pulled, which close
    // no connection) stays silent this long, and its lock is freed for the standby after it.
    static constexpr int IdleSeconds = 120;

private:
    // One round trip: the lock taken if free; whether this connection holds it, and who does.
    void Ask(bool& held, std::optional<std::int64_t>& holder);
    void Note(bool held, std::optional<std::int64_t> holder);
    void Execute(const platform::String& sql);

    data_access::TUniConnection FConnection{u"LockConnection"};
    data_access::TUniQuery FQuery{u"LockQuery"};
    data_access::TUniSQL FCommand{u"LockCommand"};
    platform::String FDatabase;
    // The name as a string literal.
    platform::String FName;
    std::function<void(TLogPriority, const QString&)> FLog;
    // What was last logged: this copy printing, or the connection of the copy that does.
    std::optional<bool> FHeld;
    std::optional<std::int64_t> FHolder;
};

}  // namespace app
