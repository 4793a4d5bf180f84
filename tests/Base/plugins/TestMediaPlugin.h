#pragma once

// What the tests can see of the test module's plug-in objects. The objects'
// classes live in the module only; the module exports plain functions that
// answer for them, looked up by the tests by name.

#include <cstdint>
#include <string>

#include "BMediaPlugin.h"

// What the library asked of one media plug-in.
struct TestPluginState {
  std::string name;
  long openCalls = 0;
  int lastMode = -1;
  uint64_t lastFlags = 0;
  void* lastReserved = reinterpret_cast<void*>(1);
  BMediaPlugin::LocalizationProc proc = nullptr;
  XMLStringRes* procTable = nullptr;
};

// "testPluginState": the state of one of the module's media plug-ins, null
// for any other plug-in.
typedef TestPluginState* (*TestPluginStateProc)(BPlugin* plugin);
// "testMediaFileOpenedBy": the name of the plug-in that opened the file.
typedef const char* (*TestMediaFileOpenedByProc)(BMediaFile* file);
// "testPresetName": the name attribute the preset was read with.
typedef const char* (*TestPresetNameProc)(BMediaPreset* preset);
