#include "tests/hooks/ApplyTestHooks.h"

void ApplyTestHooks() {}
