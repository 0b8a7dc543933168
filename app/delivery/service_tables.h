#pragma once

#include "app/delivery/state_connection.h"

namespace app {

// Makes the service's own tables (vx26_delivery and vx26_lease) where they are missing, and the
// lease's row. Raises EDeliveryRecord naming the SQL file to run when they are missing and the
// account may not make them.
void MakeServiceTables(TStateConnection& connection);

}  // namespace app
