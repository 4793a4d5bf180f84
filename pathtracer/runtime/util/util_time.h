#pragma once

namespace zav {

// Wall-clock time in seconds, microsecond resolution.
double time_dt();
// Sleeps the whole seconds, then the remaining microseconds; nothing for 0 or
// less.
void time_sleep(double t);

}  // namespace zav
