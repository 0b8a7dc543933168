#include "bench/counted_run.h"

namespace bench {

// In a file of its own: the release build has no link-time optimisation, so no caller can
// inline it away and the counter always finds it.
void CountedRun(const std::function<void()>& work) {
    work();
}

}  // namespace bench
