#pragma once

#include "runstate/ContinueEvent.h"
#include "runstate/RunRecord.h"

// The state of the program's runs, alive for the whole process. The
// controller wraps the first three in its accessors.

// The one run record, task parameters and phone type.
ErrorInfo& RunErrorInfo();
TaskParams& RunTaskParams();
int GetPhoneType();
void SetPhoneType(int phoneType);

// The process's one continue event, created on first use: the flash resets
// and waits on it, the flash screen sets it.
ContinueEvent& RunContinueEvent();

// For tests: everything above back to its state at program start.
void ResetRunState();
