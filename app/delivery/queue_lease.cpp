/*
 * Decides whether this process prints the queue by holding one row of vx26_lease on the server.
 * Take claims the row only after its expiry has passed and raises its token. Renew and every
 * fenced write push the expiry out by Term, in a statement that also checks holder, token and
 * expiry. Hold is the periodic entry: it renews, else takes, else asks CurrentHolder to restore a
 * missing row or a lost answer; KeepAlive renews between holds. Token and local expiry sit under
 * FTermLock so sender threads can Check them while this thread renews. A failed fence clears the
 * token, so later fences fail until Hold takes the lease again.
 */
#include "app/delivery/queue_lease.h"

#include <QCoreApplication>
#include <QRandomGenerator>
#include <QStringList>
#include <QSysInfo>
#include <algorithm>

#include "app/connection/sql_literal.h"
#include "app/delivery/delivery_store.h"
#include "app/settings/qt_text.h"
#include "data_access/provider/da_error.h"
#include "platform/format_settings.h"

namespace app {

namespace {

constexpr int Deadlock = 1213;

// With a Term of 10 seconds this reads "UTC_TIMESTAMP(6) + INTERVAL 10 SECOND", so every expiry is
// set on the server's clock and all copies compare against the same clock.
const platform::String Expiry =
    u"UTC_TIMESTAMP(6) + INTERVAL " + platform::IntToStr(TQueueLease::Term.count()) + u" SECOND";

TSqlText QueueLiteral() {
    return SqlQuoted(TQueueLease::Queue);
}

bool IsDeadlock(const std::exception& error) {
    const auto* database = dynamic_cast<const data_access::EDAError*>(&error);
    return database && database->ErrorCode() == Deadlock;
}

}  // namespace

// The random part, eight zero-padded hex digits, keeps apart two processes that share host and
// pid, for example after a restart reuses the pid.
QString CopyName() {
    return QStringLiteral("%1/%2/%3")
        .arg(QSysInfo::machineHostName())
        .arg(QCoreApplication::applicationPid())
        .arg(QRandomGenerator::system()->generate(), 8, 16, QLatin1Char('0'));
}

// A name without exactly three parts is shown unchanged; "host/1234/00ab12cd" becomes "host, pid
// 1234".
QString CopyLabel(const QString& copy) {
    const QStringList parts = copy.split(QLatin1Char('/'));
    if (parts.size() != 3) {
        return copy;
    }
    return QStringLiteral("%1, pid %2").arg(parts[0], parts[1]);
}

TQueueLease::TQueueLease(TStateConnection& connection, QString copy,
                         std::function<void(TLogPriority, const QString&)> log,
                         std::function<Clock::time_point()> now)
    : FConnection(connection),
      FCopy(std::move(copy)),
      FQuotedCopy(SqlQuoted(FCopy.toStdU16String())),
      FLog(std::move(log)),
      FNow(std::move(now)) {}

bool TQueueLease::Hold() {
    // A failed Renew has cleared the token, so control falls through to Take, which can still
    // claim a lease that expired unrenewed.
    if (FToken && Renew()) {
        Note(true, {});
        return true;
    }
    if (Take()) {
        Note(true, {});
        return true;
    }
    // When Take matched no expired row, either the row is missing (CurrentHolder inserts it and
    // returns empty, so Take is tried once more) or it names this copy, whose token CurrentHolder
    // has just loaded for Renew to confirm.
    const QString holder = CurrentHolder();
    // The row was missing and is there now, or this copy's own taking came through unanswered.
    if ((holder.isEmpty() && Take()) || (holder == FCopy && FToken && Renew())) {
        Note(true, {});
        return true;
    }
    Note(false, holder);
    return false;
}

void TQueueLease::KeepAlive() {
    const Clock::time_point now = FNow();
    // Timing from the later of the last renewal and the last try keeps a renewal that raised a
    // connection error from being retried on every call: renewed at 0 s and failed at 4 s, the
    // next try comes at 7 s.
    if (!FToken || now - std::max(FRenewed, FTried) < RenewEvery) {
        return;
    }
    FTried = now;
    Renew();
}

void TQueueLease::Release() {
    if (!FToken) {
        return;
    }
    // Moving the expiry to now, rather than deleting the row, lets a standby's Take match at once
    // while keeping the token, so the next holder's token is still larger; the holder and token
    // conditions make it a no-op once another copy has taken the lease.
    FConnection.Execute(u"UPDATE vx26_lease SET expires = UTC_TIMESTAMP(6) WHERE queue = " +
                        QueueLiteral() + u" AND holder = " + FQuotedCopy + u" AND token = " +
                        platform::IntToStr(*FToken));
    const std::lock_guard term(FTermLock);
    FToken.reset();
}

bool TQueueLease::Valid() const {
    const std::lock_guard term(FTermLock);
    // Renewal sent at t gives FExpiry t+10, so this is true until t+7 on this copy's clock.
    return FToken && FNow() + Margin <= FExpiry;
}

std::optional<std::int64_t> TQueueLease::Token() const {
    const std::lock_guard term(FTermLock);
    return FToken;
}

void TQueueLease::Check(std::int64_t token) const {
    bool held = false;
    bool inTime = false;
    {
        const std::lock_guard term(FTermLock);
        // Comparing with the token the caller captured refuses a sender from an earlier holding
        // even if this copy holds the lease again under a newer token.
        held = FToken == token;
        inTime = held && FNow() + Margin <= FExpiry;
    }
    const QString database = Q(FConnection.Database());
    if (!held) {
        throw ELeaseLost(
            QStringLiteral("this copy no longer prints the queue of database %1: another copy "
                           "may have taken it")
                .arg(database)
                .toStdString());
    }
    if (!inTime) {
        throw ELeaseLost(QStringLiteral("this copy's hold on the queue of database %1 was not "
                                        "renewed in time to go on sending a document safely")
                             .arg(database)
                             .toStdString());
    }
}

void TQueueLease::Renewed(Clock::time_point sent) {
    const std::lock_guard term(FTermLock);
    // Counting the term from when the statement was sent, not answered, keeps the local expiry no
    // later than the one the server set.
    FRenewed = sent;
    FExpiry = sent + Term;
}

bool TQueueLease::Renew() {
    try {
        Fenced({}, {}, true);
        return true;
    } catch (const ELeaseLost&) {
        return false;
    }
}

bool TQueueLease::Take() {
    const Clock::time_point sent = FNow();
    try {
        // Only an expired row matches, and token + 1 gives every new holding a larger token than
        // any before it, so a former holder's fences find no row.
        if (FConnection.Execute(u"UPDATE vx26_lease SET holder = " + FQuotedCopy +
                                u", token = token + 1, expires = " + Expiry + u" WHERE queue = " +
                                QueueLiteral() + u" AND expires <= UTC_TIMESTAMP(6)") != 1) {
            return false;
        }
    } catch (const std::exception& error) {
        // Another copy's write to the row came first: it took the lease.
        if (IsDeadlock(error)) {
            return false;
        }
        throw;
    }
    // If another copy took the row between the two statements, no row names this copy and the
    // taking is reported as failed.
    const auto rows = FConnection.Rows(u"SELECT token FROM vx26_lease WHERE queue = " +
                                       QueueLiteral() + u" AND holder = " + FQuotedCopy);
    if (rows.size() != 1 || rows[0].empty()) {
        return false;
    }
    {
        const std::lock_guard term(FTermLock);
        FToken = rows[0][0].toLongLong();
    }
    Renewed(sent);
    return true;
}

QString TQueueLease::CurrentHolder() {
    const auto rows =
        FConnection.Rows(u"SELECT holder, token FROM vx26_lease WHERE queue = " + QueueLiteral());
    // The row is created with an empty holder, token 0 and an expiry long past, so the next Take
    // can claim it; IGNORE lets two copies race to insert it.
    if (rows.empty() || rows[0].size() != 2) {
        FConnection.Execute(
            u"INSERT IGNORE INTO vx26_lease (queue, holder, token, expires) VALUES (" +
            QueueLiteral() + u", '', 0, '1970-01-01 00:00:01')");
        return {};
    }
    // A taking of this copy's went through but its answer was lost: adopting the row's token lets
    // Hold confirm it with Renew.
    if (rows[0][0] == FCopy) {
        const std::lock_guard term(FTermLock);
        FToken = rows[0][1].toLongLong();
    }
    return rows[0][0];
}

int TQueueLease::Fenced(const TSqlText& joined, const TSqlText& assignments, bool again) {
    if (!FToken) {
        Lost("its lease is lost");
    }
    const Clock::time_point sent = FNow();
    int rows = 0;
    try {
        // The affected count includes the lease row itself, hence rows - 1 for the joined rows.
        rows = FConnection.Execute(
            u"UPDATE vx26_lease AS l " + joined + u" SET l.expires = " + Expiry +
                (assignments.empty() ? TSqlText() : u", " + assignments) + HeldCondition(*FToken),
            again);
    } catch (const std::exception& error) {
        if (IsDeadlock(error)) {
            Lost("another copy's write of the lease came first");
        }
        throw;
    }
    if (rows == 0) {
        Lost("its lease expired, or another copy took it");
    }
    Renewed(sent);
    return rows - 1;
}

int TQueueLease::InsertHeld(const TSqlText& intoTable, const TSqlText& values) {
    if (!FToken) {
        Lost("its lease is lost");
    }
    // The values are selected from the lease row under HeldCondition, so no row is produced, and
    // nothing inserted, unless this copy still holds the lease.
    const int rows = FConnection.Execute(u"INSERT IGNORE INTO " + intoTable + u" SELECT " + values +
                                             u" FROM vx26_lease AS l" + HeldCondition(*FToken),
                                         true);
    if (rows == 0) {
        // Either the rows were there, or the lease is gone: the renewal tells which.
        Fenced({}, {}, true);
    }
    return rows;
}

TSqlText TQueueLease::HeldCondition(std::int64_t token) const {
    // All four conditions must hold, so a lease past its expiry fails the fence even before
    // another copy takes it.
    return u" WHERE l.queue = " + QueueLiteral() + u" AND l.holder = " + FQuotedCopy +
           u" AND l.token = " + platform::IntToStr(token) + u" AND l.expires > UTC_TIMESTAMP(6)";
}

void TQueueLease::Lost(const char* why) {
    {
        // Clearing the token before throwing makes every later fence fail at once and sends the
        // next Hold to Take.
        const std::lock_guard term(FTermLock);
        FToken.reset();
    }
    throw ELeaseLost(QStringLiteral("this copy no longer prints the queue of database %1: %2")
                         .arg(Q(FConnection.Database()), QLatin1String(why))
                         .toStdString());
}

// FHeld starts empty, so the first call always logs when a log is given; after that only changes
// are logged: taking the lease, losing it (a warning), or a different holder.
void TQueueLease::Note(bool held, const QString& holder) {
    const QString database = Q(FConnection.Database());
    if (held) {
        if (FHeld != true && FLog) {
            FLog(TLogPriority::Info,
                 QStringLiteral("this copy prints the queue of database %1").arg(database));
        }
        FHolder.clear();
    } else if (FHeld == true && FLog) {
        FLog(TLogPriority::Warning,
             QStringLiteral("this copy lost the queue of database %1 to another copy of vx26 "
                            "(%2); it prints nothing more until it can take over")
                 .arg(database, CopyLabel(holder)));
    } else if ((FHeld != false || FHolder != holder) && FLog) {
        FLog(TLogPriority::Info,
             QStringLiteral("another copy of vx26 (%1) prints the queue of database %2; this copy "
                            "prints nothing until it can take over")
                 .arg(CopyLabel(holder), database));
    }
    FHeld = held;
    if (!held) {
        FHolder = holder;
    }
}

}  // namespace app
