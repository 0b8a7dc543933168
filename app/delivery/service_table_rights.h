#pragma once

#include <QString>
#include <vector>

#include "app/delivery/state_connection.h"

namespace app {

// A privilege the service's account lacks on a table: on one of the service's own tables, or the
// UPDATE of print's status that marks a job printed.
struct TMissingRight {
    QString Table;
    // As a GRANT names it: "INSERT", "UPDATE (status)".
    QString Privilege;
};

// What the service's account may not do with its own tables (SELECT, INSERT, UPDATE and DELETE on
// each) and with the restaurant's print table (the mark). Each privilege is asked with a
// statement that touches no row, which the server refuses before it looks at rows when the
// privilege is missing: what the account may do however it came by it (its own grants, a
// database's or a role's, a host pattern's), as its statements would find it. A table that is not
// there counts as allowed here: that it is missing is told otherwise.
std::vector<TMissingRight> MissingRights(TStateConnection& connection);

// "INSERT on vx26_delivery, vx26_lease; UPDATE (status) on print": what is missing, for a message.
QString MissingRightsText(const std::vector<TMissingRight>& missing);

// The account the server took the connection's login for, as GRANT names it: 'USER'@'HOST' (the
// host may be a pattern, such as '10.0.0.%').
QString AccountName(TStateConnection& connection);

// The GRANT statements, one a table, that give the account what it lacks in the database, each
// ending with ";", as MariaDB and MySQL take them (neither has a wildcard for tables).
QString GrantStatements(const QString& account, const QString& database,
                        const std::vector<TMissingRight>& missing);

}  // namespace app
