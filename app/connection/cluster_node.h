#pragma once

#include <QString>
#include <optional>

#include "data_access/components/uni.h"

namespace app {

// Whether the server the connection reaches is a node of a Galera cluster (wsrep_on); a server of
// no cluster is not, nor is one that does not know the variable.
bool IsClusterNode(data_access::TUniConnection& connection, int commandTimeout);

// Why the server the connection reaches cannot serve the programs: a Galera node that is not
// ready or not synced with its cluster ("a Galera node that is Donor/Desynced, not Synced"), whose
// data may be behind or refused; nothing for a node that can, and for a server of no cluster.
// Each statement is bounded by commandTimeout seconds (0: none).
std::optional<QString> WhyNotServing(data_access::TUniConnection& connection, int commandTimeout);

}  // namespace app
