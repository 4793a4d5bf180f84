#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "BBitArray.h"
#include "BString.h"
#include "BStitchProperties.h"
#include "BVertGroupProperty.h"
#include "BVertex.h"

// A named vertex group of an actor with its cloth settings, which the actor
// owns (the group only points at them).
struct DEActorVertsGroup {
  std::unique_ptr<BVertGroupProperty> group;
  std::unique_ptr<BStitchProperties> stitch;
};
