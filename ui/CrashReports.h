#pragma once

// Installs the crash handler with the program's report steps (the crash as
// the run's error, the final event and tracking reports through the
// controller, the log line) and its prepared crash upload. `alarmSeconds`
// bounds the reports.
bool InstallCrashReports(unsigned alarmSeconds);
