#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "media/base/error.h"
#include "salvage/frame_rate.h"

namespace salvage {

// Every whole frame of `files`, in their order, into a movie at `path` with
// the track and the atoms of tabrisk's own, frame n at n / `rate`, through
// the same hidden file and rename as tabrisk's: of a whole number of frames
// a second, byte for byte the movie one run of them all would have made.
// Each file must be a dead run's or a movie of tabrisk's, made at the rate's
// whole number where it says one, and of one track. Sets *frames; an error
// says which file or step failed. No frame, no movie: what stands at the
// path stays. The first interrupting signal ends it as it ends tabrisk's
// input: the movie holds what was written.
media::ErrorRef salvageInto(const std::string& path, FrameRate rate, const std::vector<std::string>& files,
                            std::int64_t* frames);

// For each dead run's file in `folder` (named as runs name them, held by no
// live run), by path: its whole frames, its size in bytes and its path,
// tab-separated, a line each. One that cannot be read, or holds nothing of
// ours, is left out of the lines and said in `refusals`, each naming it:
// one file cannot keep the others from the list.
media::ErrorRef deadRunsIn(const std::string& folder, std::string* lines, std::vector<media::ErrorRef>* refusals);

}  // namespace salvage
