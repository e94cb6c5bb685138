/*
 * Checks on real threads that a start flag word splits into suspension and priority, and that join
 * and deletion wait for the body. CountingThread counts its runs in an atomic, which the tests
 * read after a join to prove that the body ran exactly once.
 */
#include "audio/thread.h"

#include <gtest/gtest.h>

#include <atomic>

#include "runtime/memory.h"

namespace {

class CountingThread : public Thread {
 public:
  int run() override {
    runs.fetch_add(1);
    return 0;
  }
  std::atomic<int> runs{0};
};

TEST(ThreadTest, StartFlagsGiveSuspensionAndPriority) {
  struct Case {
    uint32_t flags;
    bool suspended;
    uint32_t code;
    int level;
  };
  // Bit 0 asks for suspension and is stripped from the code: 5 starts suspended with code 4, at
  // the same level as a plain 4.
  const Case cases[] = {
      {4, false, 4, THREAD_LEVEL_NORMAL},        {5, true, 4, THREAD_LEVEL_NORMAL},
      {2, false, 2, THREAD_LEVEL_LOWEST},        {0, false, 0, THREAD_LEVEL_TIME_CRITICAL},
      {8, false, 8, THREAD_LEVEL_TIME_CRITICAL},
  };
  for (const Case& c : cases) {
    CountingThread thread;
    thread.start(c.flags);
    ASSERT_NE(thread.handle, nullptr) << c.flags;
    EXPECT_NE(thread.threadId, 0u);
    EXPECT_EQ(thread.priorityCode, c.code) << c.flags;
    EXPECT_EQ(platformThreadPriority(thread.handle), c.level) << c.flags;
    if (c.suspended) {
      // A thread started after it has run its body and ended meanwhile.
      CountingThread later;
      later.start(THREAD_CODE_NORMAL);
      later.join();
      ASSERT_EQ(later.runs.load(), 1);
      EXPECT_EQ(thread.runs.load(), 0) << "a suspended thread must not run";
      // Resumed before the join below, since the body must still run for the count of 1 expected
      // there.
      platformResumeThread(thread.handle);
    }
    thread.join();
    EXPECT_EQ(thread.handle, nullptr);
    EXPECT_EQ(thread.runs.load(), 1) << c.flags;
  }
}

TEST(ThreadTest, JoinIsSafeUnstartedAndTwiceAndDestructionWaits) {
  Thread unstarted;
  unstarted.join();  // returns at once
  EXPECT_EQ(unstarted.handle, nullptr);

  Thread plain;  // the base body ends at once
  plain.start(THREAD_CODE_NORMAL);
  plain.join();
  // The first join cleared the handle, so the second has no thread left to wait for.
  plain.join();
  EXPECT_EQ(plain.handle, nullptr);

  // Deleting through the base waits for the body, whose result it no longer needs.
  CountingThread* counting = newObject<CountingThread>();
  ASSERT_NE(counting, nullptr);
  counting->start(THREAD_CODE_NORMAL);
  Thread* base = counting;
  deleteObject(base);
  EXPECT_EQ(base, nullptr);
}

}  // namespace
