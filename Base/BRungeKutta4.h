#pragma once

#include "BVertex.h"

// One classical fourth-order Runge-Kutta step for a set of points, with the
// physics supplied by callbacks. Two derivative arrays travel with the state:
// d1 is the rate of change of the positions, d2 belongs to the callbacks.

extern "C" {

// Fills d1 and d2 (each n entries) for the state x. On entry they hold the
// values of the previous stage.
typedef void (*BRungeKutta4Derivs)(VERTEX* x, VERTEX* d1, VERTEX* d2, long n, void* user);
// May correct xNew (advanced from x over h); final is set on the last call of
// a step only when the caller asked for it.
typedef void (*BRungeKutta4Constrain)(VERTEX* x, VERTEX* xNew, VERTEX* d1, VERTEX* d2, long n,
                                      void* user, float h, bool final);

// Advances the n points x by h into xOut. d1 and d2 hold the previous
// derivatives on entry and the step's weighted averages on return. constrain
// may be null. Without memory for its scratch arrays the step leaves every
// output untouched.
void BRungeKutta4(VERTEX* x, VERTEX* xOut, VERTEX* d1, VERTEX* d2, long n, float h,
                  BRungeKutta4Derivs derivs, BRungeKutta4Constrain constrain, void* user,
                  bool final);

void BRungeKutta4CopyDerivs(const VERTEX* from, VERTEX* to, int n);
// Nothing for n <= 0.
void BRungeKutta4ClearDerivs(VERTEX* d, int n);
// xOut[i] = x[i] + d[i]·h; the fourth argument is not used.
void BRungeKutta4ApplyDerivs(const VERTEX* x, VERTEX* xOut, const VERTEX* d, VERTEX* unused, int n,
                             float h);
// sum[i] += d[i]·w.
void BRungeKutta4CombineDerivs(VERTEX* sum, const VERTEX* d, int n, float w);

}  // extern "C"
