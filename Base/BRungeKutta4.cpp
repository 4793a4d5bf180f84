/*
 * Advances n vertices by one classic fourth-order Runge-Kutta step of length h. Four derivative
 * evaluations go through scratch arrays, and their weighted means gather in d1 and d2. Only d1
 * moves the points; d2 is averaged alongside it. An optional constrain callback runs after each
 * move, including the last.
 */
#include "BRungeKutta4.h"

#include <climits>
#include <cstdlib>
#include <cstring>

namespace {

const float kSixth = 1.0f / 6.0f;
const float kThird = 1.0f / 3.0f;

// Scratch arrays of one step, freed on every path out.
struct Scratch {
  VERTEX* k1 = nullptr;
  VERTEX* k2 = nullptr;
  VERTEX* pos = nullptr;
  explicit Scratch(long n) {
    const size_t bytes = static_cast<size_t>(n) * sizeof(VERTEX);
    k1 = static_cast<VERTEX*>(std::malloc(bytes));
    k2 = static_cast<VERTEX*>(std::malloc(bytes));
    pos = static_cast<VERTEX*>(std::malloc(bytes));
  }
  ~Scratch() {
    std::free(k1);
    std::free(k2);
    std::free(pos);
  }
  bool ok() const { return k1 && k2 && pos; }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
};

}  // namespace

extern "C" {

// A negative n would turn into a huge size_t, hence the guard; memmove allows overlapping arrays.
void BRungeKutta4CopyDerivs(const VERTEX* from, VERTEX* to, int n) {
  if (n > 0) std::memmove(to, from, static_cast<size_t>(n) * sizeof(VERTEX));
}

void BRungeKutta4ClearDerivs(VERTEX* d, int n) {
  for (int i = 0; i < n; ++i) d[i] = VERTEX{0.0f, 0.0f, 0.0f};
}

void BRungeKutta4ApplyDerivs(const VERTEX* x, VERTEX* xOut, const VERTEX* d, VERTEX*, int n,
                             float h) {
  for (int i = 0; i < n; ++i)
    xOut[i] = VERTEX{x[i].x + d[i].x * h, x[i].y + d[i].y * h, x[i].z + d[i].z * h};
}

void BRungeKutta4CombineDerivs(VERTEX* sum, const VERTEX* d, int n, float w) {
  for (int i = 0; i < n; ++i) {
    sum[i].x += d[i].x * w;
    sum[i].y += d[i].y * w;
    sum[i].z += d[i].z * w;
  }
}

void BRungeKutta4(VERTEX* x, VERTEX* xOut, VERTEX* d1, VERTEX* d2, long n, float h,
                  BRungeKutta4Derivs derivs, BRungeKutta4Constrain constrain, void* user,
                  bool final) {
  // The helpers count in int; larger sets cannot be stepped.
  if (n <= 0 || n > INT_MAX) return;
  Scratch s(n);
  // Nothing has been written yet, so a failed allocation leaves xOut, d1 and d2 as they were.
  if (!s.ok()) return;
  const int count = static_cast<int>(n);
  const float half = h / 2.0f;

  // The first derivs call finds the caller's d1 and d2 in its output arrays, so they are copied
  // before being cleared to serve as sums.
  BRungeKutta4CopyDerivs(d1, s.k1, count);
  BRungeKutta4CopyDerivs(d2, s.k2, count);
  BRungeKutta4ClearDerivs(d1, count);
  BRungeKutta4ClearDerivs(d2, count);

  // Stages 1 to 3 each evaluate, then step from x over their span.
  const float span[3] = {half, half, h};
  // With the final 1/6 the weights add up to 1: stage slopes 6, 3, 3, 6 give 1 + 1 + 1 + 1 = 4.
  const float weight[3] = {kSixth, kThird, kThird};
  VERTEX* state = x;
  for (int stage = 0; stage < 3; ++stage) {
    derivs(state, s.k1, s.k2, n, user);
    BRungeKutta4ApplyDerivs(x, s.pos, s.k1, nullptr, count, span[stage]);
    // Runs before the sums are taken, so changes it makes to k1 or k2 count in the result.
    if (constrain) constrain(x, s.pos, s.k1, s.k2, n, user, span[stage], false);
    BRungeKutta4CombineDerivs(d1, s.k1, count, weight[stage]);
    BRungeKutta4CombineDerivs(d2, s.k2, count, weight[stage]);
    state = s.pos;
  }
  derivs(state, s.k1, s.k2, n, user);
  BRungeKutta4CombineDerivs(d1, s.k1, count, kSixth);
  BRungeKutta4CombineDerivs(d2, s.k2, count, kSixth);

  // Starts again from x, not from the last stage's position.
  BRungeKutta4ApplyDerivs(x, xOut, d1, nullptr, count, h);
  if (constrain) constrain(x, xOut, d1, d2, n, user, h, final);
}

}  // extern "C"
