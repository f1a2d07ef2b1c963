#pragma once

// What the run does with signals, set up once at the start:
// - SIGPIPE and SIGXFSZ are ignored, so that a write to a pipe without a
//   reader or past a file-size limit fails with its error instead of ending
//   the process.
// - The first SIGINT, SIGTERM or SIGHUP that arrives while the input is read
//   ends the input, not the run. One that arrives after the end of the input
//   changes nothing. A second one takes the way out's signal-safe half
//   (way_out.h) and ends the process at once with 128 + its number, unless
//   the movie is (being) put at its path: then the run goes on to report.
//   Whatever of the three arrives within a tenth of a second of the first
//   belongs to it, whoever sends it: a supervisor's copy to the process's
//   group, a closing terminal's second hangup, a service manager's HUP after
//   its TERM. A second one is one that comes later.
// - Every other signal whose default is to end the process removes what is
//   unfinished and then ends the process by that same signal; a CPU
//   limit whose soft value is its hard one gets a SIGXCPU shortly before.
// A signal that was ignored at start, or that already had a handler (a
// sanitizer's), is left as it was; one blocked at start is let through once
// it has its handler.
void setUpSignals();

// The end of the input: a signal from now on cuts no frame short.
void noteEndOfInput();

// The first of the interrupting signals if it cut the input short, or 0.
int interruptingSignal();

// Becomes readable when that signal arrives, to be waited on beside the
// input; -1 when there is none.
int interruptDescriptor();
