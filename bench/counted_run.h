#pragma once

#include <functional>

namespace bench {

// Runs work and nothing else, out of line, so that an instruction counter can be switched on
// for exactly this call: valgrind --tool=callgrind --collect-atstart=no
// --toggle-collect='bench::CountedRun*' counts the work and none of the setup around it.
void CountedRun(const std::function<void()>& work);

}  // namespace bench
