#include "base/parallel.h"

#include <sched.h>

#include <algorithm>

namespace kelvaro {

std::size_t usable_cores() {
  // The affinity mask, not the machine's core count: a process limited to some cores (taskset,
  // a container's cpuset) gains nothing from more threads than it may run at once.
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) == 0) {
    const int n = CPU_COUNT(&set);
    if (n > 0) return static_cast<std::size_t>(n);
  }
  const unsigned n = std::thread::hardware_concurrency();
  return n > 0 ? n : 1;
}

std::size_t cores_within(std::size_t budget, std::size_t bytes_each) {
  const std::size_t cores = usable_cores();
  if (bytes_each == 0) return cores;
  return std::clamp<std::size_t>(budget / bytes_each, 1, cores);
}

}  // namespace kelvaro
