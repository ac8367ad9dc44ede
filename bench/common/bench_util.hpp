#pragma once
// Small helpers shared by the benchmark programs.

#include <sys/resource.h>

#include <cstdint>

namespace bench {

// Peak resident memory of this process so far, in MiB.
inline double peak_rss_mib() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_maxrss) / 1024.0;
}

}  // namespace bench
