#pragma once

// Helpers shared by the render API's source files.

#include <cstdarg>

#include "TR_World.h"

// The variadic forms collect their pairs into the shared tables and call the
// V form with n pairs; a list that is too long is refused.
#define TR_COLLECT_AND_CALL(world, last, tokens, values, call)   \
  do {                                                           \
    va_list trArgs;                                              \
    va_start(trArgs, last);                                      \
    const int n = TR_collectTokens(world, trArgs, tokens, values); \
    va_end(trArgs);                                              \
    if (n >= 0) call;                                            \
  } while (0)

// Pushes the attribute record a call must not change in place when the
// world asks for one, and clears the request.
void TR_honourPendingAttribute(TR_World* world);

// Ends the geometry samples of a motion block: a primitive still waiting
// for a later sample is left out of the frame, and the next geometry call
// starts an object of its own.
void TR_endGeometrySamples(TR_World* world);
