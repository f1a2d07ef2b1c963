#pragma once

#include <cstddef>
#include <cstdint>

namespace media {

// 64 bits that tell bytes from any damage of them (xxHash's XXH3): what a
// run records of each frame it writes, for a salvage to prove it by. Not
// a keyed hash: it proves a frame whole, not who wrote it.
std::uint64_t checksumOf(const void* data, std::size_t size);

}  // namespace media
