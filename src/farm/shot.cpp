/*
 * Reads a shot's settings from its text file and works out the ranges and file names that follow
 * from them. Reading stops at the first bad line; once all lines are in, it checks that nothing
 * needed is absent and that the ranges are not too many. The functions after it rely on those
 * checks, above all on a chunk of at least 1.
 */
#include "farm/shot.h"

#include <cerrno>
#include <fstream>
#include <limits>
#include <system_error>

#include "common/decimal.h"

namespace farm {

namespace {

// More than a scheduler takes in one array, by far.
constexpr std::int64_t kMostRanges = 100000;

// A number of the shot's, as the command lines take one: at least 1.
bool readNumber(const std::string& text, int bits, std::int64_t* to) {
  // `to` is left as it was when the text is refused.
  const auto value = parseSignedDecimal(text, bits);
  if (!value || *value < 1) return false;
  *to = *value;
  return true;
}

// Where its files are named after it, the name is a name of one file.
bool isPlainName(const std::string& name) {
  // The name is joined to the shot's folder, and a slash in it would lead to another one.
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
         name.find('\0') == std::string::npos;
}

// 0 can stand for "not set" because readNumber refuses it. The first one absent is named; sbatch
// may be left out.
std::string missingSetting(const Shot& shot) {
  if (shot.name.empty()) return "name";
  if (shot.frames == 0) return "frames";
  if (shot.chunk == 0) return "chunk";
  if (shot.width == 0) return "width";
  if (shot.height == 0) return "height";
  if (shot.fps == 0) return "fps";
  if (shot.render.empty()) return "render";
  return "";
}

}  // namespace

std::string readShot(const std::filesystem::path& path, Shot* shot) {
  std::ifstream in(path);
  // A file that does not open leaves `*shot` untouched; later failures leave it partly filled.
  if (!in) return path.string() + ": " + std::generic_category().message(errno);
  *shot = Shot{};
  shot->file = path;
  std::error_code error;
  // Made absolute first, since a bare file name has no parent path.
  shot->folder = std::filesystem::absolute(path, error).parent_path();
  if (error) return path.string() + ": " + error.message();
  std::string line;
  // Comments and empty lines are counted too, so that the number matches an editor's.
  for (int number = 1; std::getline(in, line); ++number) {
    const std::string at = path.string() + ", line " + std::to_string(number) + ": ";
    if (line.empty() || line[0] == '#') continue;
    // The first = divides the line: "sbatch=--time=30" gives the value "--time=30".
    const std::size_t equals = line.find('=');
    if (equals == std::string::npos) return at + "not a setting (key=value)";
    const std::string key = line.substr(0, equals), value = line.substr(equals + 1);
    bool good = true;
    if (key == "name") {
      good = isPlainName(value);
      shot->name = value;
    } else if (key == "frames") {
      good = readNumber(value, 64, &shot->frames);
    } else if (key == "chunk") {
      good = readNumber(value, 64, &shot->chunk);
    } else if (key == "width") {
      good = readNumber(value, 64, &shot->width);
    } else if (key == "height") {
      good = readNumber(value, 64, &shot->height);
    } else if (key == "fps") {
      good = readNumber(value, 32, &shot->fps);
    } else if (key == "render") {
      good = !value.empty();
      shot->render = value;
    } else if (key == "sbatch") {
      good = !value.empty();
      // sbatch lines add up, while another key given twice keeps its last value.
      shot->sbatch.push_back(value);
    } else {
      return at + "no such setting: " + key;
    }
    if (!good) return at + key + " cannot be " + (value.empty() ? "empty" : value);
  }
  // getline stops alike at the file's end and at a read error; without this a file cut short by an
  // error could pass as whole.
  if (in.bad()) return path.string() + ": " + std::generic_category().message(errno);
  if (const std::string missing = missingSetting(*shot); !missing.empty()) {
    return path.string() + ": it sets no " + missing;
  }
  // Division rounded up, without a sum that could overflow: 10 frames in chunks of 4 are 9 / 4 + 1
  // = 3 ranges.
  if ((shot->frames - 1) / shot->chunk + 1 > kMostRanges) {
    return path.string() + ": its " + std::to_string(shot->frames) + " frames in chunks of " +
           std::to_string(shot->chunk) + " are more than " + std::to_string(kMostRanges) + " ranges";
  }
  return "";
}

// 10 frames in chunks of 4 give task 0 from 0 with 4, task 1 from 4 with 4, task 2 from 8 with 2.
// A chunk of 0 would never end the loop.
std::vector<Range> rangesOf(const Shot& shot) {
  std::vector<Range> ranges;
  for (std::int64_t first = 0; first < shot.frames; first += shot.chunk) {
    ranges.push_back({static_cast<int>(ranges.size()), first, std::min(shot.chunk, shot.frames - first)});
  }
  return ranges;
}

// The last frame is included: 4 frames from 4 are "4-7".
std::string framesOf(const Range& range) {
  return std::to_string(range.first) + "-" + std::to_string(range.first + range.count - 1);
}

std::filesystem::path movieOf(const Shot& shot) { return shot.folder / (shot.name + ".mov"); }

// The task number keeps chunks apart from each other and from the movie: "a-2.mov" beside "a.mov".
std::filesystem::path chunkOf(const Shot& shot, int task) {
  return shot.folder / (shot.name + "-" + std::to_string(task) + ".mov");
}

}  // namespace farm
