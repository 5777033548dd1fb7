#include "platform/processors.h"

#include <sched.h>

#include <cerrno>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "platform/cgroup_linux.h"

namespace {

// The processors of the affinity mask; 0 when it cannot be read.
unsigned AffinityCount() {
  // A mask for more processors than cpu_set_t holds is asked with a larger
  // set, as long as the kernel answers that it is too small.
  for (int size = 1024; size <= 1 << 16; size *= 2) {
    cpu_set_t* set = CPU_ALLOC(size);
    if (set == nullptr) return 0;
    const std::size_t bytes = CPU_ALLOC_SIZE(size);
    CPU_ZERO_S(bytes, set);
    const int result = sched_getaffinity(0, bytes, set);
    const unsigned count = result == 0 ? static_cast<unsigned>(CPU_COUNT_S(bytes, set)) : 0;
    CPU_FREE(set);
    if (result == 0 || errno != EINVAL) return count;
  }
  return 0;
}

}  // namespace

unsigned UsableProcessorCount() {
  unsigned count = AffinityCount();
  if (count == 0) count = std::thread::hardware_concurrency();
  std::ifstream self("/proc/self/cgroup");
  const std::string groups{std::istreambuf_iterator<char>(self), std::istreambuf_iterator<char>()};
  if (const auto quota = CgroupQuotaProcessors(groups, "/sys/fs/cgroup"); quota && *quota < count) count = *quota;
  return count == 0 ? 1 : count;
}
