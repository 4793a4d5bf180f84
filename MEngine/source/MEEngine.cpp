#include "MEEngine.h"

namespace {
bool sTangentsEnabled = true;
}

bool MEEngine::TangentCalculationsEnabled() { return sTangentsEnabled; }

void MEEngine::EnableTangentCalculations(bool on) { sTangentsEnabled = on; }
