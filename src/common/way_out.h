#pragma once

// The process's one way out. Every end of a run takes it: the usage line,
// every failure, the end of main. So does a signal's, through its
// async-signal-safe half (discardUnfinished, then _exit, in signals.cpp).
// No other part of the tool ends the process.

// Removes every unfinished movie; false when a movie is being put at its
// path or is there already. Async-signal-safe.
using DiscardUnfinished = bool (*)() noexcept;

// Once, at the start, before anything may end the process.
void setWayOut(DiscardUnfinished discard);

// What was set, or true (nothing to keep) before it was.
bool discardUnfinished() noexcept;

// Removes what is unfinished and ends the process at once with `status`:
// no destructor of a static runs while the encoder's threads may still be at
// work, and nothing depends on exit's hooks.
[[noreturn]] void leave(int status) noexcept;
