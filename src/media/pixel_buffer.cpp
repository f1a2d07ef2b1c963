/*
 * Lends out BGRA pixel memory and takes it back when the last reference drops. create() turns away
 * sizes whose byte count would overflow; createPixelBuffer() then reuses an idle buffer or
 * allocates one, and gives it a share of the pool for as long as it is out. release() takes that
 * share back and recycles the buffer. The pool owns its buffers through all_, while free_ only
 * points at the idle ones, and both change under mutex_.
 */
#include "media/pixel_buffer.h"

#include <limits>
#include <new>

namespace media {

namespace {

constexpr std::size_t kMaxAttachments = 8;
constexpr std::align_val_t kPixelAlignment{PixelBufferPool::kRowAlignment};

}  // namespace

// The alignment must be the one createPixelBuffer() gave to operator new[]; the language leaves a
// mismatched pair undefined.
void PixelBuffer::AlignedDelete::operator()(std::uint8_t* p) const {
  ::operator delete[](p, kPixelAlignment);
}

PixelBuffer::PixelBuffer(std::int64_t width, std::int64_t height, std::int64_t bytesPerRow,
                         std::unique_ptr<std::uint8_t[], AlignedDelete> pixels)
    : width_(width), height_(height), bytesPerRow_(bytesPerRow), pixels_(std::move(pixels)) {
  attachments_.reserve(kMaxAttachments);
}

int PixelBuffer::lockBaseAddress(std::uint32_t) {
  ++locks_;
  return corevideo::kCVReturnSuccess;
}

int PixelBuffer::unlockBaseAddress(std::uint32_t) {
  if (locks_ > 0) --locks_;
  return corevideo::kCVReturnSuccess;
}

// Key and value are kept as views, so their characters must outlive the attachment.
void PixelBuffer::setAttachment(std::string_view key, std::string_view value, int mode) {
  for (auto& a : attachments_) {
    if (a.key == key) {
      a.value = value;
      a.mode = mode;
      return;
    }
  }
  attachments_.push_back(Attachment{key, value, mode});
}

std::optional<std::string_view> PixelBuffer::attachment(std::string_view key) const {
  for (const auto& a : attachments_) {
    if (a.key == key) return a.value;
  }
  return std::nullopt;
}

void PixelBuffer::release() {
  // fetch_sub returns the count before the subtraction, so 1 marks the last reference.
  if (references_.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
  // The pool may go with this last reference; it must outlive recycle().
  std::shared_ptr<PixelBufferPool> pool = std::move(pool_);
  pool->recycle(this);
}

namespace {

constexpr std::int64_t kLargest = std::numeric_limits<std::int64_t>::max();

// Rounds up to the alignment: width 33 needs 132 bytes, 132 + 63 = 195, 195 / 64 = 3, so 192.
std::int64_t paddedRowBytes(std::int64_t width) {
  constexpr std::int64_t a = PixelBufferPool::kRowAlignment;
  return (width * 4 + a - 1) / a * a;
}

}  // namespace

std::shared_ptr<PixelBufferPool> PixelBufferPool::create(std::int64_t width,
                                                         std::int64_t height) {
  // Must come before paddedRowBytes(), whose width * 4 + 63 would otherwise overflow. The height
  // is then tested by division for the same reason.
  if (width < 1 || height < 1 || width > (kLargest - (kRowAlignment - 1)) / 4) return nullptr;
  if (paddedRowBytes(width) > kLargest / height) return nullptr;
  return std::make_shared<PixelBufferPool>(width, height);
}

PixelBufferPool::PixelBufferPool(std::int64_t width, std::int64_t height)
    : width_(width),
      height_(height),
      bytesPerRow_(paddedRowBytes(width)),
      bufferBytes_(bytesPerRow_ * height) {}

int PixelBufferPool::createPixelBuffer(PixelBufferRef* out) {
  PixelBuffer* buffer = nullptr;
  {
    MutexLock lock(&mutex_);
    if (!free_.empty()) {
      buffer = free_.back();
      free_.pop_back();
    }
  }
  if (!buffer) {
    if (static_cast<std::uint64_t>(bufferBytes_) > std::numeric_limits<std::size_t>::max()) {
      return corevideo::kCVReturnInvalidSize;
    }
    auto* bytes = static_cast<std::uint8_t*>(::operator new[](
        static_cast<std::size_t>(bufferBytes_), kPixelAlignment, std::nothrow));
    if (!bytes) return corevideo::kCVReturnAllocationFailed;
    std::unique_ptr<std::uint8_t[], PixelBuffer::AlignedDelete> pixels(bytes);
    MutexLock lock(&mutex_);
    all_.push_back(std::unique_ptr<PixelBuffer>(
        new PixelBuffer(width_, height_, bytesPerRow_, std::move(pixels))));
    // With room for every buffer to be idle at once, the push_back in recycle() never has to
    // allocate.
    free_.reserve(all_.size());
    buffer = all_.back().get();
  }
  // Needs a pool that a shared_ptr owns. An idle buffer holds no share, so pool and buffers form
  // no lasting cycle.
  buffer->pool_ = shared_from_this();
  *out = PixelBufferRef(buffer);
  return corevideo::kCVReturnSuccess;
}

std::size_t PixelBufferPool::buffersAllocated() const {
  MutexLock lock(&mutex_);
  return all_.size();
}

void PixelBufferPool::recycle(PixelBuffer* buffer) {
  // Done before the lock: nobody else refers to the buffer until it is on the free list. The
  // pixels keep their old contents.
  buffer->attachments_.clear();
  buffer->locks_ = 0;
  MutexLock lock(&mutex_);
  free_.push_back(buffer);
}

}  // namespace media
