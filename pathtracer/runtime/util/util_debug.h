#pragma once

// Developer switches read from the environment once, when the process-wide
// record is first used.

#include <ostream>

namespace zav {

class DebugFlags {
public:
	// Instruction sets the CPU kernels may use; "DIDOVI_CPU_NO_*" clears one.
	struct CPU {
		CPU();
		void reset();

		bool avx2;
		bool avx;
		bool sse41;
		bool sse3;
		bool sse2;
	};

	struct CUDA {
		CUDA();
		void reset();

		bool adaptive_compile;
	};

	struct OpenCL {
		OpenCL();
		void reset();

		enum DeviceType {
			DEVICE_NONE,
			DEVICE_ALL,
			DEVICE_DEFAULT,
			DEVICE_CPU,
			DEVICE_GPU,
			DEVICE_ACCELERATOR,
		};

		enum KernelType {
			KERNEL_DEFAULT,
			KERNEL_MEGA,
			KERNEL_SPLIT,
		};

		DeviceType device_type;
		KernelType kernel_type;
		bool debug;
	};

	DebugFlags();

	static DebugFlags& get()
	{
		static DebugFlags instance;
		return instance;
	}

	// Reads the CPU and OpenCL switches again (the CUDA one keeps its value).
	void reset();

	CPU cpu;
	CUDA cuda;
	OpenCL opencl;
};

std::ostream& operator<<(std::ostream& os, const DebugFlags& debug_flags);

}  // namespace zav
