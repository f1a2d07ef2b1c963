#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "media/corevideo.h"
#include "media/base/mutex.h"

namespace media {

struct Attachment {
  std::string_view key;
  std::string_view value;
  int mode;
};

class PixelBufferPool;

// A 32-bit BGRA picture from a pool. Reference counted through
// PixelBufferRef; when the last reference goes, it returns to its pool.
class PixelBuffer {
 public:
  PixelBuffer(const PixelBuffer&) = delete;
  PixelBuffer& operator=(const PixelBuffer&) = delete;

  std::int64_t width() const { return width_; }
  std::int64_t height() const { return height_; }
  std::uint32_t pixelFormat() const { return corevideo::kCVPixelFormatType_32BGRA; }
  std::int64_t bytesPerRow() const { return bytesPerRow_; }

  int lockBaseAddress(std::uint32_t flags);
  int unlockBaseAddress(std::uint32_t flags);
  // The first row while the buffer is locked; null otherwise.
  std::uint8_t* baseAddress() const { return locks_ > 0 ? pixels_.get() : nullptr; }

  void setAttachment(std::string_view key, std::string_view value, int mode);
  std::optional<std::string_view> attachment(std::string_view key) const;
  const std::vector<Attachment>& attachments() const { return attachments_; }

 private:
  friend class PixelBufferPool;
  friend class PixelBufferRef;
  struct AlignedDelete {
    void operator()(std::uint8_t* p) const;
  };

  PixelBuffer(std::int64_t width, std::int64_t height, std::int64_t bytesPerRow,
              std::unique_ptr<std::uint8_t[], AlignedDelete> pixels);
  void retain() { references_.fetch_add(1, std::memory_order_relaxed); }
  void release();

  const std::int64_t width_;
  const std::int64_t height_;
  const std::int64_t bytesPerRow_;
  std::unique_ptr<std::uint8_t[], AlignedDelete> pixels_;
  int locks_ = 0;
  std::vector<Attachment> attachments_;
  std::atomic<int> references_{0};
  std::shared_ptr<PixelBufferPool> pool_;  // held while the buffer is out
};

// A counted reference to a pixel buffer; copying retains, dropping releases.
class PixelBufferRef {
 public:
  PixelBufferRef() = default;
  PixelBufferRef(const PixelBufferRef& other) : buffer_(other.buffer_) {
    if (buffer_) buffer_->retain();
  }
  PixelBufferRef(PixelBufferRef&& other) noexcept : buffer_(other.buffer_) {
    other.buffer_ = nullptr;
  }
  PixelBufferRef& operator=(PixelBufferRef other) noexcept {
    std::swap(buffer_, other.buffer_);
    return *this;
  }
  ~PixelBufferRef() { reset(); }

  void reset() {
    if (buffer_) std::exchange(buffer_, nullptr)->release();
  }
  PixelBuffer* get() const { return buffer_; }
  PixelBuffer* operator->() const { return buffer_; }
  PixelBuffer& operator*() const { return *buffer_; }
  explicit operator bool() const { return buffer_ != nullptr; }

 private:
  friend class PixelBufferPool;
  explicit PixelBufferRef(PixelBuffer* adopted) : buffer_(adopted) { buffer_->retain(); }
  PixelBuffer* buffer_ = nullptr;
};

// Hands out BGRA buffers of one size, rows padded to a 64-byte multiple, and
// takes them back for reuse, so a warm pool allocates nothing.
class PixelBufferPool : public std::enable_shared_from_this<PixelBufferPool> {
 public:
  static constexpr std::int64_t kRowAlignment = 64;

  // Absent when the size is not positive or its byte count does not fit.
  static std::shared_ptr<PixelBufferPool> create(std::int64_t width, std::int64_t height);

  // corevideo::kCVReturnSuccess and a buffer in *out, or a failure status.
  virtual int createPixelBuffer(PixelBufferRef* out) EXCLUDES(mutex_);
  virtual ~PixelBufferPool() = default;

  std::size_t buffersAllocated() const EXCLUDES(mutex_);

  // For a size that create() accepts.
  PixelBufferPool(std::int64_t width, std::int64_t height);

 private:
  friend class PixelBuffer;
  void recycle(PixelBuffer* buffer) EXCLUDES(mutex_);

  const std::int64_t width_;
  const std::int64_t height_;
  const std::int64_t bytesPerRow_;
  const std::int64_t bufferBytes_;
  mutable Mutex mutex_;
  std::vector<std::unique_ptr<PixelBuffer>> all_ GUARDED_BY(mutex_);
  std::vector<PixelBuffer*> free_ GUARDED_BY(mutex_);
};

}  // namespace media
