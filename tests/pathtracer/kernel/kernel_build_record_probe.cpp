// Compiled, never run: the native kernel build's record of its instruction
// sets, made under the native build's options for another processor than
// this one (see tests/CMakeLists.txt), holds only sets the device can test
// for, so the device takes that build on the machine that built it.
#include "kernel/kernel_build.cpp"

static_assert((zav_kernel_native_instruction_sets & KERNEL_ISA_UNKNOWN) == 0,
              "the native build records an instruction set the device cannot test for");
