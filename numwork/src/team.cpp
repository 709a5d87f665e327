/*
 * Sets OpenMP thread counts from the processors this process may run on, and keeps jobs below
 * kTeamWork on one thread.
 */
#include "numwork/team.h"

#include <errno.h>
#include <omp.h>
#include <sched.h>
#include <unistd.h>

#include <vector>

namespace numwork {

int CpuSetSize() {
  // Sets larger than the default cpu_set_t are asked for with a bigger one.
  for (int cpus = CPU_SETSIZE; cpus <= (1 << 16); cpus *= 2) {
    const size_t bytes = CPU_ALLOC_SIZE(cpus);
    std::vector<unsigned char> buf(bytes);
    auto* set = reinterpret_cast<cpu_set_t*>(buf.data());
    if (sched_getaffinity(0, bytes, set) == 0) {
      const int n = CPU_COUNT_S(bytes, set);
      if (n > 0) return n;
      break;
    }
    // EINVAL means the buffer is too small for the kernel's mask, so a doubled size is tried;
    // other errors fall through to the online count.
    if (errno != EINVAL) break;
  }
  const long n = sysconf(_SC_NPROCESSORS_ONLN);
  return n > 0 ? int(n) : 1;
}

int TeamFor(uint64_t work) { return work < kTeamWork ? 1 : omp_get_max_threads(); }

void SetTeams(int threads) {
  if (threads <= 0) threads = CpuSetSize();
  omp_set_dynamic(0);
  omp_set_num_threads(threads);
}

}  // namespace numwork
