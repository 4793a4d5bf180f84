#pragma once

// The loader of the GPU driver interface. This platform has no such driver:
// the loader reports that the library cannot be opened, binds nothing, runs
// no compiler, and keeps the messages for the driver's result values.

namespace zav {

/* results of cuewInit */
enum {
	CUEW_SUCCESS = 0,
	CUEW_ERROR_OPEN_FAILED = -1,
	CUEW_ERROR_ATEXIT_FAILED = -2,
};

// Loads the driver once per process; later calls return the first answer.
int cuewInit();
// Closes the driver library when one is open.
void cuewExit();
// The message for a driver result value.
const char* cuewErrorString(int result);
// The GPU compiler's path; null: there is none to use.
const char* cuewCompilerPath();
// The compiler's release as major x 10 + minor; 0 without a compiler.
int cuewCompilerVersion();

}  // namespace zav
