/*
 * Answers the CUDA loader calls on a platform where no driver library is opened. cuewInit reports
 * an open failure, which device_cuda_init takes as the sign to offer no GPU devices. The remaining
 * calls keep to that state: there is nothing to close and no compiler to find, and only the
 * error-text lookup works independently of it.
 */
#include "device/device_cuda_loader.h"

namespace zav {

namespace {

bool initialized = false;
// Holds the failure code from the start, so the value is the same before and after the first
// cuewInit.
int result = CUEW_ERROR_OPEN_FAILED;

}  // namespace

int cuewInit()
{
	/* The first call decides for the rest of the process. There is no
	 * driver library to open here, so nothing on disk is looked at. */
	if (initialized) return result;
	initialized = true;
	result = CUEW_ERROR_OPEN_FAILED;
	return result;
}

// Leaves initialized and result untouched, so a cuewInit after this still returns the remembered
// failure.
void cuewExit()
{
	/* no library was opened */
}

// Takes a CUDA driver status code. The texts are string literals, so the caller must not free
// them, and the default case means the result is never null. For example, 209 gives "No binary for
// GPU", while 203 has no case and gives "Unknown CUDA error value".
const char* cuewErrorString(int value)
{
	switch (value) {
		case 0: return "No errors";
		case 1: return "Invalid value";
		case 2: return "Out of memory";
		case 3: return "Driver not initialized";
		case 4: return "Driver deinitialized";
		case 5: return "PROFILER_DISABLED";
		case 6: return "PROFILER_NOT_INITIALIZED";
		case 7: return "PROFILER_ALREADY_STARTED";
		case 8: return "PROFILER_ALREADY_STOPPED";
		case 100: return "No CUDA-capable device available";
		case 101: return "Invalid device";
		case 200: return "Invalid kernel image";
		case 201: return "Invalid context";
		case 202: return "Context already current";
		case 205: return "Map failed";
		case 206: return "Unmap failed";
		case 207: return "Array is mapped";
		case 208: return "Already mapped";
		case 209: return "No binary for GPU";
		case 210: return "Already acquired";
		case 211: return "Not mapped";
		case 212: return "Mapped resource not available for access as an array";
		case 213: return "Mapped resource not available for access as a pointer";
		case 214: return "Uncorrectable ECC error detected";
		case 215: return "CUlimit not supported by device";
		case 216: return "CONTEXT_ALREADY_IN_USE";
		case 217: return "PEER_ACCESS_UNSUPPORTED";
		case 218: return "INVALID_PTX";
		case 300: return "Invalid source";
		case 301: return "File not found";
		case 302: return "Link to a shared object failed to resolve";
		case 303: return "Shared object initialization failed";
		case 304: return "OPERATING_SYSTEM";
		case 400: return "Invalid handle";
		case 500: return "Not found";
		case 600: return "CUDA not ready";
		case 700: return "ILLEGAL_ADDRESS";
		case 701: return "Launch exceeded resources";
		case 702: return "Launch exceeded timeout";
		case 703: return "Launch with incompatible texturing";
		case 704: return "PEER_ACCESS_ALREADY_ENABLED";
		case 705: return "PEER_ACCESS_NOT_ENABLED";
		case 708: return "PRIMARY_CONTEXT_ACTIVE";
		case 709: return "CONTEXT_IS_DESTROYED";
		case 710: return "ASSERT";
		case 711: return "TOO_MANY_PEERS";
		case 712: return "HOST_MEMORY_ALREADY_REGISTERED";
		case 713: return "HOST_MEMORY_NOT_REGISTERED";
		case 714: return "HARDWARE_STACK_ERROR";
		case 715: return "ILLEGAL_INSTRUCTION";
		case 716: return "MISALIGNED_ADDRESS";
		case 717: return "INVALID_ADDRESS_SPACE";
		case 718: return "INVALID_PC";
		case 719: return "Launch failed";
		case 800: return "NOT_PERMITTED";
		case 801: return "NOT_SUPPORTED";
		// This is a code of its own, with a text distinct from the default's for unlisted numbers.
		case 999: return "Unknown error";
		default: return "Unknown CUDA error value";
	}
}

// Callers must test for null before using the path as a string.
const char* cuewCompilerPath()
{
	/* GPU code is neither compiled nor loaded on this platform */
	return nullptr;
}

int cuewCompilerVersion()
{
	// Zero goes with the null path above: there is no compiler whose version could be given.
	return 0;
}

}  // namespace zav
