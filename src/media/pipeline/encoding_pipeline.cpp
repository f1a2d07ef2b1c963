#include "media/pipeline/encoding_pipeline.h"

#include <cerrno>
#include <string>
#include <system_error>
#include <utility>

#include "media/base/checksum.h"

namespace media {

namespace {

ErrorRef appendError(const std::string& reason) {
  return makeError(EINVAL, "appending a frame", reason);
}

bool settled(AssetWriterStatus status) {
  return status == AssetWriterStatus::Completed || status == AssetWriterStatus::Failed ||
         status == AssetWriterStatus::Cancelled;
}

}  // namespace

EncodingPipeline::EncodingPipeline(std::filesystem::path path, WorkerPlan asked,
                                   prores::InstructionSetMask instructionSets)
    : path_(std::move(path)), asked_(asked), instructionSets_(instructionSets) {}

// Finishing waits for every appended frame; once the queue is dropped they
// will never come, so the status settles first and finishing ends at once.
// The finisher joins the workers itself, and two threads must never join the
// same one: it goes first.
EncodingPipeline::~EncodingPipeline() {
  {
    MutexLock lock(&mutex_);
    queue_.clear();
    if (!settled(status_)) {
      status_ = AssetWriterStatus::Cancelled;
      (void)file_.discard();
    }
    progress_.signalAll();
  }
  if (finisher_.joinable()) finisher_.join();
  stopWorkers();
}

void EncodingPipeline::addVideoTrack(const VideoFormat& format, std::int32_t timescale) {
  MutexLock lock(&mutex_);
  if (hasTrack_ || status_ != AssetWriterStatus::Unknown) {
    trackError_ = makeError(EINVAL, "adding an input", "the writer takes one video input, before it starts");
    return;
  }
  const std::int64_t slices = prores::Encoder::slicesOf(format.width, format.height);
  if (slices > prores::Encoder::kMostSlices) {
    trackError_ = makeError(EINVAL, "configuring the video track",
                            "a frame of " + std::to_string(format.width) + "x" + std::to_string(format.height) +
                                " has " + std::to_string(slices) + " slices, more than a ProRes frame can count (" +
                                std::to_string(prores::Encoder::kMostSlices) + ")");
    return;
  }
  format_ = format;
  hasTrack_ = true;
  if (timescale > 0) clock_.setTimescale(timescale);
  plan_ = planWorkers(asked_, format.width, format.height);
  queue_.reserve(plan_.queuedFrames);
}

void EncodingPipeline::refuseTrack(ErrorRef error) {
  MutexLock lock(&mutex_);
  if (!trackError_) trackError_ = std::move(error);
}

bool EncodingPipeline::start() {
  MutexLock lock(&mutex_);
  if (status_ != AssetWriterStatus::Unknown) return false;
  ErrorRef failure = trackError_;
  if (!failure && !hasTrack_) {
    failure = makeError(EINVAL, "starting to write", "no video input was added");
  }
  // The plan first, so that a frame too large for it leaves no file behind.
  if (!failure) failure = openWorkers();
  if (!failure) window_.open(plan_.windowSlots);
  if (!failure) failure = file_.create(path_, format_, clock_.setTimescale());
  if (!failure) failure = startWorkers();
  if (failure) {
    fail(std::move(failure));
    return false;
  }
  status_ = AssetWriterStatus::Writing;
  return true;
}

ErrorRef EncodingPipeline::openWorkers() {
  if (plan_.workers == 0) {
    return makeError(ENOMEM, "planning the encoders",
                     "a frame of " + std::to_string(format_.width) + "x" +
                         std::to_string(format_.height) + " needs more memory than this process may use");
  }
  for (unsigned i = 0; i < plan_.workers; ++i) workers_.push_back(std::make_unique<Worker>(format_, instructionSets_));
  return nullptr;
}

// A process limit (RLIMIT_NPROC) may refuse threads: fewer workers do the
// same work, one at least. The plan counted them confined.
ErrorRef EncodingPipeline::startWorkers() {
  for (auto& worker : workers_) {
    try {
      threads_.emplace_back([this, &worker = *worker] { work(worker); });
    } catch (const std::system_error& e) {
      if (threads_.empty()) return systemError(e.code().value(), "starting an encoder thread");
      break;
    }
  }
  workers_.resize(threads_.size());  // the encoders that would idle
  return nullptr;
}

void EncodingPipeline::startSession(MediaTime time) {
  MutexLock lock(&mutex_);
  clock_.startSession(time);
}

bool EncodingPipeline::hasStarted() {
  MutexLock lock(&mutex_);
  return status_ != AssetWriterStatus::Unknown;
}

// Yes whenever an append would not wait: also once the writer has failed or
// stopped, so that the append is refused instead of polled for ever.
bool EncodingPipeline::isReady() {
  MutexLock lock(&mutex_);
  return !writing() || inputFinished_ || !full();
}

bool EncodingPipeline::append(const PixelBufferRef& buffer, MediaTime time) {
  MutexLock lock(&mutex_);
  // Once finishing has begun, its outcome is its own.
  if (!writing() || finishRequested_) return false;
  std::int64_t pts = 0;
  ErrorRef refusal;
  if (inputFinished_) refusal = appendError("the input was marked as finished");
  if (!refusal && !buffer) refusal = appendError("there is no pixel buffer");
  if (!refusal) refusal = clock_.take(time, &pts);
  if (refusal) {
    fail(std::move(refusal));
    return false;
  }
  // Only a caller that ignores readiness waits here.
  while (writing() && full()) progress_.wait();
  if (!writing()) return false;
  queue_.push(EncodingJob{buffer, pts, window_.admit()});
  jobsChanged_.signal();
  return true;
}

void EncodingPipeline::markFinished() {
  MutexLock lock(&mutex_);
  inputFinished_ = true;
}

void EncodingPipeline::fail(ErrorRef error) {
  if (settled(status_)) return;
  status_ = AssetWriterStatus::Failed;
  error_ = withNote(error, file_.discard());
  progress_.signalAll();
}

void EncodingPipeline::work(Worker& worker) {
  mutex_.lock();
  for (;;) {
    while (!stopping_ && queue_.empty()) jobsChanged_.wait();
    if (stopping_) break;
    EncodingJob job = queue_.pop();
    progress_.signalAll();  // room in the queue
    if (!writing()) continue;  // its frame only goes back to the pool
    ReorderWindow::Packet packet{window_.borrow(), job.pts};
    mutex_.unlock();
    ErrorRef failure = worker.encoder.encode(*job.buffer, &packet.bytes);
    job.buffer.reset();
    // Here rather than where the packets are written, one at a time.
    packet.checksum = checksumOf(packet.bytes.data(), packet.bytes.size());
    mutex_.lock();
    if (failure) fail(std::move(failure));
    if (!writing()) continue;
    window_.deposit(job.sequence, std::move(packet));
    muxDuePackets();
  }
  mutex_.unlock();
}

// The holder of the token writes every packet that is due, the lock let go
// while it writes; the others leave theirs in the window for it.
void EncodingPipeline::muxDuePackets() {
  if (!window_.claimToken()) return;
  while (writing()) {
    const ReorderWindow::Packet* packet = window_.due();
    if (!packet) break;
    const std::int32_t timescale = clock_.timescale();
    mutex_.unlock();
    ErrorRef failure = writePacket(*packet, timescale);
    mutex_.lock();
    window_.written();
    if (failure) {
      fail(std::move(failure));
      break;
    }
    progress_.signalAll();
  }
  window_.releaseToken();
}

ErrorRef EncodingPipeline::writePacket(const ReorderWindow::Packet& packet, std::int32_t timescale) {
  if (!file_.headerWritten()) {
    if (auto e = file_.writeHeader(timescale, 1)) return e;
  }
  return file_.writePacket(packet.bytes.data(), packet.bytes.size(), packet.pts, packet.checksum);
}

void EncodingPipeline::finish(std::function<void()> handler) {
  bool again = false;
  {
    MutexLock lock(&mutex_);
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
    finisher_ = std::thread(finishing);
  } catch (const std::system_error&) {
    finishing();  // no thread to spare: the caller's own does the work
  }
}

void EncodingPipeline::settle() {
  mutex_.lock();
  if (status_ == AssetWriterStatus::Unknown) {
    fail(makeError(EINVAL, "finishing the movie", "writing never started"));
  }
  while (writing() && !window_.drained()) progress_.wait();
  const bool ended = !writing();
  mutex_.unlock();
  stopWorkers();
  // The workers are gone: the file is this thread's alone now. Without a
  // frame there is no movie to put at the path: what stands there stays,
  // and the file made for the movie goes.
  const bool noFrames = !file_.headerWritten();
  ErrorRef failure = ended || noFrames ? nullptr : file_.finish();
  const std::string left = ended || noFrames || failure ? file_.abandon() : std::string();
  MutexLock lock(&mutex_);
  if (failure) {
    fail(withNote(failure, left));
  } else if (writing() && !left.empty()) {
    fail(makeError(EIO, "finishing without frames", left));
  } else if (writing()) {
    status_ = AssetWriterStatus::Completed;
    error_ = file_.unflushedFolder();
  }
}

void EncodingPipeline::stopWorkers() {
  {
    MutexLock lock(&mutex_);
    stopping_ = true;
  }
  jobsChanged_.signalAll();
  for (std::thread& thread : threads_) {
    if (thread.joinable()) thread.join();
  }
}

AssetWriterStatus EncodingPipeline::status() {
  MutexLock lock(&mutex_);
  return status_;
}

ErrorRef EncodingPipeline::error() {
  MutexLock lock(&mutex_);
  return error_;
}

}  // namespace media
