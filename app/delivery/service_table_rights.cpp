#include "app/delivery/service_table_rights.h"

#include <QStringList>
#include <algorithm>
#include <iterator>

#include "app/settings/qt_text.h"
#include "data_access/provider/da_error.h"

namespace app {

namespace {

// What the server answers a statement the account has no privilege for: on a table, or on one of
// its columns.
constexpr int TableAccessDenied = 1142;
constexpr int ColumnAccessDenied = 1143;
constexpr int NoSuchTable = 1146;

// Each service table with a column of its key, which the probes of writes name.
constexpr std::pair<const char16_t*, const char16_t*> ServiceTables[] = {
    {u"vx26_delivery", u"job"},
    {u"vx26_lease", u"queue"},
    {u"vx26_spool", u"job"},
    {u"vx26_spool_job", u"job"},
};

struct TProbe {
    QString Table;
    QString Privilege;
    platform::String Sql;
};

// A statement for each privilege that names it and touches no row: WHERE FALSE and LIMIT 0 are
// judged only after the privileges, and no value is read that would need SELECT besides. The
// insert names one column: IGNORE keeps strict mode from asking for the others at once.
std::vector<TProbe> Probes() {
    std::vector<TProbe> probes;
    for (const auto& [name, column] : ServiceTables) {
        const platform::String table(name);
        const platform::String key(column);
        const QString shown = Q(table);
        probes.push_back(
            {shown, QStringLiteral("SELECT"), u"SELECT * FROM " + table + u" LIMIT 0"});
        probes.push_back(
            {shown, QStringLiteral("INSERT"),
             u"INSERT IGNORE INTO " + table + u" (" + key + u") SELECT '' FROM DUAL WHERE FALSE"});
        probes.push_back({shown, QStringLiteral("UPDATE"),
                          u"UPDATE " + table + u" SET " + key + u" = '' WHERE FALSE"});
        probes.push_back(
            {shown, QStringLiteral("DELETE"), u"DELETE FROM " + table + u" WHERE FALSE"});
    }
    // The mark of a job printed: an UPDATE of print's status, fenced by the lease.
    probes.push_back({QStringLiteral("print"), QStringLiteral("UPDATE (status)"),
                      u"UPDATE `print` SET status = 'yes' WHERE FALSE"});
    return probes;
}

// The rights' values of one member by those of another, each in the order it first comes.
std::vector<std::pair<QString, QStringList>> Grouped(const std::vector<TMissingRight>& rights,
                                                     QString TMissingRight::*by,
                                                     QString TMissingRight::*value) {
    std::vector<std::pair<QString, QStringList>> groups;
    for (const TMissingRight& right : rights) {
        auto group = std::find_if(groups.begin(), groups.end(),
                                  [&](const auto& entry) { return entry.first == right.*by; });
        if (group == groups.end()) {
            groups.push_back({right.*by, {}});
            group = std::prev(groups.end());
        }
        group->second << right.*value;
    }
    return groups;
}

// The name as a quoted identifier.
QString Identifier(const QString& name) {
    QString quoted = name;
    quoted.replace(QLatin1Char('`'), QStringLiteral("``"));
    return QLatin1Char('`') + quoted + QLatin1Char('`');
}

}  // namespace

std::vector<TMissingRight> MissingRights(TStateConnection& connection) {
    std::vector<TMissingRight> missing;
    for (const TProbe& probe : Probes()) {
        try {
            connection.Execute(probe.Sql, true);
        } catch (const data_access::EDAError& error) {
            const int code = error.ErrorCode();
            if (code == TableAccessDenied || code == ColumnAccessDenied) {
                missing.push_back({probe.Table, probe.Privilege});
            } else if (code != NoSuchTable) {
                throw;
            }
        }
    }
    return missing;
}

QString MissingRightsText(const std::vector<TMissingRight>& missing) {
    QStringList parts;
    for (const auto& [privilege, tables] :
         Grouped(missing, &TMissingRight::Privilege, &TMissingRight::Table)) {
        parts << privilege + QStringLiteral(" on ") + tables.join(QStringLiteral(", "));
    }
    return parts.join(QStringLiteral("; "));
}

QString AccountName(TStateConnection& connection) {
    const auto rows = connection.Rows(u"SELECT CURRENT_USER()");
    const QString user = rows.size() == 1 && rows[0].size() == 1 ? rows[0][0] : QString();
    const qsizetype at = user.lastIndexOf(QLatin1Char('@'));
    return Q(connection.Text(
        SqlQuoted(user.left(at).toStdU16String()) + u"@" +
        SqlQuoted(at < 0 ? platform::String() : user.mid(at + 1).toStdU16String())));
}

QString GrantStatements(const QString& account, const QString& database,
                        const std::vector<TMissingRight>& missing) {
    QStringList statements;
    for (const auto& [table, privileges] :
         Grouped(missing, &TMissingRight::Table, &TMissingRight::Privilege)) {
        statements << QStringLiteral("GRANT %1 ON %2.%3 TO %4;")
                          .arg(privileges.join(QStringLiteral(", ")), Identifier(database),
                               Identifier(table), account);
    }
    return statements.join(QLatin1Char(' '));
}

}  // namespace app
