#pragma once

#include <sys/types.h>

namespace platform {

// The calling thread's kernel id (the id ps and /proc show, and the crash
// dump prints).
pid_t ThreadId();

}  // namespace platform
