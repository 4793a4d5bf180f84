#pragma once

// Start-up and tear-down of the platform side of a command-line program.
// BInitCocoa runs first in main, before any thread starts; BFinishCocoa runs
// last. Threads, locks and child processes need no preparation on this
// platform, so both calls only keep their order: either may be called when
// there is nothing to do, and a second BFinishCocoa does nothing.
void BInitCocoa();
void BFinishCocoa();
