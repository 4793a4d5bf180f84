#include "BAppStartup.h"

// Nothing of the process needs setting up or tearing down here: the thread
// layer is multi-threaded from the start and no per-thread object scope
// exists. The calls are kept so every program starts and ends the same way.
void BInitCocoa() {}

void BFinishCocoa() {}
