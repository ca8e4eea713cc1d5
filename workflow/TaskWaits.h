#pragma once

class IFlashListener;

// The waits of an upgrade run. Each ends at the stop of the calling task
// thread (and at the task layer's stop), so a close or the program's end
// never waits out a pause, a prompt or a bounded wait of the run.

// What a prompt does to the write gate's section while it waits.
enum class PromptSection {
    kLeft,  // the user may give up: a close is accepted until the continue
    kKept,  // the phone is half written: a close stays refused
};

// Asks the user through `listener` (none: no one is asked) and waits for the
// continue, or on a task thread for its stop. False when the task was
// stopped: the caller then ends its step without touching the phone.
bool PromptUser(IFlashListener* listener, int promptCode, PromptSection section);

// Whether the task layer or the calling task thread was asked to stop.
bool TaskStopRequested();

// Sleeps `ms`; on a task thread its stop ends the sleep early. False when the
// task was stopped.
bool TaskPause(int ms);
