/*
 * Judges from the files on disk how far one range of a shot has come. The chunk is checked for
 * being whole, then the files around it are asked for a live run and for frames the next run need
 * not render. Nothing is written, so the answer holds for the moment of asking.
 */
#include "farm/range_state.h"

#include "farm/chunk_files.h"
#include "salvage/run_file.h"

namespace farm {

namespace fs = std::filesystem;

namespace {

// A file that is missing or cannot be read counts as 0 frames.
std::int64_t framesIn(const fs::path& file) {
  const salvage::RunFile read(file.string(), salvage::RunFile::Reading::Counting);
  return read.failure().empty() ? static_cast<std::int64_t>(read.frames()) : 0;
}

std::string whyNotWhole(const Shot& shot, const Range& range) {
  const fs::path chunk = chunkOf(shot, range.task);
  std::error_code error;
  // The link itself is looked at, so a dangling one is not "missing" but fails in the read below.
  if (!fs::exists(fs::symlink_status(chunk, error))) return "its chunk is missing";
  const salvage::RunFile read(chunk.string(), salvage::RunFile::Reading::Counting);
  if (!read.failure().empty()) return "its chunk is no movie of tabrisk's: " + read.failure();
  // A movie of no frames skips the settings and is reported by its count instead.
  if (read.frames() > 0 &&
      (read.format().width != shot.width || read.format().height != shot.height || read.rate() != shot.fps)) {
    return "its chunk is " + settingsText(read.format().width, read.format().height, read.rate()) + ", not " +
           settingsText(shot.width, shot.height, shot.fps);
  }
  if (static_cast<std::int64_t>(read.frames()) != range.count) {
    return "its chunk holds " + std::to_string(read.frames()) + " of its " + std::to_string(range.count) + " frames";
  }
  return "";
}

}  // namespace

std::string settingsText(std::int64_t width, std::int64_t height, std::int64_t fps) {
  return std::to_string(width) + "x" + std::to_string(height) + " at " + std::to_string(fps) + " a second";
}

RangeState stateOf(const Shot& shot, const Range& range) {
  RangeState state;
  state.range = range;
  state.notWhole = whyNotWhole(shot, range);
  const ChunkFiles files(chunkOf(shot, range.task));
  for (const fs::path& file : files.all()) state.live = state.live || heldByALiveRun(file);
  // The furthest kept file counts, not their sum; this must come before the staged name, which is
  // made from it.
  for (const ChunkFiles::Kept& kept : files.keptFiles()) state.kept = std::max(state.kept, kept.frames);
  // What the next run takes after them: the movie of a run from there, or
  // what a killed one left in tabrisk's file.
  const fs::path staged = files.staged(range.first + state.kept);
  // These files all begin at the same frame, so the longest is taken. With 30 kept of a range of
  // 50 from 100, they begin at 130; 25 frames there make 55, cut to 50.
  std::int64_t after = framesIn(staged);
  for (const fs::path& file : files.runFilesOf(staged)) after = std::max(after, framesIn(file));
  state.kept = std::min(range.count, state.kept + after);
  return state;
}

}  // namespace farm
