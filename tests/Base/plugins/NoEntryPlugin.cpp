// A module for the tests that exports no entry function.

extern "C" __attribute__((visibility("default"))) int notTheEntry() { return 1; }
