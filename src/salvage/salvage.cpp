/*
 * Joins the frames of several files into one movie, and lists the dead runs' files of a folder.
 * Joining takes two passes: every file is opened and checked before the movie is created, so a
 * refusal there leaves the output path alone. The second pass reads each frame again and writes it
 * under one running count, which sets its time. Listing goes on past a bad file, where joining
 * stops at it.
 */
#include "salvage/salvage.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <system_error>

#include "common/messages.h"
#include "common/signals.h"
#include "media/container/movie_file.h"
#include "media/output/run_file_name.h"
#include "salvage/run_file.h"

namespace salvage {

namespace {

constexpr const char* kReading = "reading what to salvage";

media::ErrorRef refused(const std::string& file, const std::string& why) {
  return media::makeError(EINVAL, kReading, file + ": " + why);
}

// Why `file` cannot give its frames to a movie at `rate` of `track`, if it
// cannot; the first file that has frames sets the track.
media::ErrorRef refusalOf(const RunFile& file, const std::string& path, FrameRate rate,
                          const media::VideoFormat* track) {
  // Comes before the other checks: a file that failed may show no rate and no frames, and would
  // pass them as an empty one.
  if (!file.failure().empty()) return refused(path, file.failure());
  if (file.live()) return refused(path, "a run that is still alive is writing it");
  if (file.rate() != 0 && file.rate() != rate.wholeRate()) {
    return refused(path, "its frames are at " + std::to_string(file.rate()) + " a second, not " +
                             std::to_string(rate.wholeRate()));
  }
  if (track && file.frames() > 0 &&
      (file.format().width != track->width || file.format().height != track->height)) {
    return refused(path, "its frames are " + std::to_string(file.format().width) + "x" +
                             std::to_string(file.format().height) + ", not " + std::to_string(track->width) + "x" +
                             std::to_string(track->height));
  }
  return nullptr;
}

}  // namespace

media::ErrorRef salvageInto(const std::string& path, FrameRate rate, const std::vector<std::string>& files,
                            std::int64_t* frames) {
  *frames = 0;
  // Held by pointer because `track` points into one of them: the vector moves its elements as it
  // grows, but the files stay put.
  std::vector<std::unique_ptr<RunFile>> opened;
  const media::VideoFormat* track = nullptr;
  for (const std::string& file : files) {
    opened.push_back(std::make_unique<RunFile>(file));
    if (auto e = refusalOf(*opened.back(), file, rate, track)) return e;
    if (!track && opened.back()->frames() > 0) track = &opened.back()->format();
  }
  if (!track) return nullptr;
  media::MovieFile movie;
  // The hidden file's name says a whole number of frames a second alone.
  if (auto e = movie.create(path, *track, rate.frameDuration == 1 ? rate.timescale : 0)) return e;
  if (auto e = movie.writeHeader(rate.timescale, rate.frameDuration)) return e;
  for (std::size_t f = 0; f < opened.size() && interruptingSignal() == 0; ++f) {
    for (std::size_t n = 0; n < opened[f]->frames() && interruptingSignal() == 0; ++n) {
      std::uint64_t checksum = 0;
      std::string why;
      const std::vector<std::uint8_t> bytes = opened[f]->frame(n, &checksum, &why);
      if (bytes.empty()) return refused(files[f], why);
      // The count runs on across files: at a frame duration of 1001, the file after one of 2
      // frames starts at 2 * 1001 = 2002.
      if (auto e = movie.writePacket(bytes.data(), bytes.size(), *frames * rate.frameDuration, checksum)) return e;
      ++*frames;
    }
  }
  noteEndOfInput();
  return movie.finish();
}

media::ErrorRef deadRunsIn(const std::string& folder, std::string* lines, std::vector<media::ErrorRef>* refusals) {
  std::error_code error;
  std::vector<std::filesystem::path> named;
  for (std::filesystem::directory_iterator entry(folder, error), end; !error && entry != end; entry.increment(error)) {
    if (media::parseRunFileName(entry->path().filename().string())) named.push_back(entry->path());
  }
  // The loop ends alike at the last entry and at an error; this tells a list cut short from a
  // whole one.
  if (error) return media::systemError(error.value(), "listing the folder's run files");
  std::sort(named.begin(), named.end());
  for (const std::filesystem::path& path : named) {
    // The link itself is looked at, not its target, so a link is passed over, as is a file gone
    // since the listing.
    if (!std::filesystem::is_regular_file(std::filesystem::symlink_status(path, error))) continue;
    const RunFile file(path.string());
    // Asked before the failure, unlike in refusalOf: a live run's file is no refusal here,
    // whatever could not be read of it.
    if (file.live()) continue;
    if (!file.failure().empty()) {
      refusals->push_back(refused(path.string(), file.failure()));
      continue;
    }
    *lines += std::to_string(file.frames()) + "\t" + std::to_string(file.bytes()) + "\t" +
              escapedForLine(path.string()) + "\n";
  }
  return nullptr;
}

}  // namespace salvage
