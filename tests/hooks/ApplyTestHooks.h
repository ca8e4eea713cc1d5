#pragma once

// Test builds only: reads the file named by QUILLET_TEST_CONFIG (settings,
// timing entries, the USB event source) before any thread starts; does
// nothing when the variable is unset.
void ApplyTestHooks();
