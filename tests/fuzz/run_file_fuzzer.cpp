// What the salvage reads of a run's file and its checksums, from bytes of
// any kind: it never reads or allocates past the file, and every frame it
// takes is one of the format's syntax, read again whole and unchanged. The
// first two bytes say how many of the rest are the checksums (none: the file
// of an older tabrisk).

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "media/base/checksum.h"
#include "media/prores/frame_syntax.h"
#include "salvage/run_file.h"

namespace {

// A folder of this process's own, for as long as it runs.
const std::string& folder() {
  static const std::string made = [] {
    std::string path = (std::filesystem::temp_directory_path() / "tabrisk-fuzz-XXXXXX").string();
    if (!::mkdtemp(path.data())) std::abort();
    return path;
  }();
  return made;
}

void write(const std::string& path, const std::uint8_t* data, std::size_t size) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  if (!out) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::size_t checksums = (static_cast<std::size_t>(data[0]) << 8 | data[1]) % (size - 1);
  const std::string run = folder() + "/.m.mov.tabrisk-30fps-AbCdEfGh";
  write(run, data + 2 + checksums, size - 2 - checksums);
  if (checksums > 0) {
    write(run + ".sums", data + 2, checksums);
  } else {
    std::filesystem::remove(run + ".sums");
  }
  const salvage::RunFile file(run);
  std::size_t taken = 0;
  for (std::size_t n = 0; n < file.frames(); ++n) {
    std::uint64_t checksum = 0;
    std::string why;
    const std::vector<std::uint8_t> bytes = file.frame(n, &checksum, &why);
    if (bytes.empty() || checksum != media::checksumOf(bytes.data(), bytes.size())) std::abort();
    const std::string_view packet(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    if (!media::prores::readAsWritten(packet, 0, media::prores::AlphaValues::Left).fault.empty()) std::abort();
    taken += bytes.size();
  }
  if (taken > size) std::abort();
  return 0;
}
