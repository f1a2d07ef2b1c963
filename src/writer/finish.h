#pragma once

#include "common/run_state.h"

// Finishes the movie and reports: "ok N" on standard output, or the failure.
void finishMovie(RunState& state);
