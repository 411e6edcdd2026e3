// The process's own CPU time on POSIX hosts, from its resource usage.
#include <sys/resource.h>

#include "runtime_state.h"

namespace kovra_runtime {

double process_cpu_time() {
    struct rusage ru;
    if (getrusage(RUSAGE_SELF, &ru)) return 0;
    return ru.ru_utime.tv_sec + ru.ru_utime.tv_usec / 1e6 + ru.ru_stime.tv_sec +
           ru.ru_stime.tv_usec / 1e6;
}

}  // namespace kovra_runtime
