/*
 * Wraps gettid; in the main thread the result equals getpid.
 */
#include "platform/ThreadId.h"

#include <unistd.h>

namespace platform {

pid_t ThreadId() {
    return gettid();
}

}  // namespace platform
