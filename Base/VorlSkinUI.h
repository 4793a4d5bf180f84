#pragma once

// Entry points for a host that loads the base library without starting the
// platform layer itself. Call VorlSkinUI_Initialize once before using the
// library and VorlSkinUI_Shutdown once when done; the platform layer counts
// its start-ups, so nested pairs are allowed.
extern "C" {
__attribute__((visibility("default"))) void VorlSkinUI_Initialize();
__attribute__((visibility("default"))) void VorlSkinUI_Shutdown();
}

// Start-up and shutdown hooks of the base library itself.
void BASE_Startup();
// Releases the static state of the content file search (its debug log file
// and log path).
void BASE_Shutdown();
