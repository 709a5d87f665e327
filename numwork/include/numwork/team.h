// Thread teams of the size we choose. libgomp's dynamic teams shrink every
// team by the 15-minute load average, so for a quarter of an hour after a
// busy spell everything would run on one thread; and waking a team for a
// small region costs more than the region under contention. So teams are
// fixed, and small work stays on the calling thread.
#pragma once

#include <cstdint>

namespace numwork {

// Work (in pixels of a one-pass operation) below which the calling thread
// works alone: about a megapixel, where a team starts to pay off on a busy
// machine.
constexpr uint64_t kTeamWork = uint64_t(1) << 20;

// Threads for an operation of `work` pixels: 1 below kTeamWork, else the
// team size.
int TeamFor(uint64_t work);

// The processors the calling thread may run on (its CPU set, as taskset or
// a container gives it), else those online.
int CpuSetSize();

// Dynamic teams off, teams of `threads` (0 or less: CpuSetSize()).
void SetTeams(int threads);

}  // namespace numwork
