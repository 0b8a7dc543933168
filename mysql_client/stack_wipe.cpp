#include "mysql_client/stack_wipe.h"

#include <sodium.h>

namespace mysql_client {

void WipeStackBelow() noexcept {
    sodium_stackzero(LoginStackDepth);
}

}  // namespace mysql_client
