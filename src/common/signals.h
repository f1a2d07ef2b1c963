#pragma once

// SIGPIPE and SIGXFSZ are ignored, so that a write to a pipe without a reader
// or past a file-size limit fails with its error instead of ending the process.
// The first SIGINT, SIGTERM or SIGHUP ends the input, not the run; a second
// one calls `discardUnfinished` and ends the process at once with 128 + its
// number. A signal that was ignored at start stays ignored.
void setUpSignals(void (*discardUnfinished)() noexcept);

// The first of those signals that arrived, or 0.
int interruptingSignal();

// Becomes readable when that signal arrives, to be waited on beside the
// input; -1 when there is none.
int interruptDescriptor();
