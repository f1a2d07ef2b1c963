/*
 * Fakes the media platform for tests by answering calls from a Script and writing what it was
 * asked to a journal. ScriptedPlatform hands out the writer, the input and the adaptor; these and
 * the adaptor's pool keep a reference back to it, so they must not outlive it. Failure passes
 * between them through failWriter, which lets an append the adaptor refuses put the writer into
 * its failed state. runScripted runs all this in a child process and reads the journal back in the
 * parent once the child is done.
 */
#include "scripted_platform.h"

#include <fcntl.h>
#include <unistd.h>

#include <sstream>

#include "child_process.h"
#include "pump/frame_stream.h"
#include "run/run_sequence.h"
#include "writer/session.h"

namespace {

using media::AssetWriterStatus;

// Kept as a fraction, not reduced: 2/60 and 1/30 are the same moment but different journal lines,
// so a test also sees the timescale used.
std::string timeText(media::MediaTime t) {
  return std::to_string(t.value) + "/" + std::to_string(t.timescale);
}

// A pool whose create call answers as the script says.
class ScriptedPool : public media::PixelBufferPool {
 public:
  ScriptedPool(std::int64_t width, std::int64_t height, const ScriptedPlatform& platform)
      : PixelBufferPool(width, height), platform_(platform) {}
  // The journal says whether the caller's reference already held a buffer on entry, which tells a
  // test if the previous frame's buffer was let go before the next was asked for. A scripted error
  // status wins over poolGivesNothing.
  int createPixelBuffer(media::PixelBufferRef* out) override {
    platform_.record(std::string("createPixelBuffer ") + (*out ? "filled" : "empty"));
    const Script& script = platform_.script();
    if (script.poolStatus != media::corevideo::kCVReturnSuccess) return script.poolStatus;
    // Success with *out untouched: a caller that looks at the status alone would go on with an
    // empty reference.
    if (script.poolGivesNothing) return media::corevideo::kCVReturnSuccess;
    return PixelBufferPool::createPixelBuffer(out);
  }

 private:
  const ScriptedPlatform& platform_;
};

class ScriptedInput : public media::AssetWriterInput {
 public:
  explicit ScriptedInput(ScriptedPlatform& platform) : platform_(platform) {}
  void setExpectsMediaDataInRealTime(bool realTime) override {
    platform_.record(std::string("setExpectsMediaDataInRealTime ") + (realTime ? "true" : "false"));
  }
  void setMediaTimeScale(std::int32_t timescale) override {
    platform_.record("setMediaTimeScale " + std::to_string(timescale));
  }
  // Counts down the refusals and reloads the count on each yes. With notReadyBeforeEachFrame at 2
  // the answers run no, no, yes, no, no, yes; at 0 each answer is yes.
  bool isReadyForMoreMediaData() override {
    const bool ready = notReadyLeft_ == 0;
    notReadyLeft_ = ready ? platform_.script().notReadyBeforeEachFrame : notReadyLeft_ - 1;
    platform_.record(std::string("isReadyForMoreMediaData ") + (ready ? "yes" : "no"));
    return ready;
  }
  void markAsFinished() override { platform_.record("markAsFinished"); }

 private:
  ScriptedPlatform& platform_;
  // Reads the script through platform_, so it has to stay declared after it: members are
  // initialised in the order of their declaration.
  int notReadyLeft_ = platform_.script().notReadyBeforeEachFrame;
};

class ScriptedAdaptor : public media::PixelBufferAdaptor {
 public:
  ScriptedAdaptor(ScriptedPlatform& platform, std::int64_t width, std::int64_t height)
      : platform_(platform), width_(width), height_(height) {}
  std::shared_ptr<media::PixelBufferPool> pixelBufferPool() override;
  bool appendPixelBuffer(const media::PixelBufferRef& buffer, media::MediaTime time) override;

 private:
  ScriptedPlatform& platform_;
  const std::int64_t width_;
  const std::int64_t height_;
  // Made at the first request and kept, so later requests get the same pool.
  std::shared_ptr<media::PixelBufferPool> pool_;
  // Appends seen so far, a refused one included; before each append it is that append's index,
  // from 0.
  std::int64_t appended_ = 0;
};

class ScriptedWriter : public media::AssetWriter {
 public:
  explicit ScriptedWriter(ScriptedPlatform& platform) : platform_(platform) {}
  void addInput(media::AssetWriterInput&) override { platform_.record("addInput"); }
  bool startWriting() override {
    platform_.record("startWriting");
    if (platform_.script().refuseStart) {
      // The status and the error are in place before false is returned, so the caller can ask the
      // writer at once why it did not start.
      fail(platform_.script().startError);
      return false;
    }
    status_ = AssetWriterStatus::Writing;
    return true;
  }
  void startSessionAtSourceTime(media::MediaTime time) override {
    platform_.record("startSessionAtSourceTime " + timeText(time));
  }
  void finishWritingWithCompletionHandler(std::function<void()> handler) override {
    platform_.record("finishWritingWithCompletionHandler");
    // Set before the handler can run on either path, so a handler that asks for the status or the
    // error gets the scripted outcome.
    status_ = platform_.script().finishStatus;
    error_ = platform_.script().finishError;
    if (platform_.script().handlerWithinFinish) {
      handler();
    } else {
      // The delay of 20 ms lets the finish call return well before the handler runs, so a caller
      // that fails to wait for it shows. The thread goes into the platform's list because it must
      // be joined: destroying a joinable std::thread ends the process.
      platform_.handlerThreads().emplace_back([handler = std::move(handler)] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        handler();
      });
    }
  }
  AssetWriterStatus status() override {
    platform_.record("status");
    return status_;
  }
  media::ErrorRef error() override {
    platform_.record("error");
    return error_;
  }
  // Also reached from the adaptor, through the platform's failWriter.
  void fail(media::ErrorRef error) {
    status_ = AssetWriterStatus::Failed;
    error_ = std::move(error);
  }

 private:
  ScriptedPlatform& platform_;
  AssetWriterStatus status_ = AssetWriterStatus::Unknown;
  media::ErrorRef error_;
};

std::shared_ptr<media::PixelBufferPool> ScriptedAdaptor::pixelBufferPool() {
  platform_.record("pixelBufferPool");
  if (platform_.script().noPool) return nullptr;
  if (!pool_) {
    // A scripted height other than 0 gives a pool whose buffers differ in height from what the
    // attributes asked for; the width is not changed.
    const std::int64_t height = platform_.script().poolHeight ? platform_.script().poolHeight : height_;
    pool_ = std::make_shared<ScriptedPool>(width_, height, platform_);
  }
  return pool_;
}

// Puts the time, the attachments and the picture's hash on one journal line, and writes it before
// deciding on a refusal, so a refused append is in the journal too.
bool ScriptedAdaptor::appendPixelBuffer(const media::PixelBufferRef& buffer,
                                        media::MediaTime time) {
  std::ostringstream line;
  line << "appendPixelBuffer " << timeText(time);
  for (const auto& a : buffer->attachments()) line << " " << a.key << "=" << a.value << "/" << a.mode;
  // The base address may be used only between lock and unlock, and both must be given the same
  // flags.
  buffer->lockBaseAddress(media::corevideo::kCVPixelBufferLock_ReadOnly);
  line << " picture=" << pictureHash(buffer->baseAddress(), buffer->bytesPerRow(), width_ * 4, height_);
  buffer->unlockBaseAddress(media::corevideo::kCVPixelBufferLock_ReadOnly);
  platform_.record(line.str());
  // Compares the index before counting: refuseAppendAt 0 refuses the first append, 2 the third,
  // and the default -1 none.
  if (appended_++ == platform_.script().refuseAppendAt) {
    // The writer fails before false is returned, as its status and error are where the caller
    // finds the reason. failWriter is empty until createAssetWriter has made a writer, so that has
    // to come first.
    platform_.failWriter(platform_.script().appendError);
    return false;
  }
  return true;
}

}  // namespace

// O_APPEND puts each line at the end of the file whichever thread writes it, and O_CLOEXEC keeps
// the journal from programs the run may execute.
ScriptedPlatform::ScriptedPlatform(Script script, std::string journalPath)
    : script_(std::move(script)),
      journal_(::open(journalPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600)) {}

ScriptedPlatform::~ScriptedPlatform() {
  // Before the journal is closed, since a handler still running may call the writer, which
  // records.
  for (auto& t : handlerThreads_) t.join();
  ::close(journal_);
}

void ScriptedPlatform::record(const std::string& line) const {
  // Line and newline go out in a single write with no buffer in the process, so nothing is left to
  // flush if the run ends abruptly.
  const std::string text = line + "\n";
  (void)!::write(journal_, text.data(), text.size());
}

std::unique_ptr<media::AssetWriter> ScriptedPlatform::createAssetWriter(
    const std::filesystem::path& path, const std::string& fileType, media::ErrorRef* error) {
  record("createAssetWriter " + path.string() + " " + fileType);
  if (script_.refuseWriter) {
    *error = script_.writerError;
    return nullptr;
  }
  auto writer = std::make_unique<ScriptedWriter>(*this);
  // Holds a bare pointer to a writer the caller owns: failWriter may be called only while that
  // writer lives. A second writer would take the first one's place here.
  failWriter = [w = writer.get()](media::ErrorRef e) { w->fail(std::move(e)); };
  return writer;
}

std::unique_ptr<media::AssetWriterInput> ScriptedPlatform::createAssetWriterInput(
    const std::string& mediaType, const media::Dictionary& outputSettings) {
  record("createAssetWriterInput " + mediaType + " " + media::describe(outputSettings));
  return std::make_unique<ScriptedInput>(*this);
}

std::unique_ptr<media::PixelBufferAdaptor> ScriptedPlatform::createPixelBufferAdaptor(
    media::AssetWriterInput&, const media::Dictionary& attributes) {
  record("createPixelBufferAdaptor " + media::describe(attributes));
  // get_if gives null when the value is not a 64-bit integer, and the size then becomes 0.
  const auto* width = std::get_if<std::int64_t>(attributes.find(media::corevideo::kCVPixelBufferWidthKey));
  const auto* height = std::get_if<std::int64_t>(attributes.find(media::corevideo::kCVPixelBufferHeightKey));
  return std::make_unique<ScriptedAdaptor>(*this, width ? *width : 0, height ? *height : 0);
}

std::vector<std::string> journalLines(const std::string& journalPath) {
  std::vector<std::string> lines;
  std::istringstream text(readFile(journalPath));
  for (std::string line; std::getline(text, line);) lines.push_back(line);
  return lines;
}

// Steps by bytesPerRow but reads only rowBytes of each row. For rows of 8 bytes with a stride of
// 64, row 1 starts at byte 64 and bytes 8 to 63 are skipped, so equal pictures hash alike whatever
// their stride.
std::uint64_t pictureHash(const std::uint8_t* base, std::int64_t bytesPerRow,
                          std::int64_t rowBytes, std::int64_t height) {
  std::uint64_t h = 1469598103934665603ull;
  for (std::int64_t y = 0; y < height; ++y) {
    for (std::int64_t x = 0; x < rowBytes; ++x) {
      h = (h ^ base[y * bytesPerRow + x]) * 1099511628211ull;
    }
  }
  return h;
}

ScriptedRun runScripted(const Script& script, std::vector<std::string> args,
                        const std::function<void(int)>& feed, const ScriptedBody& body) {
  // Belongs to the parent, so the journal is still there when the child has ended; it must be read
  // before this goes out of scope.
  TempDir dir;
  const std::string journal = dir.path("journal");
  const Outcome o = runInChild(
      [&] {
        ScriptedPlatform platform(script, journal);
        RunState state;
        state.args = args;
        if (body) {
          body(state, platform);
        } else {
          runSequence(state, platform);
        }
        // Joined here, while state still exists, because a handler may refer to it and state is
        // destroyed before platform. The list is then cleared, as the platform's destructor would
        // otherwise join the same threads again, which throws.
        for (auto& t : platform.handlerThreads()) t.join();
        platform.handlerThreads().clear();
      },
      feed);
  return ScriptedRun{o.status, o.out, o.err, journalLines(journal)};
}

void prepareToPump(RunState& state, ScriptedPlatform& platform) {
  openWriterSession(state, platform);
  prepareFrameStream(state);
}

std::uint64_t expectedPictureHash(const std::string& rgba, std::int64_t width,
                                  std::int64_t height) {
  std::string bgra = rgba;
  // Swaps the first and third byte of each pixel: 10 20 30 40 becomes 30 20 10 40. The rows are
  // tightly packed here, so stride and row length are both width * 4.
  for (std::size_t i = 0; i + 3 < bgra.size(); i += 4) std::swap(bgra[i], bgra[i + 2]);
  return pictureHash(reinterpret_cast<const std::uint8_t*>(bgra.data()), width * 4, width * 4,
                     height);
}
