#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace media {

// What a run records of every frame it puts into its file, in the file of
// checksums beside it (checksumsNameOf): a header, then a record a frame in
// the frames' order, each written once its frame is in the file, so that a
// salvage can prove every frame it takes to be the one the run wrote. A
// record says where its frame starts, its size and its checksum, and
// proves itself by a checksum of its own: a record that a power cut zeroed
// or tore proves nothing. Little-endian, as every record is 32 bytes.
inline constexpr std::string_view kChecksumsHeader = "tabrisk sums v1\n";
inline constexpr std::size_t kChecksumRecordBytes = 32;

struct FrameRecord {
  std::uint64_t offset = 0;
  std::uint64_t size = 0;
  std::uint64_t checksum = 0;  // checksumOf the frame's bytes
};

// Where frame `n`'s record stands in the file.
constexpr std::uint64_t checksumRecordAt(std::uint64_t n) {
  return kChecksumsHeader.size() + n * kChecksumRecordBytes;
}

std::array<std::uint8_t, kChecksumRecordBytes> encodeRecord(const FrameRecord& record);
// The record, or none where its own checksum does not hold.
std::optional<FrameRecord> decodeRecord(const std::uint8_t (&bytes)[kChecksumRecordBytes]);

}  // namespace media
