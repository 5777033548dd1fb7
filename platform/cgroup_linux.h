// The CPU quota of Linux control groups as a number of processors: a group
// whose quota is 1.5 processors' time keeps at most two threads busy.
#pragma once

#include <optional>
#include <string>
#include <string_view>

// cgroup v2's cpu.max ("QUOTA PERIOD" in microseconds, "max" for none): the
// quota in processors, rounded up; nullopt for no quota or a text that is
// not one.
std::optional<unsigned> CpuMaxProcessors(std::string_view cpuMax);
// cgroup v1's cpu.cfs_quota_us and cpu.cfs_period_us ("-1": no quota).
std::optional<unsigned> CfsQuotaProcessors(std::string_view quota, std::string_view period);
// The tightest quota of the process's groups and of their ancestors:
// `selfCgroup` is the text of /proc/self/cgroup, `root` the folder the
// hierarchies are mounted in (/sys/fs/cgroup). nullopt when none is set.
std::optional<unsigned> CgroupQuotaProcessors(std::string_view selfCgroup, const std::string& root);
