/*
 * Turns the three numeric arguments into the frame size and rate. printUsage exits, so RunState
 * changes only once all the checks have passed.
 */
#include "run/arguments.h"

#include "common/decimal.h"
#include "common/messages.h"

void parseArguments(RunState& state) {
  if (state.args.size() != 5) printUsage();
  // Entry 1, the output path, is not examined here.
  const auto width = parseSignedDecimal(state.args[2], 64);
  const auto height = parseSignedDecimal(state.args[3], 64);
  const auto fps = parseSignedDecimal(state.args[4], 32);
  if (!width || !height || !fps) printUsage();
  if (*width < 1 || *height < 1 || *fps < 1) printUsage();
  state.width = *width;
  state.height = *height;
  state.fps = static_cast<std::int32_t>(*fps);
}
