// The contracts of platform.h, which every backend keeps.
#include "platform/platform.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "tests/unit/environment.h"

namespace {

const uint32_t kUtf8 = platform::kUtf8CodePage;

TEST(PlatformTest, EnvironmentVariableReportsWhatItNeeds) {
  test_env::Set("RANDECHO_PLATFORM_VAR", "abc");
  test_env::Set("RANDECHO_PLATFORM_EMPTY", "");
  test_env::Unset("RANDECHO_PLATFORM_UNSET");
  const struct {
    const char16_t* name;
    uint32_t capacity;
    uint32_t result;  // units needed with the NUL, or stored without it
    std::u16string stored;
  } cases[] = {
      {u"RANDECHO_PLATFORM_UNSET", 8, 0, u""},
      {u"RANDECHO_PLATFORM_VAR", 0, 4, u""},
      {u"RANDECHO_PLATFORM_VAR", 3, 4, u""},
      {u"RANDECHO_PLATFORM_VAR", 4, 3, u"abc"},
      {u"RANDECHO_PLATFORM_EMPTY", 0, 1, u""},
      {u"RANDECHO_PLATFORM_EMPTY", 1, 0, u""},
  };
  for (const auto& c : cases) {
    char16_t buffer[8] = {u'#', u'#', u'#', u'#', u'#', u'#', u'#', u'#'};
    uint32_t result = platform::EnvironmentVariable(
        c.name, c.capacity ? buffer : nullptr, c.capacity);
    EXPECT_EQ(c.result, result) << c.capacity;
    if (result < c.capacity && result > 0) {
      EXPECT_EQ(c.stored, std::u16string(buffer));
    }
  }
  test_env::Unset("RANDECHO_PLATFORM_VAR");
  test_env::Unset("RANDECHO_PLATFORM_EMPTY");
}

// Cut to fit, the path's first units are stored (Windows since Vista and
// the POSIX backend store a NUL in the last unit, Wine and Windows XP one
// more unit of the path), and the capacity comes back.
TEST(PlatformTest, ExecutablePathIsCutToTheCapacity) {
  char16_t whole[4096];
  uint32_t length = platform::ExecutablePath(whole, 4096);
  ASSERT_GT(length, 4u);
  ASSERT_LT(length, 4096u);
  EXPECT_EQ(0, whole[length]);
  EXPECT_EQ(length, platform::ExecutablePath(whole, length + 1));

  for (uint32_t capacity : {4u, length}) {
    char16_t cut[4096];
    EXPECT_EQ(capacity, platform::ExecutablePath(cut, capacity));
    EXPECT_EQ(std::u16string(whole, capacity - 1),
              std::u16string(cut, capacity - 1));
  }
}

TEST(PlatformTest, LoneSurrogatesBecomeTheReplacementCharacter) {
  const char16_t high[] = {u'a', 0xD83D, u'b', 0};
  const char16_t low[] = {0xDE00, 0};
  char out[16];
  ASSERT_EQ(6, platform::WideToMultiByte(kUtf8, high, 3, out, sizeof(out)));
  EXPECT_EQ(
      "a\xEF\xBF\xBD"
      "b",
      std::string(out));
  ASSERT_EQ(4, platform::WideToMultiByte(kUtf8, low, 1, out, sizeof(out)));
  EXPECT_EQ("\xEF\xBF\xBD", std::string(out));
}

// Several threads through one Lock: no increment is lost.
TEST(PlatformTest, LockExcludesOtherThreads) {
  platform::Lock lock;
  platform::InitializeLock(&lock);
  const int kThreads = 4, kRounds = 500;
  long counter = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int k = 0; k < kRounds; ++k) {
        platform::EnterLock(&lock);
        long seen = counter;
        std::this_thread::yield();  // invites the others in, if they could
        counter = seen + 1;
        platform::LeaveLock(&lock);
      }
    });
  }
  for (std::thread& thread : threads)
    thread.join();
  platform::DeleteLock(&lock);
  EXPECT_EQ(kThreads * kRounds, counter);
}

}  // namespace
