#include "media/base/checksum.h"

// The library's code compiled in, so that no library more is loaded
// before main, where signals must be taken early.
#define XXH_INLINE_ALL
#include <xxhash.h>

namespace media {

std::uint64_t checksumOf(const void* data, std::size_t size) { return XXH3_64bits(data, size); }

}  // namespace media
