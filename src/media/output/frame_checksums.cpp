/*
 * Turns a frame's record into 32 little-endian bytes and back, sealing its three fields with a
 * checksum when encoding and checking that seal before decoding gives any of them out.
 */
#include "media/output/frame_checksums.h"

#include "media/base/checksum.h"

namespace media {

namespace {

constexpr std::size_t kField = 8;
constexpr std::size_t kFields = kChecksumRecordBytes / kField;  // the last one the record's own checksum

void put(std::uint8_t* at, std::uint64_t value) {
  for (std::size_t i = 0; i < kField; ++i) at[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

std::uint64_t get(const std::uint8_t* at) {
  std::uint64_t value = 0;
  // Widened before the shift: a plain byte would promote only to int, too narrow for shifts of up
  // to 56 bits.
  for (std::size_t i = 0; i < kField; ++i) value |= std::uint64_t{at[i]} << (8 * i);
  return value;
}

}  // namespace

std::array<std::uint8_t, kChecksumRecordBytes> encodeRecord(const FrameRecord& record) {
  std::array<std::uint8_t, kChecksumRecordBytes> bytes{};
  put(bytes.data(), record.offset);
  put(bytes.data() + kField, record.size);
  put(bytes.data() + 2 * kField, record.checksum);
  // Must come last, as it sums the 24 bytes that the three calls above fill.
  put(bytes.data() + 3 * kField, checksumOf(bytes.data(), (kFields - 1) * kField));
  return bytes;
}

std::optional<FrameRecord> decodeRecord(const std::uint8_t (&bytes)[kChecksumRecordBytes]) {
  if (get(bytes + 3 * kField) != checksumOf(bytes, (kFields - 1) * kField)) return std::nullopt;
  return FrameRecord{get(bytes), get(bytes + kField), get(bytes + 2 * kField)};
}

}  // namespace media
