/*
 * Runs TrackClock through tables of accepted and refused times, with a new clock for each row so
 * that no timescale or last time carries over. The end of the second test covers a clock whose
 * session has not started.
 */
#include "media/pipeline/track_clock.h"

#include <gtest/gtest.h>

#include <limits>

namespace media {
namespace {

constexpr std::int64_t kLargest = std::numeric_limits<std::int64_t>::max();

TEST(TrackClock, CountsExactUnitsOfTheFirstTimescaleFromTheSessionStart) {
  struct Case {
    MediaTime start;
    MediaTime time;
    std::int64_t pts;
  };
  const Case cases[] = {
      {{0, 1}, {0, 30}, 0},
      {{0, 1}, {7, 2147483647}, 7},
      {{2, 1}, {60, 30}, 0},          // the session starts two seconds in
      {{1, 2}, {20, 30}, 5},          // half a second is 15 thirtieths
      {{0, 1}, {kLargest, 30}, kLargest},
  };
  for (const auto& c : cases) {
    TrackClock clock;
    clock.startSession(c.start);
    // No row expects -1, so a pts that was never set would show.
    std::int64_t pts = -1;
    EXPECT_EQ(clock.take(c.time, &pts), nullptr) << c.time.value << "/" << c.time.timescale;
    EXPECT_EQ(pts, c.pts);
    EXPECT_EQ(clock.timescale(), c.time.timescale);
  }
}

TEST(TrackClock, RefusesEveryTimeThatIsNotExactAndRising) {
  struct Case {
    const char* reason;
    MediaTime start;
    MediaTime first;  // taken before, unless its timescale is 0
    MediaTime time;
  };
  // A start of 1/1 is 30 units, so 29 lies one before it; 1/7 would be 30/7 units, which is not
  // whole; a start of -1/1 adds 30 to the largest value and passes the 64-bit range.
  const Case cases[] = {
      {"increase", {0, 1}, {3, 30}, {3, 30}},
      {"increase", {0, 1}, {3, 30}, {2, 30}},
      {"differs", {0, 1}, {3, 30}, {4, 25}},
      {"timescale", {0, 1}, {0, 0}, {1, 0}},
      {"timescale", {0, 1}, {0, 0}, {1, -30}},
      {"before the session start", {1, 1}, {0, 0}, {29, 30}},
      {"whole number", {1, 7}, {0, 0}, {30, 30}},
      {"too large", {-1, 1}, {0, 0}, {kLargest, 30}},
  };
  for (const auto& c : cases) {
    TrackClock clock;
    clock.startSession(c.start);
    std::int64_t pts = -1;
    if (c.first.timescale != 0) {
      ASSERT_EQ(clock.take(c.first, &pts), nullptr) << c.reason;
    }
    const ErrorRef refusal = clock.take(c.time, &pts);
    ASSERT_NE(refusal, nullptr) << c.reason;
    // The text is matched too, so a time refused under the wrong rule does not pass.
    EXPECT_NE(refusal->description().find(c.reason), std::string::npos) << refusal->description();
  }
  TrackClock unstarted;
  std::int64_t pts = 0;
  EXPECT_NE(unstarted.take({0, 30}, &pts), nullptr);
  // Before any frame the track counts in the session's timescale.
  unstarted.startSession({0, 600});
  // The refused take() returned before it could adopt 30, so the session's 600 still counts.
  EXPECT_EQ(unstarted.timescale(), 600);
}

}  // namespace
}  // namespace media
