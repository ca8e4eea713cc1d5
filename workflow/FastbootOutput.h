#pragma once

#include <string>

// What the fastboot queries printed, judged apart from running them.

// Judges a finished "devices" run: exit code 0 and "fastboot" in what it
// printed (at most its first 256 bytes).
bool JudgeFastbootDevices(int exitCode, const std::string& output);

struct MachtypeJudgement {
    bool ok;   // false: the type is left untouched
    int type;  // PhoneType when ok
};

// Judges a finished "getvar machtype" run from its exit code and what it
// wrote to standard error ("" when nothing was waiting): another exit code
// gives {true, 0}; exit code 0 with nothing gives {false}; otherwise the text
// must begin with "machtype: ", and the value up to the first CR or LF gives
// 2 for `korvoMachtype`, else 1 for `pembaMachtype`, else 0.
MachtypeJudgement JudgeFastbootMachtype(int exitCode, const std::string& errorOutput,
                                        const std::string& korvoMachtype,
                                        const std::string& pembaMachtype);
