// The processors a Linux process may use: its affinity mask, and the CPU
// quota of its control groups read from their files.
#include "platform/processors.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "platform/cgroup_linux.h"

namespace {

namespace fs = std::filesystem;

TEST(CgroupQuota, CpuMaxIsReadAsProcessorsRoundedUp) {
  const struct {
    const char* text;
    std::optional<unsigned> processors;
  } cases[] = {
      {"max 100000\n", std::nullopt},   // no quota
      {"max\n", std::nullopt},          // written without a period
      {"150000 100000\n", 2u},          // one and a half processors' time
      {"100000 100000\n", 1u},
      {"50000 100000", 1u},             // less than one keeps one
      {"400000 100000\n", 4u},
      {"250000 50000\n", 5u},
      {"150000\n", 2u},                 // the period defaults to 100 ms
      {"", std::nullopt},               // malformed: no figure is trusted
      {"\n", std::nullopt},
      {"abc 100000\n", std::nullopt},
      {"150000 0\n", std::nullopt},
      {"0 100000\n", std::nullopt},
      {"-1 100000\n", std::nullopt},
      {"150000 100000 7\n", std::nullopt},
      {"1.5 100000\n", std::nullopt},
      {"99999999999999999999999 100000\n", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(CpuMaxProcessors(c.text), c.processors);
  }
}

TEST(CgroupQuota, CfsQuotaIsReadAsProcessorsRoundedUp) {
  EXPECT_EQ(CfsQuotaProcessors("-1\n", "100000\n"), std::nullopt);
  EXPECT_EQ(CfsQuotaProcessors("250000\n", "100000\n"), 3u);
  EXPECT_EQ(CfsQuotaProcessors("100000\n", "100000\n"), 1u);
  EXPECT_EQ(CfsQuotaProcessors("x\n", "100000\n"), std::nullopt);
  EXPECT_EQ(CfsQuotaProcessors("150000\n", "\n"), std::nullopt);
}

// A small /sys/fs/cgroup of files, under a folder of the test's own.
class CgroupFolders : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "cgroup-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
  }
  void TearDown() override { fs::remove_all(root_); }
  void Write(const std::string& relative, const std::string& text) {
    fs::create_directories((root_ / relative).parent_path());
    std::ofstream(root_ / relative) << text;
  }
  std::optional<unsigned> Quota(const std::string& selfCgroup) const {
    return CgroupQuotaProcessors(selfCgroup, root_.string());
  }
  fs::path root_;
};

TEST_F(CgroupFolders, TheTightestQuotaOfTheGroupAndItsAncestorsCounts) {
  Write("user.slice/cpu.max", "300000 100000\n");
  Write("user.slice/app.scope/cpu.max", "max 100000\n");
  EXPECT_EQ(Quota("0::/user.slice/app.scope\n"), 3u);
  Write("user.slice/app.scope/cpu.max", "150000 100000\n");
  EXPECT_EQ(Quota("0::/user.slice/app.scope\n"), 2u);
  // A group namespace shows the process at the root: the root's file.
  Write("cpu.max", "100000 100000\n");
  EXPECT_EQ(Quota("0::/\n"), 1u);
}

TEST_F(CgroupFolders, NoQuotaWhereTheFilesSayNoneOrCannotBeRead) {
  EXPECT_EQ(Quota("0::/none/here\n"), std::nullopt);
  Write("a/cpu.max", "max 100000\n");
  EXPECT_EQ(Quota("0::/a\n"), std::nullopt);
  Write("b/cpu.max", "junk\n");
  EXPECT_EQ(Quota("0::/b\n"), std::nullopt);
  EXPECT_EQ(Quota(""), std::nullopt);
  EXPECT_EQ(Quota("garbage without colons\n"), std::nullopt);
  EXPECT_EQ(Quota("0::relative/path\n"), std::nullopt);
}

TEST_F(CgroupFolders, VersionOneQuotaIsReadFromTheCpuHierarchy) {
  Write("cpu,cpuacct/docker/abc/cpu.cfs_quota_us", "150000\n");
  Write("cpu,cpuacct/docker/abc/cpu.cfs_period_us", "100000\n");
  // Another controller's hierarchy with the same path is not the cpu's.
  Write("memory/docker/abc/cpu.cfs_quota_us", "100000\n");
  Write("memory/docker/abc/cpu.cfs_period_us", "100000\n");
  EXPECT_EQ(Quota("12:memory:/docker/abc\n4:cpu,cpuacct:/docker/abc\n"), 2u);
  Write("cpu,cpuacct/docker/abc/cpu.cfs_quota_us", "-1\n");
  EXPECT_EQ(Quota("12:memory:/docker/abc\n4:cpu,cpuacct:/docker/abc\n"), std::nullopt);
  // Mounted under cpu alone.
  Write("cpu/g/cpu.cfs_quota_us", "400000\n");
  Write("cpu/g/cpu.cfs_period_us", "100000\n");
  EXPECT_EQ(Quota("3:cpu:/g\n"), 4u);
}

// The processors this process may run on now, as the kernel says.
unsigned AffinityCount() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 0;
  return static_cast<unsigned>(CPU_COUNT(&set));
}

// In a child, so that the test's own mask stays: the child runs on the
// first `count` processors of the mask and exits with what it counted.
unsigned CountedOn(unsigned count) {
  const pid_t child = fork();
  if (child == 0) {
    cpu_set_t all, some;
    CPU_ZERO(&some);
    if (sched_getaffinity(0, sizeof all, &all) != 0) _exit(200);
    unsigned taken = 0;
    for (int cpu = 0; cpu < CPU_SETSIZE && taken < count; ++cpu) {
      if (!CPU_ISSET(cpu, &all)) continue;
      CPU_SET(cpu, &some);
      ++taken;
    }
    if (sched_setaffinity(0, sizeof some, &some) != 0) _exit(201);
    _exit(static_cast<int>(UsableProcessorCount()));
  }
  int status = 0;
  if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status)) return 0;
  return static_cast<unsigned>(WEXITSTATUS(status));
}

TEST(UsableProcessorCount, FollowsTheAffinityMask) {
  const unsigned allowed = AffinityCount();
  ASSERT_GE(allowed, 1u);
  const unsigned usable = UsableProcessorCount();
  EXPECT_GE(usable, 1u);
  EXPECT_LE(usable, allowed);
  EXPECT_EQ(CountedOn(1), 1u);
  if (allowed < 3) GTEST_SKIP() << "fewer than 3 processors to choose 2 of";
  // A quota of the test's own group may allow fewer than two.
  EXPECT_EQ(CountedOn(2), std::min(2u, usable));
}

}  // namespace
