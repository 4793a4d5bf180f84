#include "util/util_time.h"

#include <time.h>
#include <unistd.h>

namespace zav {

double time_dt()
{
	struct timespec now;
	clock_gettime(CLOCK_REALTIME, &now);
	return now.tv_sec + (now.tv_nsec / 1000) * 1e-6;
}

void time_sleep(double t)
{
	int s = (int)t;
	if (s > 0) {
		sleep(s);
		t -= s;
	}
	int us = (int)(t * 1e6);
	if (us > 0) usleep(us);
}

}  // namespace zav
