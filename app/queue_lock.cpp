#include "app/queue_lock.h"

#include <QCryptographicHash>

#include "app/connection_options.h"
#include "app/qt_text.h"
#include "app/sql_literal.h"
#include "platform/field.h"
#include "platform/format_settings.h"

namespace app {

namespace {

constexpr std::size_t MaxLockName = 64;

}  // namespace

TQueueLock::TQueueLock(const TServiceSettings& settings,
                       std::function<void(TLogPriority, const QString&)> log)
    : FDatabase(settings.Database),
      FName(SqlQuoted(LockName(settings.Database))),
      FLog(std::move(log)) {
    SetUpConnection(FConnection, settings);
    const platform::String timeout = CommandTimeoutOption(settings.CommandTimeout);
    FQuery.SetConnection(&FConnection);
    FQuery.SpecificOptions().Add(timeout);
    // Taken only when not held already: the server counts a lock taken twice, and one release
    // would not free it.
    FQuery.SQL().Add(u"SELECT IF(IS_USED_LOCK(" + FName + u") = CONNECTION_ID(), 1, GET_LOCK(" +
                     FName + u", 0)) AS held, IS_USED_LOCK(" + FName + u") AS holder");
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
    bool held = false;
    std::optional<std::int64_t> holder;
    const bool wasConnected = FConnection.Connected();
    try {
        Ask(held, holder);
    } catch (const std::exception&) {
        // A connection the server ended (a restart, a kill) fails its next statement, and a new
        // one answers: the restart is no error of the lock's. When the new one fails too, the
        // first failure says best what happened.
        if (!wasConnected || FConnection.Connected()) {
            throw;
        }
        const std::exception_ptr first = std::current_exception();
        try {
            Ask(held, holder);
        } catch (const std::exception&) {
            std::rethrow_exception(first);
        }
    }
    Note(held, holder);
    return held;
}

void TQueueLock::Ask(bool& held, std::optional<std::int64_t>& holder) {
    const bool fresh = !FConnection.Connected();
    FQuery.Close();
    FQuery.Open();
    const platform::TField* heldField = FQuery.FindField(u"held");
    const platform::TField* holderField = FQuery.FindField(u"holder");
    held = !heldField->IsNull() && heldField->AsString() == u"1";
    holder.reset();
    if (!holderField->IsNull()) {
        holder = Q(holderField->AsString()).toLongLong();
    }
    FQuery.Close();
    if (fresh) {
        Execute(u"SET SESSION wait_timeout = " + platform::IntToStr(IdleSeconds));
    }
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
