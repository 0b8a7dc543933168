#pragma once

#include "app/delivery/state_connection.h"

namespace app {

// Makes the service's own tables (vx26_delivery, vx26_lease, vx26_spool and vx26_spool_job) where
// they are missing, checks that the account may do with them all the service does, and makes the
// lease's row. Raises EDeliveryRecord naming the SQL file to run and the tables missing when the
// account may not make them, or what the account lacks and the GRANT statements that give it.
void MakeServiceTables(TStateConnection& connection);

}  // namespace app
