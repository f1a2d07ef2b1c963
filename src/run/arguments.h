#pragma once

#include "common/run_state.h"

// Sets width, height and fps from args, or ends the run with the usage line.
void parseArguments(RunState& state);
