#include "platform/processors.h"

#include <windows.h>

#include <bit>
#include <cstdint>

namespace {

// The processors a job's hard cap on processor time leaves the process out
// of `active`, rounded up; `active` when the job sets none (or the process
// is in no job).
unsigned JobRateProcessors(unsigned active) {
  JOBOBJECT_CPU_RATE_CONTROL_INFORMATION rate{};
  if (!QueryInformationJobObject(nullptr, JobObjectCpuRateControlInformation, &rate, sizeof rate, nullptr))
    return active;
  constexpr DWORD kMinMaxRate = 0x10;  // MinRate and MaxRate in CpuRate's two halves
  if (!(rate.ControlFlags & JOB_OBJECT_CPU_RATE_CONTROL_ENABLE) ||
      (rate.ControlFlags & JOB_OBJECT_CPU_RATE_CONTROL_WEIGHT_BASED))
    return active;
  uint64_t hundredths;  // of a percent of all of the system's processors
  if (rate.ControlFlags & kMinMaxRate) {
    hundredths = HIWORD(rate.CpuRate);
  } else if (rate.ControlFlags & JOB_OBJECT_CPU_RATE_CONTROL_HARD_CAP) {
    hundredths = rate.CpuRate;
  } else {
    return active;
  }
  if (hundredths == 0 || hundredths >= 10000) return active;
  const uint64_t share = (hundredths * active + 9999) / 10000;
  return static_cast<unsigned>(share == 0 ? 1 : share);
}

}  // namespace

unsigned UsableProcessorCount() {
  unsigned count = GetActiveProcessorCount(ALL_PROCESSOR_GROUPS);
  if (count == 0) count = 1;
  // The mask covers one processor group: it is zero for a process whose
  // threads run in several, which may then use them all.
  DWORD_PTR process = 0, system = 0;
  if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) && process != 0) {
    const unsigned allowed = static_cast<unsigned>(std::popcount(static_cast<uintptr_t>(process)));
    if (allowed < count) count = allowed;
  }
  const unsigned capped = JobRateProcessors(GetActiveProcessorCount(ALL_PROCESSOR_GROUPS));
  if (capped < count) count = capped;
  return count == 0 ? 1 : count;
}
