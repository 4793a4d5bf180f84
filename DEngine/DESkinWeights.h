#pragma once

// The skin-weight object lives with the skin-weight conversion code.
#include "SkinWeights.h"
