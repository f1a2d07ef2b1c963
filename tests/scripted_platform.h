#pragma once

#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "media/asset_writer.h"

// What the scripted platform answers. Every call it receives is written at
// once as a line to a journal file, so a test can read the calls even when
// the run ended inside a stage.
struct Script {
  bool refuseWriter = false;
  media::ErrorRef writerError = nullptr;
  bool refuseStart = false;
  media::ErrorRef startError = nullptr;
  int notReadyBeforeEachFrame = 0;
  bool noPool = false;
  int poolStatus = media::corevideo::kCVReturnSuccess;
  bool poolGivesNothing = false;
  std::int64_t poolHeight = 0;  // 0: the height the attributes ask for
  std::int64_t refuseAppendAt = -1;
  media::ErrorRef appendError = nullptr;
  media::AssetWriterStatus finishStatus = media::AssetWriterStatus::Completed;
  media::ErrorRef finishError = nullptr;
  bool handlerWithinFinish = false;
};

class ScriptedPlatform : public media::MediaPlatform {
 public:
  ScriptedPlatform(Script script, std::string journalPath);
  ~ScriptedPlatform() override;

  std::unique_ptr<media::AssetWriter> createAssetWriter(const std::filesystem::path& path,
                                                        const std::string& fileType,
                                                        media::ErrorRef* error) override;
  std::unique_ptr<media::AssetWriterInput> createAssetWriterInput(
      const std::string& mediaType, const media::Dictionary& outputSettings) override;
  std::unique_ptr<media::PixelBufferAdaptor> createPixelBufferAdaptor(
      media::AssetWriterInput& input, const media::Dictionary& attributes) override;

  void record(const std::string& line) const;
  const Script& script() const { return script_; }
  std::vector<std::thread>& handlerThreads() { return handlerThreads_; }
  // Set by the writer it creates, for a refused append.
  std::function<void(media::ErrorRef)> failWriter;

 private:
  const Script script_;
  int journal_ = -1;
  std::vector<std::thread> handlerThreads_;
};

// The journal's lines.
std::vector<std::string> journalLines(const std::string& journalPath);

// FNV-1a over the picture bytes of a BGRA buffer, padding left out.
std::uint64_t pictureHash(const std::uint8_t* base, std::int64_t bytesPerRow,
                          std::int64_t rowBytes, std::int64_t height);

struct Outcome;
struct RunState;

// A run in a child process against the scripted platform, and the calls it
// made. Without a body, the whole run sequence runs on `args`.
struct ScriptedRun {
  int status = -1;
  std::string out;
  std::string err;
  std::vector<std::string> calls;
};
using ScriptedBody = std::function<void(RunState&, ScriptedPlatform&)>;
ScriptedRun runScripted(const Script& script, std::vector<std::string> args,
                        const std::function<void(int)>& feed = {}, const ScriptedBody& body = {});

// The stages before the pump, run on the state's size: for a test that starts
// the pump from a state of its own.
void prepareToPump(RunState& state, ScriptedPlatform& platform);

// The BGRA picture hash that the given RGBA frame must arrive as.
std::uint64_t expectedPictureHash(const std::string& rgba, std::int64_t width, std::int64_t height);
