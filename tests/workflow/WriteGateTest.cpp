#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "workflow/WriteGate.h"

namespace {

// Each row plays one interleaving of the task and the user on one gate and
// names the outcome: the close accepted (and the task kept out) or refused.
struct GateRow {
    const char* name;
    std::vector<std::string> steps;  // "enter", "prompt", "emergency", "continue", "close", "end"
    bool closeAccepted;              // the row's "close"
    bool taskWrites;                 // the row's last "enter" or "continue" let the task on
    std::vector<bool> watched;       // what the watcher was told, in order
};

TEST(WriteGateTest, ACloseIsRefusedOrFinal) {
    const GateRow rows[] = {
        {"close before the step's first write", {"close", "enter"}, true, false, {false}},
        {"close after the step's first write", {"enter", "close"}, false, true, {false}},
        {"close at a prompt that lets the user give up",
         {"enter", "prompt", "close", "continue"},
         true,
         false,
         {false, true, false}},
        {"continue before the close",
         {"enter", "prompt", "continue", "close"},
         false,
         true,
         {false, true, false}},
        {"close at the emergency prompt",
         {"enter", "emergency", "close", "continue"},
         false,
         true,
         {false}},
        {"close at a prompt before any write",
         {"prompt", "continue", "close", "enter"},
         true,
         false,
         {false}},
        {"close after the run ended",
         {"enter", "end", "close", "enter"},
         true,
         false,
         {false, true, false}},
    };
    for (const GateRow& row : rows) {
        SCOPED_TRACE(row.name);
        WriteGate gate;
        std::vector<bool> watched;
        gate.SetWatcher([&](bool allowed) { watched.push_back(allowed); });
        bool accepted = false;
        bool writes = false;
        for (const std::string& step : row.steps) {
            if (step == "enter") {
                writes = gate.Enter();
            } else if (step == "prompt" || step == "emergency") {
                gate.OpenPrompt(step == "prompt");
            } else if (step == "continue") {
                writes = gate.Continue();
            } else if (step == "close") {
                accepted = gate.AcceptClose();
            } else if (step == "end") {
                gate.Leave();
            }
        }
        EXPECT_EQ(accepted, row.closeAccepted);
        EXPECT_EQ(writes, row.taskWrites);
        EXPECT_EQ(gate.IsShut(), row.closeAccepted);
        EXPECT_EQ(watched, row.watched);
    }
}

TEST(WriteGateTest, ShutByTheEndKeepsEveryLaterStepOut) {
    WriteGate gate;
    gate.Shut();
    EXPECT_FALSE(gate.Enter());
    EXPECT_FALSE(gate.Continue());
    EXPECT_FALSE(gate.CloseAllowed());
    EXPECT_TRUE(gate.AcceptClose());
    gate.Reset();
    EXPECT_TRUE(gate.Enter());
}

}  // namespace
