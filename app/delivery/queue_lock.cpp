#include "app/delivery/queue_lock.h"

#include <QCryptographicHash>
#include <algorithm>

#include "app/connection/connection_options.h"
#include "app/connection/sql_literal.h"
#include "app/settings/qt_text.h"
#include "platform/field.h"
#include "platform/format_settings.h"

namespace app {

namespace {

constexpr std::size_t MaxLockName = 64;

// The statement that takes the lock, waiting up to wait seconds (an SQL expression) for it,
// unless this connection holds it already: the server counts a lock taken twice, and one
// release would not free it. It names the connection that holds the lock, with its client's
// address and port.
platform::String LockStatement(const platform::String& name, const platform::String& wait) {
    const platform::String holder = u"IS_USED_LOCK(" + name + u")";
    return u"SELECT IF(" + holder + u" = CONNECTION_ID(), 1, GET_LOCK(" + name + u", " + wait +
           u")) AS held, " + holder +
           u" AS holder, (SELECT HOST FROM information_schema.PROCESSLIST WHERE ID = " + holder +
           u") AS holder_host";
}

// The wait for the server to free the lock of a connection this copy ended: a few seconds, and
// within half a statement's time, so that the wait never fails as a lost connection.
platform::String TakeBackWait(int commandTimeout) {
    constexpr int Longest = 5000;
    const int milliseconds = commandTimeout > 0 ? std::min(Longest, commandTimeout * 500) : Longest;
    return platform::IntToStr(milliseconds) + u" / 1000";
}

bool HasPort(platform::StringView host) {
    const std::size_t colon = host.rfind(u':');
    return colon != platform::StringView::npos && colon + 1 < host.size() &&
           std::all_of(host.begin() + std::ptrdiff_t(colon + 1), host.end(),
                       [](char16_t c) { return c >= u'0' && c <= u'9'; });
}

}  // namespace

bool SameServerConnection(const TServerConnection& earlier, const TServerConnection& holder) {
    return earlier.Id == holder.Id && earlier.Host == holder.Host && HasPort(holder.Host);
}

TQueueLock::TQueueLock(const TServiceSettings& settings,
                       std::function<void(TLogPriority, const QString&)> log)
    : FDatabase(settings.Database),
      FName(SqlQuoted(LockName(settings.Database))),
      FLog(std::move(log)) {
    SetUpConnection(FConnection, settings);
    const platform::String timeout = CommandTimeoutOption(settings.CommandTimeout);
    FQuery.SetConnection(&FConnection);
    FQuery.SpecificOptions().Add(timeout);
    FQuery.SQL().Add(LockStatement(FName, u"0"));
    FTakeBackQuery.SetConnection(&FConnection);
    FTakeBackQuery.SpecificOptions().Add(timeout);
    FTakeBackQuery.SQL().Add(LockStatement(FName, TakeBackWait(settings.CommandTimeout)));
    FCommand.SetConnection(&FConnection);
    FCommand.SpecificOptions().Add(timeout);
}

TQueueLock::~TQueueLock() {
    if (FHeld != true || !FConnection.Connected()) {
        return;
    }
    try {
        Execute(u"DO RELEASE_LOCK(" + FName + u")");
    } catch (const std::exception&) {
        // Gone with the connection all the same.
    }
}

platform::String TQueueLock::LockName(platform::StringView database) {
    const platform::String name = u"vx26:" + platform::String(database);
    if (name.size() <= MaxLockName) {
        return name;
    }
    const QByteArray digest =
        QCryptographicHash::hash(Q(database).toUtf8(), QCryptographicHash::Sha1).toHex();
    return u"vx26:" + QString::fromLatin1(digest).toStdU16String();
}

bool TQueueLock::Hold() {
    TAnswer answer = AskAgainIfLost();
    const auto heldByEarlier = [&] {
        return !answer.Held && answer.Holder && FEarlier &&
               SameServerConnection(*FEarlier, *answer.Holder);
    };
    if (heldByEarlier()) {
        answer = TakeBack(*answer.Holder);
        if (heldByEarlier()) {
            // Not freed yet: the next check ends it again, with nothing new to log.
            return false;
        }
    }
    if (answer.Held) {
        FEarlier = answer.Holder;
    }
    Note(answer.Held, answer.Holder ? std::optional(answer.Holder->Id) : std::nullopt);
    return answer.Held;
}

TQueueLock::TAnswer TQueueLock::AskAgainIfLost() {
    const bool wasConnected = FConnection.Connected();
    try {
        return Ask(FQuery);
    } catch (const std::exception&) {
        // A connection the server ended (a restart, a kill) fails its next statement, and a new
        // one answers: the restart is no error of the lock's. When the new one fails too, the
        // first failure says best what happened.
        if (!wasConnected || FConnection.Connected()) {
            throw;
        }
        const std::exception_ptr first = std::current_exception();
        try {
            return Ask(FQuery);
        } catch (const std::exception&) {
            std::rethrow_exception(first);
        }
    }
}

TQueueLock::TAnswer TQueueLock::Ask(data_access::TUniQuery& query) {
    const bool fresh = !FConnection.Connected();
    query.Close();
    query.Open();
    const platform::TField* held = query.FindField(u"held");
    const platform::TField* holder = query.FindField(u"holder");
    const platform::TField* host = query.FindField(u"holder_host");
    TAnswer answer;
    answer.Held = !held->IsNull() && held->AsString() == u"1";
    if (!holder->IsNull()) {
        answer.Holder = TServerConnection{Q(holder->AsString()).toLongLong(),
                                          host->IsNull() ? platform::String() : host->AsString()};
    }
    query.Close();
    if (fresh) {
        Execute(u"SET SESSION wait_timeout = " + platform::IntToStr(IdleSeconds));
    }
    return answer;
}

TQueueLock::TAnswer TQueueLock::TakeBack(const TServerConnection& earlier) {
    if (FEnded != earlier.Id && FLog) {
        FLog(TLogPriority::Info,
             QStringLiteral("this copy's earlier connection %1 on the database server, lost on "
                            "this side, still holds the queue lock of database %2: ending it to "
                            "take the queue back")
                 .arg(earlier.Id)
                 .arg(Q(FDatabase)));
    }
    FEnded = earlier.Id;
    try {
        Execute(u"KILL CONNECTION " + platform::IntToStr(earlier.Id));
    } catch (const std::exception&) {
        // Gone by itself since it was asked about: its lock is free or about to be.
        if (!FConnection.Connected()) {
            throw;
        }
    }
    return Ask(FTakeBackQuery);
}

void TQueueLock::Execute(const platform::String& sql) {
    FCommand.SQL().Clear();
    FCommand.SQL().Add(sql);
    FCommand.Execute();
}

void TQueueLock::Note(bool held, std::optional<std::int64_t> holder) {
    if (held) {
        if (FHeld != true && FLog) {
            FLog(TLogPriority::Info,
                 QStringLiteral("this copy prints the queue of database %1").arg(Q(FDatabase)));
        }
    } else if ((FHeld != false || FHolder != holder) && FLog) {
        const QString who =
            holder ? QStringLiteral(" (connection %1 on the database server)").arg(*holder)
                   : QString();
        FLog(TLogPriority::Info,
             QStringLiteral("another copy of vx26%1 prints the queue of database %2; this copy "
                            "prints nothing until it can take over")
                 .arg(who, Q(FDatabase)));
    }
    FHeld = held;
    FHolder = held ? std::nullopt : holder;
}

}  // namespace app
