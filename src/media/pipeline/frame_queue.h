#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "media/pixel_buffer.h"

namespace media {

// A frame appended to the writer, with its place in the movie.
struct EncodingJob {
  PixelBufferRef buffer;
  std::int64_t pts = 0;
  std::int64_t sequence = 0;  // the order of appending, from 0
};

// The frames that no worker has taken yet, first in first out, in a ring of
// fixed capacity. Not thread-safe: its owner synchronizes.
class FrameQueue {
 public:
  void reserve(std::size_t capacity) { jobs_.resize(capacity); }
  bool empty() const { return count_ == 0; }
  bool full() const { return count_ == jobs_.size(); }
  // Requires room.
  void push(EncodingJob job) {
    jobs_[(head_ + count_++) % jobs_.size()] = std::move(job);
  }
  // Requires a job.
  EncodingJob pop() {
    EncodingJob job = std::move(jobs_[head_]);
    head_ = (head_ + 1) % jobs_.size();
    --count_;
    return job;
  }
  // Lets every waiting frame go back to its pool.
  void clear() {
    while (!empty()) pop();
  }

 private:
  std::vector<EncodingJob> jobs_;
  std::size_t head_ = 0;
  std::size_t count_ = 0;
};

}  // namespace media
