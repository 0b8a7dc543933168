#pragma once

#include <QString>
#include <vector>

#include "app/delivery/state_connection.h"

namespace app {

// The statements of db/service-tables.sql, which make the service's own tables.
std::vector<QString> ServiceTableStatements();

// Makes the service's own tables (vx26_delivery and vx26_lease) where they are missing, and the
// lease's row. Raises EDeliveryRecord naming the SQL file to run when they are missing and the
// account may not make them.
void MakeServiceTables(TStateConnection& connection);

}  // namespace app
