/*
 * Turns appended pixel buffers into a movie file on several threads. The calls come in the order
 * addVideoTrack, start, startSession, append, finish. append numbers a frame and queues it, a
 * worker converts and encodes it outside the lock, and its packet waits in a window slot until the
 * packets before it are written. mutex_ guards the shared state; jobsChanged_ wakes workers, while
 * progress_ wakes a blocked append and the finishing thread. The first failure sticks and discards
 * the file.
 */
#include "media/ffmpeg/encoding_pipeline.h"

#include <algorithm>
#include <cerrno>
#include <limits>
#include <string>
#include <system_error>
#include <utility>

#include "media/ffmpeg/av_error.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace media {

namespace {

// Wide enough that the session start times the timescale cannot overflow before it is divided.
__extension__ using Wide = __int128;

ErrorRef appendError(const std::string& reason) {
  return makeError(EINVAL, "appending a frame", reason);
}

}  // namespace

EncodingPipeline::EncodingPipeline(std::filesystem::path path, WorkerPlan asked)
    : path_(std::move(path)), asked_(asked) {}

EncodingPipeline::~EncodingPipeline() {
  {
    std::lock_guard lock(mutex_);
    for (; queueCount_ > 0; --queueCount_, queueHead_ = (queueHead_ + 1) % queue_.size()) {
      queue_[queueHead_].buffer.reset();
    }
  }
  stopWorkers();
  if (finisher_.joinable()) finisher_.join();
  // The packets go last, since a worker may write into them until it has been joined.
  for (AVPacket*& packet : packets_) av_packet_free(&packet);
}

void EncodingPipeline::addVideoTrack(const VideoFormat& format) {
  std::lock_guard lock(mutex_);
  if (hasTrack_ || status_ != AssetWriterStatus::Unknown) {
    // The refusal is only kept here; start() reports it and moves the writer to its failed status.
    trackError_ = makeError(EINVAL, "adding an input", "the writer takes one video input, before it starts");
    return;
  }
  format_ = format;
  hasTrack_ = true;
  plan_ = planWorkers(asked_, format.width, format.height);
  queue_.resize(plan_.queuedFrames);
  window_.resize(plan_.windowSlots);
}

void EncodingPipeline::refuseTrack(ErrorRef error) {
  std::lock_guard lock(mutex_);
  if (!trackError_) trackError_ = std::move(error);
}

bool EncodingPipeline::start() {
  std::lock_guard lock(mutex_);
  if (status_ != AssetWriterStatus::Unknown) return false;
  ErrorRef failure = trackError_;
  if (!failure && !hasTrack_) {
    failure = makeError(EINVAL, "starting to write", "no video input was added");
  }
  // The encoder first, so that a size it refuses leaves no file behind.
  if (!failure) failure = openEncoders();
  if (!failure) failure = file_.create(path_);
  if (!failure) failure = startWorkers();
  if (failure) {
    fail(std::move(failure));
    return false;
  }
  status_ = AssetWriterStatus::Writing;
  return true;
}

// A process limit (RLIMIT_NPROC) may refuse threads: fewer workers do the
// same work, one at least.
ErrorRef EncodingPipeline::startWorkers() {
  for (unsigned i = 0; i < plan_.workers; ++i) {
    try {
      // start() still holds mutex_, so a new worker blocks at its first lock until the setup is
      // over. The encoders exist already, and shrinking the vector below does not move them, so
      // the workers' references stay valid.
      workers_.emplace_back([this, i] { work(*encoders_[i], packets_[i]); });
    } catch (const std::system_error& e) {
      if (workers_.empty()) return systemError(e.code().value(), "starting an encoder thread");
      break;
    }
  }
  plan_.workers = static_cast<unsigned>(workers_.size());
  encoders_.resize(workers_.size());  // the memory of contexts that would idle
  return nullptr;
}

ErrorRef EncodingPipeline::openEncoders() {
  if (plan_.workers == 0) {
    return makeError(ENOMEM, "planning the encoders",
                     "a frame of " + std::to_string(format_.width) + "x" +
                         std::to_string(format_.height) + " needs more memory than this process may use");
  }
  // With 4 workers and 3 slots, packets 0 to 3 belong to the workers and 4 to 6 to the slots. The
  // slots keep pointers, so starting fewer workers later does not disturb this layout.
  for (std::size_t i = 0; i < plan_.workers + window_.size(); ++i) {
    packets_.push_back(av_packet_alloc());
    if (!packets_.back()) return avError(AVERROR(ENOMEM), "allocating a packet");
  }
  for (std::size_t i = 0; i < window_.size(); ++i) window_[i].packet = packets_[plan_.workers + i];
  for (unsigned i = 0; i < plan_.workers; ++i) {
    encoders_.push_back(std::make_unique<FrameEncoder>());
    if (auto e = encoders_.back()->open(format_, plan_.threadsPerWorker)) return e;
  }
  return nullptr;
}

void EncodingPipeline::startSession(MediaTime time) {
  std::lock_guard lock(mutex_);
  sessionStart_ = time;
  sessionStarted_ = true;
}

bool EncodingPipeline::hasStarted() {
  std::lock_guard lock(mutex_);
  return status_ != AssetWriterStatus::Unknown;
}

// Yes whenever an append would not wait: also once the writer has failed or
// stopped, so that the append is refused instead of polled for ever.
bool EncodingPipeline::isReady() {
  std::lock_guard lock(mutex_);
  return status_ != AssetWriterStatus::Writing || inputFinished_ || !full();
}

// A refused frame fails the whole writer, not just this call, because the movie would otherwise
// silently lack it. Returns true once the frame is queued; an encoding failure after that shows up
// in status() and error().
bool EncodingPipeline::append(const PixelBufferRef& buffer, MediaTime time) {
  Lock lock(mutex_);
  // Once finishing has begun, its outcome is its own.
  if (status_ != AssetWriterStatus::Writing || finishRequested_) return false;
  std::int64_t pts = 0;
  ErrorRef refusal;
  if (inputFinished_) refusal = appendError("the input was marked as finished");
  if (!refusal && !buffer) refusal = appendError("there is no pixel buffer");
  if (!refusal) refusal = presentationTime(time, &pts);
  if (refusal) {
    fail(std::move(refusal));
    return false;
  }
  // Only a caller that ignores readiness waits here.
  progress_.wait(lock, [&] { return status_ != AssetWriterStatus::Writing || !full(); });
  // The wait releases the mutex, so the writer may have failed in the meantime.
  if (status_ != AssetWriterStatus::Writing) return false;
  // The ring's first free place: with head 3, count 2 and size 4 it is (3 + 2) % 4 = 1. The
  // sequence number taken here decides the window slot and the order of writing.
  queue_[(queueHead_ + queueCount_) % queue_.size()] = Job{buffer, pts, appended_++};
  ++queueCount_;
  lastPts_ = pts;
  jobsChanged_.notify_one();
  return true;
}

// The time as a count of the track's units (the first frame's timescale)
// from the session's start; anything that is not exact is refused.
ErrorRef EncodingPipeline::presentationTime(MediaTime time, std::int64_t* pts) {
  if (!sessionStarted_) return appendError("the session has not started");
  if (time.timescale <= 0) return appendError("the time has no valid timescale");
  if (timescale_ == 0) timescale_ = time.timescale;
  if (time.timescale != timescale_) {
    return appendError("the timescale " + std::to_string(time.timescale) +
                       " differs from the track's " + std::to_string(timescale_));
  }
  // A session start of 5/10 on a track of timescale 30 gives 150, which 10 divides, so the start
  // is unit 15 and a frame at 45/30 gets pts 30. A start of 1/7 leaves a remainder and is refused.
  const Wide scaled = static_cast<Wide>(sessionStart_.value) * timescale_;
  if (sessionStart_.timescale <= 0 || scaled % sessionStart_.timescale != 0) {
    return appendError("the session start is not a whole number of track units");
  }
  const Wide value = time.value - scaled / sessionStart_.timescale;
  if (value < 0) return appendError("the time lies before the session start");
  if (value > std::numeric_limits<std::int64_t>::max()) return appendError("the time is too large");
  // lastPts_ begins at -1, so a first frame exactly at the session start, pts 0, is accepted.
  if (value <= lastPts_) return appendError("frame times must increase");
  *pts = static_cast<std::int64_t>(value);
  return nullptr;
}

void EncodingPipeline::markFinished() {
  std::lock_guard lock(mutex_);
  inputFinished_ = true;
}

// Call with mutex_ held. Later errors are dropped so that error() keeps the first cause, and the
// notification releases whoever waits for room or for the last packet, which may now never come.
void EncodingPipeline::fail(ErrorRef error) {
  if (status_ == AssetWriterStatus::Failed) return;
  status_ = AssetWriterStatus::Failed;
  error_ = std::move(error);
  file_.discard();
  progress_.notify_all();
}

void EncodingPipeline::work(FrameEncoder& encoder, AVPacket* packet) {
  Lock lock(mutex_);
  for (;;) {
    jobsChanged_.wait(lock, [&] { return stopping_ || queueCount_ > 0; });
    if (stopping_) return;
    Job job = std::move(queue_[queueHead_]);
    queueHead_ = (queueHead_ + 1) % queue_.size();
    --queueCount_;
    progress_.notify_all();  // room in the queue
    // After a failure the workers keep emptying the queue without encoding, which lets the buffers
    // go.
    if (status_ == AssetWriterStatus::Failed) continue;
    lock.unlock();
    ErrorRef failure = encoder.convert(*job.buffer);
    job.buffer.reset();  // back to the pool before the long encode
    if (!failure) failure = encoder.encode(job.pts, packet);
    lock.lock();
    if (failure) fail(std::move(failure));
    if (status_ == AssetWriterStatus::Failed) {
      av_packet_unref(packet);
      continue;
    }
    // With 3 slots, sequences 4, 5 and 6 use slots 1, 2 and 0. full() keeps fewer than a window's
    // worth of frames pending before each append, so two pending frames never share a slot.
    Slot& slot = window_[static_cast<std::size_t>(job.sequence) % window_.size()];
    av_packet_move_ref(slot.packet, packet);
    slot.ready = true;
    // A worker that finds another one muxing can leave its packet: the other checks the next slot
    // under the lock before it clears muxing_, so a packet made ready in time is picked up.
    if (!muxing_) muxReadyPackets(lock, encoder);
  }
}

// One worker at a time writes every packet that is next in order. The slot
// being written cannot be reused meanwhile: a new sequence only gets it once
// `written_` has moved past it.
void EncodingPipeline::muxReadyPackets(Lock& lock, const FrameEncoder& encoder) {
  muxing_ = true;
  while (status_ != AssetWriterStatus::Failed) {
    Slot& slot = window_[static_cast<std::size_t>(written_) % window_.size()];
    if (!slot.ready) break;
    // Copied under the lock, because the file is written without it so that encoding and appending
    // can go on.
    const std::int32_t timescale = timescale_;
    lock.unlock();
    ErrorRef failure = writePacket(encoder, slot.packet, timescale);
    lock.lock();
    slot.ready = false;
    if (failure) {
      fail(std::move(failure));
      break;
    }
    ++written_;
    progress_.notify_all();
  }
  muxing_ = false;
}

ErrorRef EncodingPipeline::writePacket(const FrameEncoder& encoder, AVPacket* packet,
                                       std::int32_t timescale) {
  // The header waits for the first packet, since the track's timescale is known only once a frame
  // has been appended.
  ErrorRef failure = file_.headerWritten() ? nullptr : writeHeader(encoder, timescale, false);
  if (!failure) failure = file_.writePacket(packet);
  // Emptied on failure too, so that the slot can take the next packet without leaking this one.
  av_packet_unref(packet);
  return failure;
}

ErrorRef EncodingPipeline::writeHeader(const FrameEncoder& encoder, std::int32_t timescale,
                                       bool withoutFrames) {
  AVCodecParameters* parameters = avcodec_parameters_alloc();
  ErrorRef failure = parameters ? encoder.copyParameters(parameters)
                                : avError(AVERROR(ENOMEM), "describing the video track");
  if (!failure) failure = file_.writeHeader(*parameters, timescale, withoutFrames);
  avcodec_parameters_free(&parameters);
  return failure;
}

void EncodingPipeline::finish(std::function<void()> handler) {
  bool again = false;
  {
    std::lock_guard lock(mutex_);
    // Only the first request finishes the movie. A repeated one calls its handler at once,
    // possibly before the first has settled.
    again = std::exchange(finishRequested_, true);
    inputFinished_ = true;
  }
  if (again) {
    handler();  // a second request has nothing more to finish
    return;
  }
  const std::function<void()> finishing = [this, handler = std::move(handler)] {
    settle();
    handler();
  };
  try {
    // The thread receives a copy, so the handler is still here to run if the thread cannot be
    // created.
    finisher_ = std::thread(finishing);
  } catch (const std::system_error&) {
    finishing();  // no thread to spare: the caller's own does the work
  }
}

void EncodingPipeline::settle() {
  Lock lock(mutex_);
  if (status_ == AssetWriterStatus::Unknown) {
    fail(makeError(EINVAL, "finishing the movie", "writing never started"));
  }
  // Every accepted frame must be written first; with no frames, 0 equals 0 and the wait ends at
  // once.
  progress_.wait(lock, [&] {
    return status_ == AssetWriterStatus::Failed || written_ == appended_;
  });
  const bool failed = status_ == AssetWriterStatus::Failed;
  // A movie without frames counts in the session's timescale.
  const std::int32_t timescale = timescale_ > 0 ? timescale_ : std::max(1, sessionStart_.timescale);
  // stopWorkers takes the mutex itself and joins threads that need it, so holding it here would
  // deadlock.
  lock.unlock();
  stopWorkers();
  // The workers are gone: the file is this thread's alone now.
  ErrorRef failure = failed ? nullptr : finishFile(timescale);
  if (failed || failure) file_.abandon();
  lock.lock();
  if (failure) {
    fail(std::move(failure));
  } else if (!failed) {
    // Set only after the file is finished, so that nobody sees Completed while it is still being
    // written.
    status_ = AssetWriterStatus::Completed;
  }
}

ErrorRef EncodingPipeline::finishFile(std::int32_t timescale) {
  if (!file_.headerWritten()) {
    // Without frames no packet triggered the header. An encoder is there to describe the track, as
    // a successful start() leaves one at least.
    if (auto e = writeHeader(*encoders_.front(), timescale, true)) return e;
  }
  return file_.finish();
}

void EncodingPipeline::stopWorkers() {
  {
    std::lock_guard lock(mutex_);
    // Set under the mutex, or a worker between checking its condition and going to sleep could
    // miss the wake-up and never be joined.
    stopping_ = true;
  }
  jobsChanged_.notify_all();
  for (std::thread& worker : workers_) {
    if (worker.joinable()) worker.join();
  }
}

AssetWriterStatus EncodingPipeline::status() {
  std::lock_guard lock(mutex_);
  return status_;
}

ErrorRef EncodingPipeline::error() {
  std::lock_guard lock(mutex_);
  return error_;
}

}  // namespace media
