#include "numwork/team.h"

#include <omp.h>
#include <unistd.h>

namespace numwork {

int TeamFor(uint64_t work) { return work < kTeamWork ? 1 : omp_get_max_threads(); }

void SetTeams(int threads) {
  if (threads <= 0) {
    const long n = sysconf(_SC_NPROCESSORS_ONLN);
    threads = n > 0 ? int(n) : 1;
  }
  omp_set_dynamic(0);
  omp_set_num_threads(threads);
}

}  // namespace numwork
