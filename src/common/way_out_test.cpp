#include "common/way_out.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include "child_process.h"

namespace {

void say(const char* what) { (void)!::write(STDERR_FILENO, what, std::char_traits<char>::length(what)); }

struct SaysWhenDestroyed {
  ~SaysWhenDestroyed() { say("destroyed "); }
};

// The way out while a thread still works, as the encoder's do when a frame
// fails: what is unfinished is removed, and nothing else runs on the way,
// neither exit's hooks nor the destructors of statics.
TEST(WayOut, DiscardsWhatIsUnfinishedAndEndsAtOnce) {
  const Outcome o = runInChild([] {
    static SaysWhenDestroyed lives;
    std::atexit([] { say("hook "); });
    setWayOut([]() noexcept {
      say("discarded ");
      return true;
    });
    std::thread([] {
      for (;;) std::this_thread::yield();
    }).detach();
    leave(3);
  });
  EXPECT_EQ(o.status, 3);
  EXPECT_EQ(o.err, "discarded ");
}

TEST(WayOut, BeforeItIsSetEndsWithTheStatusAlone) {
  const Outcome o = runInChild([] { leave(4); });
  EXPECT_EQ(o.status, 4);
  EXPECT_EQ(o.err, "");
  EXPECT_TRUE(discardUnfinished());
}

}  // namespace
