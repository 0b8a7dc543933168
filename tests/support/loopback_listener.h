#pragma once

namespace test_support {

// A socket listening on 127.0.0.1 at a free port, which it stores in port; raises
// std::runtime_error naming who asked when there is none.
int ListenOnLoopback(const char* who, int backlog, int& port);

}  // namespace test_support
