#include "platform/cgroup_linux.h"

#include <charconv>
#include <cstdint>
#include <fstream>
#include <vector>

namespace {

std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

std::optional<uint64_t> Number(std::string_view text) {
  uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

std::optional<unsigned> Processors(uint64_t quota, uint64_t period) {
  if (quota == 0 || period == 0) return std::nullopt;
  const uint64_t count = quota / period + (quota % period != 0 ? 1 : 0);
  return static_cast<unsigned>(count > 1u << 20 ? 1u << 20 : count);
}

std::optional<std::string> ReadSmallFile(const std::string& path) {
  std::ifstream file(path);
  if (!file) return std::nullopt;
  std::string text(256, '\0');  // the files hold a line of two numbers
  file.read(text.data(), static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<std::size_t>(file.gcount()));
  return text;
}

void Tighten(std::optional<unsigned>& best, std::optional<unsigned> found) {
  if (found && (!best || *found < *best)) best = found;
}

// The group and its ancestors up to the hierarchy's root, each as a folder
// under `mount`.
std::vector<std::string> GroupFolders(const std::string& mount, std::string_view group) {
  std::vector<std::string> folders;
  std::string path(group);
  for (;;) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    folders.push_back(mount + (path == "/" ? "" : path));
    const std::size_t slash = path.rfind('/');
    if (path.empty() || path == "/" || slash == std::string::npos || folders.size() > 64) break;
    path.resize(slash == 0 ? 1 : slash);
  }
  return folders;
}

}  // namespace

std::optional<unsigned> CpuMaxProcessors(std::string_view cpuMax) {
  cpuMax = Trim(cpuMax);
  const std::size_t space = cpuMax.find(' ');
  const std::string_view quota = cpuMax.substr(0, space);
  const std::string_view period = space == std::string_view::npos ? "100000" : Trim(cpuMax.substr(space + 1));
  if (quota == "max") return std::nullopt;
  const auto q = Number(quota), p = Number(period);
  if (!q || !p) return std::nullopt;
  return Processors(*q, *p);
}

std::optional<unsigned> CfsQuotaProcessors(std::string_view quota, std::string_view period) {
  quota = Trim(quota);
  if (quota.starts_with('-')) return std::nullopt;  // -1: no quota
  const auto q = Number(quota), p = Number(Trim(period));
  if (!q || !p) return std::nullopt;
  return Processors(*q, *p);
}

std::optional<unsigned> CgroupQuotaProcessors(std::string_view selfCgroup, const std::string& root) {
  std::optional<unsigned> best;
  // Lines "ID:CONTROLLERS:PATH"; cgroup v2's is "0::PATH".
  while (!selfCgroup.empty()) {
    const std::size_t end = selfCgroup.find('\n');
    const std::string_view line = selfCgroup.substr(0, end);
    selfCgroup.remove_prefix(end == std::string_view::npos ? selfCgroup.size() : end + 1);
    const std::size_t first = line.find(':');
    const std::size_t second = first == std::string_view::npos ? first : line.find(':', first + 1);
    if (second == std::string_view::npos) continue;
    const std::string_view controllers = line.substr(first + 1, second - first - 1);
    const std::string_view group = line.substr(second + 1);
    if (group.empty() || group.front() != '/') continue;
    if (controllers.empty()) {
      for (const std::string& folder : GroupFolders(root, group))
        if (const auto text = ReadSmallFile(folder + "/cpu.max")) Tighten(best, CpuMaxProcessors(*text));
      continue;
    }
    // cgroup v1: the hierarchy that holds the cpu controller, mounted under
    // its controllers' names (cpu,cpuacct) or under cpu alone.
    bool cpu = false;
    for (std::string_view rest = controllers; !rest.empty();) {
      const std::size_t comma = rest.find(',');
      cpu = cpu || rest.substr(0, comma) == "cpu";
      rest.remove_prefix(comma == std::string_view::npos ? rest.size() : comma + 1);
    }
    if (!cpu) continue;
    for (const std::string& mount : {root + "/" + std::string(controllers), root + "/cpu"}) {
      for (const std::string& folder : GroupFolders(mount, group)) {
        const auto quota = ReadSmallFile(folder + "/cpu.cfs_quota_us");
        const auto period = ReadSmallFile(folder + "/cpu.cfs_period_us");
        if (quota && period) Tighten(best, CfsQuotaProcessors(*quota, *period));
      }
    }
  }
  return best;
}
