#pragma once

#include <cstdint>
#include <string>

#include "farm/shot.h"

namespace farm {

// What stands on disk for one range of a shot.
struct RangeState {
  Range range;
  // Empty where its chunk is whole, every frame of its range and of the
  // shot's settings; else why the range is to be rendered again.
  std::string notWhole;
  // Frames that runs cut short left for its next run: kept, and in a run's
  // file or movie that the next run takes.
  std::int64_t kept = 0;
  // A live run of tabrisk holds one of its files.
  bool live = false;
};

// Its chunk is read as a count of frames, each frame's start checked
// against the shot's size and the movie's rate (see salvage::RunFile): the
// join proves every frame before it takes one.
RangeState stateOf(const Shot& shot, const Range& range);

// "320x180 at 24 a second".
std::string settingsText(std::int64_t width, std::int64_t height, std::int64_t fps);

}  // namespace farm
