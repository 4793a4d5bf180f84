#include "BMediaPlugin.h"

// Out of line, so that the type information of the plug-in interface exists
// once, in this library, for every module.
BMediaFile::~BMediaFile() {}
BMediaPresetOption::~BMediaPresetOption() {}
BMediaPreset::~BMediaPreset() {}
BMediaPlugin::~BMediaPlugin() {}
