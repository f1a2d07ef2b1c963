/*
 * Drives the media platform end to end and checks the movies it leaves on disk. A Movie describes
 * what to write; open builds the writer, input and adaptor from it, appendFrame feeds the frames
 * one by one, finish waits for the completion handler, and write joins these steps and returns a
 * LayerRun with what was seen. The tests then read the file back and compare its tags, times,
 * packets or pixels with what went in. Where a test needs to stop halfway, it works on a Session
 * directly. The order is fixed: start, open the session, append, mark the input finished, finish.
 */
#include "media/platform/platform.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <semaphore>
#include <thread>

#include "child_process.h"
#include "media/movie_recipe.h"
#include "movie_reader.h"
#include "printed_sets.h"
#include "test_frames.h"

namespace media {
namespace {

// An Attachment keeps views of its key and value, not copies, so strings put on a buffer must
// outlive it; the recipe's table is the source here.
void tagAsTheToolDoes(PixelBuffer& buffer) {
  for (const auto& [key, value] : recipe::kFrameAttachments) buffer.setAttachment(key, value, recipe::kFrameAttachmentMode);
}

// The defaults are what a run shows when no writer could be made: status Unknown, no handler call,
// and only the error set.
struct LayerRun {
  bool created = false;
  bool started = false;
  // Counts the appends the adaptor accepted, not the frames offered, so a refused frame shows as a
  // shortfall against the movie's frame count.
  std::int64_t appended = 0;
  AssetWriterStatus status = AssetWriterStatus::Unknown;
  ErrorRef error;
  int handlerCalls = 0;
  std::size_t poolBuffers = 0;
};

// Frame n is shown at n / timescale seconds. Zeros in the plan leave the choice to the planner,
// and empty settings stand for the recipe's own output settings at this width and height.
struct Movie {
  std::string path;
  int width = 16;
  int height = 8;
  // Tightly packed RGBA, four bytes a pixel, one string per frame; fillFromRgba turns each into
  // the pool's BGRA buffer.
  std::vector<std::string> frames;
  std::int32_t timescale = 30;
  WorkerPlan plan;
  prores::InstructionSetMask instructionSets = prores::kEveryInstructionSet;
  Dictionary settings;
};

// A fatal assertion returns from this function alone, so the loop in write goes on with the next
// frame and the test is marked as failed. The wait for readiness comes first because it is what
// holds a fast producer back.
void appendFrame(const Movie& m, AssetWriterInput& input, PixelBufferAdaptor& adaptor,
                 std::int64_t n, LayerRun& run) {
  while (!input.isReadyForMoreMediaData()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  auto pool = adaptor.pixelBufferPool();
  ASSERT_TRUE(pool);
  PixelBufferRef buffer;
  ASSERT_EQ(pool->createPixelBuffer(&buffer), corevideo::kCVReturnSuccess);
  fillFromRgba(*buffer, m.frames[static_cast<std::size_t>(n)]);
  tagAsTheToolDoes(*buffer);
  if (adaptor.appendPixelBuffer(buffer, makeMediaTime(n, m.timescale))) ++run.appended;
}

// A writer with its input and adaptor, started, its session open at zero.
struct Session {
  // Members are destroyed in reverse order, so at the end of a scope the adaptor goes before the
  // input, the input before the writer, and the platform last.
  std::unique_ptr<MediaPlatform> platform;
  std::unique_ptr<AssetWriter> writer;
  std::unique_ptr<AssetWriterInput> input;
  std::unique_ptr<PixelBufferAdaptor> adaptor;
  ErrorRef creationError;
  bool started = false;
};

// Returns early with a null writer when creation is refused, and the reason is then in
// creationError. A refused start still gives a full session with started false, so that callers
// can finish it and read the writer's error.
Session open(const Movie& m) {
  Session s;
  s.platform = makePlatform({m.plan, m.instructionSets});
  s.writer = s.platform->createAssetWriter(m.path, avfoundation::AVFileTypeQuickTimeMovie, &s.creationError);
  if (!s.writer) return s;
  s.input = s.platform->createAssetWriterInput(
      avfoundation::AVMediaTypeVideo, m.settings.entries().empty() ? recipe::outputSettings(m.width, m.height) : m.settings);
  s.adaptor = s.platform->createPixelBufferAdaptor(*s.input, recipe::sourcePixelBufferAttributes(m.width, m.height));
  s.writer->addInput(*s.input);
  s.started = s.writer->startWriting();
  s.writer->startSessionAtSourceTime(kMediaTimeZero);
  return s;
}

// Marks the input finished, finishes and waits; how often the handler ran.
int finish(Session& s) {
  // The handler refers to two locals of this function and may run on another thread, so the
  // function must not return before the acquire. The count is raised before the release, which
  // makes it visible to the read that follows the acquire.
  s.input->markAsFinished();
  std::atomic<int> calls{0};
  std::binary_semaphore done(0);
  s.writer->finishWritingWithCompletionHandler([&] {
    ++calls;
    done.release();
  });
  done.acquire();
  return calls;
}

// Drives the layer as the tool does.
LayerRun write(const Movie& m) {
  LayerRun run;
  Session s = open(m);
  if (!s.writer) {
    run.error = s.creationError;
    return run;
  }
  run.created = true;
  run.started = s.started;
  // A failed start skips the frames but not the finish below: the completion handler is expected
  // to run once for a writer that never started, too.
  for (std::size_t n = 0; run.started && n < m.frames.size(); ++n) {
    appendFrame(m, *s.input, *s.adaptor, static_cast<std::int64_t>(n), run);
  }
  // Read while the session is still whole, and the pool may be absent. The pointer is dropped at
  // the end of this statement, so write holds no reference to the pool while finishing.
  if (auto pool = s.adaptor->pixelBufferPool()) run.poolBuffers = pool->buffersAllocated();
  run.handlerCalls = finish(s);
  run.status = s.writer->status();
  run.error = s.writer->error();
  return run;
}

// The file name is the same for each movie made in one directory, so a test that needs two movies
// takes two directories or changes the path.
Movie movie(const TempDir& dir, int width, int height, int count) {
  Movie m;
  m.path = dir.path("m.mov");
  m.width = width;
  m.height = height;
  for (int n = 0; n < count; ++n) m.frames.push_back(testFrame(width, height, n));
  return m;
}

TEST(PlatformWriter, WritesProRes4444WithAlphaAndBt709ThatReadersAgreeOn) {
  TempDir dir;
  // Both sides are one past a multiple of 16 (33 = 2 x 16 + 1, 17 = 16 + 1), so the last
  // macroblock column and row hold a single line of picture and the rest is padding that must not
  // show in the size read back.
  const Movie m = movie(dir, 33, 17, 5);
  const LayerRun run = write(m);
  ASSERT_EQ(run.status, AssetWriterStatus::Completed) << (run.error ? run.error->description() : "");
  EXPECT_EQ(run.handlerCalls, 1);

  const ReadMovie r = readMovie(m.path);
  ASSERT_EQ(r.failure, "");
  EXPECT_EQ(r.videoStreams, 1);
  EXPECT_EQ(r.codec, AV_CODEC_ID_PRORES);
  EXPECT_EQ(r.codecTag, MKTAG('a', 'p', '4', 'h'));
  EXPECT_EQ(r.profile, AV_PROFILE_PRORES_4444);
  EXPECT_EQ(r.width, 33);
  EXPECT_EQ(r.height, 17);
  EXPECT_EQ(r.bitsPerCodedSample, 32);
  EXPECT_EQ(r.primaries, AVCOL_PRI_BT709);
  EXPECT_EQ(r.transfer, AVCOL_TRC_BT709);
  EXPECT_EQ(r.matrix, AVCOL_SPC_BT709);
  EXPECT_EQ(r.range, AVCOL_RANGE_MPEG);
  // Fatal, since the loop indexes the movie's frames with the count read from the file.
  ASSERT_EQ(r.frames.size(), 5u);
  for (std::size_t n = 0; n < r.frames.size(); ++n) {
    const ReadFrame& f = r.frames[n];
    EXPECT_EQ(f.primaries, AVCOL_PRI_BT709);
    EXPECT_EQ(f.transfer, AVCOL_TRC_BT709);
    EXPECT_EQ(f.matrix, AVCOL_SPC_BT709);
    // Alpha is coded without loss and must match exactly; colour passes through a matrix and a
    // quantiser, so it gets a small tolerance for the worst sample and a tighter one for the mean.
    const Fidelity fidelity = compare(f, m.frames[n]);
    ASSERT_TRUE(fidelity.sizeMatches);
    EXPECT_EQ(fidelity.alphaMismatches, 0u) << "frame " << n;
    EXPECT_LE(fidelity.worstColour, 6) << "frame " << n;
    EXPECT_LE(fidelity.meanColour, 1.0) << "frame " << n;
  }
}

TEST(PlatformWriter, KeepsEveryAlphaValueExactly) {
  TempDir dir;
  Movie m = movie(dir, 256, 2, 1);
  // Byte 3 of each RGBA pixel is its alpha. The two rows of 256 pixels each run through 0 to 255:
  // pixel 300 is column 44 of the second row and gets 300 & 255 = 44.
  for (int x = 0; x < 512; ++x) m.frames[0][static_cast<std::size_t>(x) * 4 + 3] = static_cast<char>(x & 255);
  ASSERT_EQ(write(m).status, AssetWriterStatus::Completed);
  const ReadMovie r = readMovie(m.path);
  ASSERT_EQ(r.frames.size(), 1u);
  for (int x = 0; x < 512; ++x) ASSERT_EQ(r.frames[0].alpha[static_cast<std::size_t>(x)], x & 255);
}

TEST(PlatformWriter, PresentsFrameNAtExactlyNOverTheTimescale) {
  // From one frame a second to the largest 32-bit signed value, where any rounding or narrowing of
  // times would show.
  for (const std::int32_t timescale : {1, 24, 30, 1001, 90000, 2147483647}) {
    TempDir dir;
    Movie m = movie(dir, 16, 16, 4);
    m.timescale = timescale;
    ASSERT_EQ(write(m).status, AssetWriterStatus::Completed) << timescale;
    const ReadMovie r = readMovie(m.path, false);
    ASSERT_EQ(r.pts.size(), 4u) << timescale;
    for (std::int64_t n = 0; n < 4; ++n) {
      // Both sides are compared as exact seconds, so the file may use another time base: frame 3
      // at timescale 30 must land on 3/30, whatever unit its stamps are counted in.
      const AVRational exact{1, timescale};
      EXPECT_EQ(exactSeconds(r.pts[static_cast<std::size_t>(n)], r.timeBase), exactSeconds(n, exact))
          << "timescale " << timescale;
    }
    // The last sample lasts one unit, as every one before it.
    EXPECT_EQ(exactSeconds(r.streamDuration, r.timeBase), exactSeconds(4, AVRational{1, timescale}));
  }
}

// With seven workers packets can be ready in another order than their frames came, and 23 frames
// do not divide evenly among them (3 x 7 + 2). The movie must still hold the same bytes in the
// same order as one worker's.
TEST(PlatformWriter, OneWorkerAndManyWriteTheSamePackets) {
  TempDir one, many;
  Movie a = movie(one, 48, 32, 23);
  Movie b = movie(many, 48, 32, 23);
  a.plan = {1};
  b.plan = {7};
  ASSERT_EQ(write(a).status, AssetWriterStatus::Completed);
  ASSERT_EQ(write(b).status, AssetWriterStatus::Completed);
  const ReadMovie ra = readMovie(a.path, false), rb = readMovie(b.path, false);
  ASSERT_EQ(ra.packets.size(), 23u);
  // A plain comparison, so that a mismatch does not print the packets' bytes.
  EXPECT_TRUE(ra.packets == rb.packets);
  EXPECT_EQ(ra.pts, rb.pts);
}

// The whole pipeline (the queue, several workers, the reorder window, the
// muxer) on each instruction set the machine has, on frames with edge
// slices and noise: the portable kernels' movie, byte for byte.
class EachSet : public ::testing::TestWithParam<prores::NamedInstructionSet> {};

TEST_P(EachSet, WritesThePortableKernelsMovie) {
  if (!prores::machineHas(GetParam().set)) GTEST_SKIP() << "this machine does not run " << GetParam().name;
  TempDir dir;
  // Neither side is a multiple of 16 (210 = 13 x 16 + 2, 70 = 4 x 16 + 6), which brings in the
  // edge slices.
  Movie portable = movie(dir, 210, 70, 9);
  // The seed is fixed and the generator's sequence is set by the standard, so the noise is the
  // same on every run and machine.
  std::mt19937 random(11);
  for (const std::size_t n : {2u, 5u}) {
    for (char& byte : portable.frames[n]) byte = static_cast<char>(random());
  }
  portable.plan = {3};
  portable.instructionSets = prores::only(prores::InstructionSet::Portable);
  // Copied only after the noise is in, so both movies have identical frames and plan and differ in
  // path and instruction set alone.
  Movie each = portable;
  each.path = dir.path("each.mov");
  each.instructionSets = prores::only(GetParam().set);
  ASSERT_EQ(write(portable).status, AssetWriterStatus::Completed);
  ASSERT_EQ(write(each).status, AssetWriterStatus::Completed);
  const ReadMovie expected = readMovie(portable.path, false), r = readMovie(each.path);
  ASSERT_EQ(r.failure, "");
  ASSERT_EQ(r.packets.size(), 9u);
  EXPECT_TRUE(r.packets == expected.packets);
  EXPECT_EQ(r.pts, expected.pts);
  for (std::size_t n = 0; n < r.frames.size(); ++n) {
    EXPECT_EQ(compare(r.frames[n], each.frames[n]).alphaMismatches, 0u) << n;
  }
}

// The set's name becomes part of the test's name, so it must be unique and made of letters, digits
// or underscores, as GoogleTest requires.
INSTANTIATE_TEST_SUITE_P(Platform, EachSet, ::testing::ValuesIn(prores::kVectorInstructionSets),
                         [](const auto& each) { return std::string(each.param.name); });

TEST(PlatformWriter, AFastProducerIsHeldBackSoMemoryStaysBounded) {
  TempDir dir;
  Movie m = movie(dir, 64, 48, 1);
  // One picture repeated 1500 times: the content does not matter here, only that far more frames
  // are offered than may wait at once.
  m.frames.resize(1500, m.frames.front());
  m.plan = {2};
  const LayerRun run = write(m);
  ASSERT_EQ(run.status, AssetWriterStatus::Completed);
  EXPECT_EQ(run.appended, 1500);
  // Bounded by the queue and the workers, not by the 1500 frames offered.
  EXPECT_LE(run.poolBuffers, 300u);
  const ReadMovie r = readMovie(m.path, false);
  ASSERT_EQ(r.pts.size(), 1500u);
  // At the default timescale of 30 the stamps read back count frames directly, so a lost, doubled
  // or reordered frame breaks the sequence.
  for (std::size_t n = 0; n < r.pts.size(); ++n) ASSERT_EQ(r.pts[n], static_cast<std::int64_t>(n));
}

TEST(PlatformWriter, CompletesWithoutFramesAndWritesNothing) {
  TempDir dir;
  const Movie m = movie(dir, 20, 10, 0);
  // A file already at the path must survive a run with no frames. The single directory entry
  // counted at the end is this file, which also shows that no temporary one stays behind.
  writeFile(m.path, "what stood there");
  const LayerRun run = write(m);
  EXPECT_EQ(run.status, AssetWriterStatus::Completed);
  EXPECT_EQ(run.handlerCalls, 1);
  EXPECT_EQ(readFile(m.path), "what stood there");
  const std::filesystem::directory_iterator entries(dir.path());
  EXPECT_EQ(std::distance(begin(entries), end(entries)), 1);
}

struct Refusal {
  const char* name;
  Dictionary settings;
  // A part of the error's description, not the whole of it.
  const char* reason;
};

TEST(PlatformWriter, RefusesWhatItCannotWriteAtStartWithTheReason) {
  // The slice counts follow from slices of 128 x 16 pixels: 16384 x 8192 gives 128 x 512 = 65536,
  // one too many, and 32767 x 4081 rounds up to 256 x 256, the same number. The area case has
  // sides that are each allowed, as 32767 is in the narrow case, but is refused for the two
  // together.
  const Refusal cases[] = {
      {"codec", {{avfoundation::AVVideoCodecKey, std::string("avc1")}, {avfoundation::AVVideoWidthKey, std::int64_t{16}}, {avfoundation::AVVideoHeightKey, std::int64_t{8}}}, "avc1"},
      {"no width", {{avfoundation::AVVideoCodecKey, std::string("ap4h")}, {avfoundation::AVVideoHeightKey, std::int64_t{8}}}, "the width is missing"},
      {"text width", {{avfoundation::AVVideoCodecKey, std::string("ap4h")}, {avfoundation::AVVideoWidthKey, std::string("16")}, {avfoundation::AVVideoHeightKey, std::int64_t{8}}}, "the width is missing or not a number"},
      {"wide", {{avfoundation::AVVideoCodecKey, std::string("ap4h")}, {avfoundation::AVVideoWidthKey, std::int64_t{70000}}, {avfoundation::AVVideoHeightKey, std::int64_t{8}}}, "the width 70000 is outside"},
      {"huge", {{avfoundation::AVVideoCodecKey, std::string("ap4h")}, {avfoundation::AVVideoWidthKey, INT64_MAX}, {avfoundation::AVVideoHeightKey, INT64_MAX}}, "9223372036854775807"},
      {"zero", {{avfoundation::AVVideoCodecKey, std::string("ap4h")}, {avfoundation::AVVideoWidthKey, std::int64_t{16}}, {avfoundation::AVVideoHeightKey, std::int64_t{0}}}, "the height 0 is outside"},
      {"signed", {{avfoundation::AVVideoCodecKey, std::string("ap4h")}, {avfoundation::AVVideoWidthKey, std::int64_t{16}}, {avfoundation::AVVideoHeightKey, std::int64_t{32768}}}, "32768"},
      {"area", {{avfoundation::AVVideoCodecKey, std::string("ap4h")}, {avfoundation::AVVideoWidthKey, std::int64_t{32767}}, {avfoundation::AVVideoHeightKey, std::int64_t{32767}}}, "32767x32767"},
      // The picture header counts slices in 16 bits.
      {"slices", {{avfoundation::AVVideoCodecKey, std::string("ap4h")}, {avfoundation::AVVideoWidthKey, std::int64_t{16384}}, {avfoundation::AVVideoHeightKey, std::int64_t{8192}}}, "has 65536 slices, more than a ProRes frame can count (65535)"},
      {"slices, narrow", {{avfoundation::AVVideoCodecKey, std::string("ap4h")}, {avfoundation::AVVideoWidthKey, std::int64_t{32767}}, {avfoundation::AVVideoHeightKey, std::int64_t{4081}}}, "has 65536 slices"},
      {"unknown", {{avfoundation::AVVideoCodecKey, std::string("ap4h")}, {avfoundation::AVVideoWidthKey, std::int64_t{16}}, {avfoundation::AVVideoHeightKey, std::int64_t{8}}, {"AVVideoFrameRate", std::int64_t{30}}}, "AVVideoFrameRate"},
      {"colour", {{avfoundation::AVVideoCodecKey, std::string("ap4h")}, {avfoundation::AVVideoWidthKey, std::int64_t{16}}, {avfoundation::AVVideoHeightKey, std::int64_t{8}},
                  {avfoundation::AVVideoColorPropertiesKey, makeNested({{avfoundation::AVVideoColorPrimariesKey, std::string("P3_D65")}})}}, "AVVideoColorPrimariesKey"},
  };
  for (const auto& c : cases) {
    // A new directory for each case, so the check that no file exists cannot be upset by an
    // earlier one.
    TempDir dir;
    Movie m = movie(dir, 16, 8, 1);
    m.settings = c.settings;
    const LayerRun run = write(m);
    EXPECT_FALSE(run.started) << c.name;
    EXPECT_EQ(run.status, AssetWriterStatus::Failed) << c.name;
    EXPECT_EQ(run.handlerCalls, 1) << c.name;
    ASSERT_TRUE(run.error) << c.name;
    EXPECT_NE(run.error->description().find(c.reason), std::string::npos) << c.name << ": " << run.error->description();
    EXPECT_FALSE(std::filesystem::exists(m.path)) << c.name;
  }
}

TEST(PlatformWriter, RefusesAPlaceThatIsNoFileWithTheSystemsReason) {
  TempDir dir;
  std::filesystem::create_directory(dir.path("folder"));
  // A plain open of a FIFO for writing waits for a reader, and none comes here, so the refusal has
  // to arrive without such a wait.
  ASSERT_EQ(::mkfifo(dir.path("fifo").c_str(), 0600), 0);
  const std::pair<std::string, std::string> places[] = {
      {dir.path("missing/m.mov"), "No such file or directory"},
      {dir.path("folder"), "Is a directory"},
      {dir.path("fifo"), "named pipe"},
      {"", "No such file or directory"},
  };
  for (const auto& [path, reason] : places) {
    Movie m = movie(dir, 16, 8, 1);
    m.path = path;
    const LayerRun run = write(m);
    EXPECT_FALSE(run.started) << path;
    ASSERT_TRUE(run.error) << path;
    EXPECT_NE(run.error->description().find(reason), std::string::npos) << run.error->description();
    EXPECT_NE(run.error->debugDescription().find(reason), std::string::npos) << run.error->debugDescription();
  }
  EXPECT_TRUE(std::filesystem::is_directory(dir.path("folder")));
}

// The type is judged before there is a writer to ask, so the reason comes through the out
// parameter and the returned pointer is null.
TEST(PlatformWriter, RefusesAnotherFileTypeAtCreation) {
  auto platform = makePlatform();
  ErrorRef error;
  EXPECT_FALSE(platform->createAssetWriter("x.mp4", "public.mpeg-4", &error));
  ASSERT_TRUE(error);
  EXPECT_NE(error->description().find("public.mpeg-4"), std::string::npos);
}

TEST(PlatformWriter, AFailedWriterAnswersReadyAndRefusesEveryAppend) {
  TempDir dir;
  Movie m = movie(dir, 16, 8, 2);
  m.plan = {2};
  Session s = open(m);
  ASSERT_TRUE(s.started);
  auto pool = s.adaptor->pixelBufferPool();
  PixelBufferRef buffer;
  ASSERT_EQ(pool->createPixelBuffer(&buffer), corevideo::kCVReturnSuccess);
  EXPECT_TRUE(s.adaptor->appendPixelBuffer(buffer, makeMediaTime(1, 30)));
  EXPECT_FALSE(s.adaptor->appendPixelBuffer(buffer, makeMediaTime(1, 30)));  // a repeated time
  EXPECT_EQ(s.writer->status(), AssetWriterStatus::Failed);
  ASSERT_TRUE(s.writer->error());
  EXPECT_NE(s.writer->error()->description().find("increase"), std::string::npos);
  // A failed writer must keep answering ready: a producer that waits for readiness, as appendFrame
  // does, would otherwise loop for ever instead of reaching the append that tells it of the
  // failure.
  for (int i = 0; i < 50; ++i) EXPECT_TRUE(s.input->isReadyForMoreMediaData());
  // The time 5/30 is later than the accepted 1/30 and would do on its own; it is refused because
  // the failure is final.
  EXPECT_FALSE(s.adaptor->appendPixelBuffer(buffer, makeMediaTime(5, 30)));
  EXPECT_EQ(finish(s), 1);
  EXPECT_EQ(s.writer->status(), AssetWriterStatus::Failed);
}

// Frames still queued while finishing is under way: destroying the writer
// ends it at once, runs the handler once and leaves nothing at the path.
TEST(PlatformWriter, DestroyingAWriterThatIsFinishingEndsAtOnce) {
  TempDir dir;
  // Run in a child process so that a hang is reported as a status of -1 rather than stalling the
  // whole test program.
  const Outcome o = runInChild([&] {
    Movie m = movie(dir, 640, 480, 1);
    m.plan = {1};
    Session s = open(m);
    if (!s.started) std::exit(3);
    auto pool = s.adaptor->pixelBufferPool();
    // Appends without asking for readiness, so twenty frames pile up in front of a single worker
    // and some should still wait when finishing begins. Exit codes 3 and 4 tell a failed start
    // from a refused append.
    for (int n = 0; n < 20; ++n) {
      PixelBufferRef buffer;
      pool->createPixelBuffer(&buffer);
      if (!s.adaptor->appendPixelBuffer(buffer, makeMediaTime(n, 30))) std::exit(4);
    }
    s.input->markAsFinished();
    std::atomic<int> calls{0};
    s.writer->finishWritingWithCompletionHandler([&] { ++calls; });
    // Move assignment replaces the members in the order they are declared, so here the platform
    // goes first, then the writer, the input and the adaptor. It happens while calls is still
    // alive, because the handler that runs during it refers to that counter.
    s = Session{};
    std::printf("%d", calls.load());
  });
  EXPECT_EQ(o.status, 0);  // -1: it hung
  EXPECT_EQ(o.out, "1");
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

}  // namespace
}  // namespace media
