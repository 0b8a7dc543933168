#pragma once

#include <QString>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>

#include "app/delivery/state_connection.h"
#include "app/logs/error_log.h"

namespace app {

// Which copy of the service prints a database's queue: the one that holds the queue's lease, a
// row of vx26_lease with its holder, a token that grows with each new holder and its expiry, all
// on the server's clock. The holder renews it every few seconds; once it has expired another copy
// may take it, so a copy that dies or loses the server is replaced within the term. Every write
// that matters is fenced by it (Fenced): one statement that also writes the lease row, for the
// holder's token and before the expiry only, so that a copy that lost the lease changes nothing,
// and so that on a Galera cluster it conflicts with a takeover on another node and one of the two
// fails. Nothing here ends a connection: the lease belongs to no connection.
class TQueueLease {
public:
    using Clock = std::chrono::steady_clock;
    // How long a taking or renewal holds, how often the holder renews, and how much of the term
    // must be left, on this copy's own clock from the moment the renewal was sent, for a document
    // to go out.
    static constexpr std::chrono::seconds Term{10};
    static constexpr std::chrono::seconds RenewEvery{3};
    static constexpr std::chrono::seconds Margin{3};

    // copy names this process among all copies (CopyName). Logs which copy prints as that
    // changes.
    TQueueLease(TStateConnection& connection, QString copy,
                std::function<void(TLogPriority, const QString&)> log,
                std::function<Clock::time_point()> now = Clock::now);

    // Renews the lease when this copy holds it, else takes it when it has expired; whether this
    // copy holds it now. A lease lost is said so in the log.
    bool Hold();
    // Renews the lease when this copy holds it and the last renewal, or the last try of one, is
    // RenewEvery old; a lease lost is said so at the next Hold, other errors are raised.
    void KeepAlive();
    // Gives the lease up, so that a standby need not wait for it to expire.
    void Release();
    // Whether this copy holds the lease with at least Margin of its term left.
    bool Valid() const;
    // Raises ELeaseLost unless this copy holds the lease by the token given with at least Margin
    // of its term left. Safe to call from any thread.
    void Check(std::int64_t token) const;
    // The token this copy holds the lease by; nullopt while it does not hold it. Safe to call
    // from any thread.
    std::optional<std::int64_t> Token() const;
    // The copy that holds the lease while another one does, by its name (CopyLabel shows it).
    const QString& Holder() const noexcept { return FHolder; }

    // UPDATE vx26_lease AS l JOIN-ED (e.g. "LEFT JOIN vx26_delivery AS d ON ...") SET the
    // lease's renewal and the assignments given, for this copy's token before the expiry; the
    // rows it found besides the lease's. again: the statement is idempotent and may be sent once
    // more on a new connection. Raises ELeaseLost when this copy does not hold the lease.
    int Fenced(const TSqlText& joined, const TSqlText& assignments, bool again = false);
    // INSERT IGNORE INTO INTO_TABLE (e.g. "t (a, b)") SELECT VALUES (e.g. "'x', 1") from the lease
    // row, for this copy's token before the expiry only: nothing is inserted once another copy
    // holds the lease. The rows inserted: 0 when they were there already. Raises ELeaseLost when
    // this copy does not hold the lease.
    int InsertHeld(const TSqlText& intoTable, const TSqlText& values);

    // The lease row's name: the queue the service prints.
    static constexpr const char16_t* Queue = u"print";

private:
    // Renews the lease held with the token; false when it is lost.
    bool Renew();
    // Takes the lease when it has expired; false when another copy holds it.
    bool Take();
    // The holder named in the row now (the row made when missing); this copy's own name, with its
    // token taken in, when a taking of this copy's went through but its answer was lost.
    QString CurrentHolder();
    void Note(bool held, const QString& holder);
    [[noreturn]] void Lost(const char* why);
    // " WHERE l.queue = ... AND l.expires > ...": the lease row while this copy holds it.
    TSqlText HeldCondition(std::int64_t token) const;
    // Records a renewal of the term sent at that moment.
    void Renewed(Clock::time_point sent);

    TStateConnection& FConnection;
    QString FCopy;
    TSqlText FQuotedCopy;
    std::function<void(TLogPriority, const QString&)> FLog;
    std::function<Clock::time_point()> FNow;
    // Guards the token and the term, which the senders' fences read from their threads.
    mutable std::mutex FTermLock;
    std::optional<std::int64_t> FToken;
    // When the term of the last renewal ends on this copy's clock, and when it was sent.
    Clock::time_point FExpiry{};
    Clock::time_point FRenewed{};
    // The last renewal KeepAlive tried, which may have failed.
    Clock::time_point FTried{};
    // What was last logged: this copy printing, or the copy that does.
    std::optional<bool> FHeld;
    QString FHolder;
};

// This process among the copies of the service: "HOST/PID/RANDOM".
QString CopyName();
// A copy's name as the log and the panel give it: "HOST, pid PID".
QString CopyLabel(const QString& copy);

}  // namespace app
