#pragma once
// Clocks for the bounds of tests that run beside other work and under the sanitizers: the
// work a call costs is measured in CPU time, which a busy machine does not stretch; wall-clock
// time only where a time-out is the behaviour.
#include <time.h>

#include <chrono>

// CPU time this process has used so far, in seconds.
inline double cpu_seconds() {
    timespec ts{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

inline double seconds_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// A call cut off by a time-out of `timeout` seconds ends before this much wall-clock time has
// passed, however busy the machine: what it waits for lasts longer.
inline double timed_out_within(double timeout) {
    return 2 * timeout + 3;
}
