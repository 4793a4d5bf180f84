// Mixing, math and variable nodes: blend, colour ramp, component picker,
// the 24 scalar and colour operations, the surface derivatives and the
// frame number.

#include <algorithm>
#include <cmath>

#include "SMP_NodeKit.h"
#include "SMP_Nodes.h"

using namespace smpkit;

namespace {
// Evaluates the nodes that combine or pass on values without lighting; each reads its inputs by
// position and returns a colour, a scalar being spread over the three channels by grey. The two
// math nodes share this input order and run through operate, the scalar one once and the colour
// one once per channel, each handing in its own division guard and logarithm value. The derivative
// and frame nodes read the globals alone.
enum { kArgument, kValue1, kValue2 };

// One operation of the math nodes; logOfZero is what the logarithm gives
// for a ≤ 0, and divide is the division with the node's guard on b.
template <typename Divide>
float operate(int code, float a, float b, float logOfZero, Divide divide) {
  // One-operand codes ignore b, although both callers have evaluated it by then. A code outside 1
  // to 24 gives 0.
  switch (code) {
    case 1: return a + b;
    case 2: return a - b;
    case 3: return a * b;
    case 4: return divide(a, b);
    case 5: return std::sin(a);
    case 6: return std::cos(a);
    case 7: return std::tan(a);
    case 8: return std::sqrt(a);
    case 9:
      // Zero to a zero or negative power gives 0 here, where std::pow would return 1 for 0^0 and
      // infinity for 0^-1.
      if (a == 0 && b <= 0) return 0.0f;
      // A negative base has a real power only for whole exponents: (-2)^3 goes on to give -8,
      // while (-8)^0.5 would be NaN and gives 0.
      if (a < 0 && std::trunc(b) != b) return 0.0f;
      return std::pow(a, b);
    case 10: return std::exp(a);
    case 11: return a <= 0 ? logOfZero : std::log(a);
    // The result keeps the sign of a, so -5 and 3 give -2; a zero divisor would give NaN.
    case 12: return b == 0 ? 0.0f : std::fmod(a, b);
    case 13: return std::fabs(a);
    // Zero counts as positive, so the result is never 0.
    case 14: return a < 0 ? -1.0f : 1.0f;
    case 15: return a < b ? a : b;
    case 16: return a > b ? a : b;
    case 17: return std::clamp(a, 0.0f, 1.0f);
    case 18: return std::ceil(a);
    case 19: return std::floor(a);
    case 20: return std::round(a);
    case 21: return step(a, b);
    case 22: return smoothstep(0.0f, 1.0f, a);
    case 23: return bias(a, b);
    case 24: return gain(a, b);
    default: return 0.0f;
  }
}
}  // namespace

TR_rgbColor SMP_shadernode_blender(TR_World* world, SMP_node* node, TR_Globals* g, int) {
  const TR_rgbColor a = color(world, node, g, 0);
  const TR_rgbColor b = color(world, node, g, 1);
  // The clamp keeps the mix between the two colours: a factor of 1.5 returns b instead of
  // overshooting it.
  const float k = std::clamp(value(world, node, g, 2), 0.0f, 1.0f);
  return add(a, mul(sub(b, a), k));
}

TR_rgbColor SMP_shadernode_colorramp(TR_World* world, SMP_node* node, TR_Globals* g, int) {
  TR_rgbColor c[4];
  for (int i = 0; i < 4; ++i) c[i] = color(world, node, g, i);
  const float x = value(world, node, g, 4);
  // Four colours become six knots by extending each end in a straight line: with 0.2 and 0.5 as
  // the first two, the added knot is -0.1.
  const TR_rgbColor knots[6] = {sub(mul(c[0], 2.0f), c[1]), c[0], c[1], c[2], c[3], sub(mul(c[3], 2.0f), c[2])};
  return color_spline(x, 6, knots);
}

TR_rgbColor SMP_shadernode_comp(TR_World* world, SMP_node* node, TR_Globals* g, int) {
  enum { kComponent, kColor, kPoint };
  const float k = value(world, node, g, kComponent);
  // The size test must come first, as it guards the index into inputs. An unlinked colour input
  // hands over to the point input, whatever its own value.
  const bool colorUnlinked = node->inputSize > kColor && node->inputs[kColor].nodeIndex == -1;
  const TR_rgbColor source = color(world, node, g, colorUnlinked ? kPoint : kColor);
  // The selector is compared exactly, so 0.5 or 3 gives black.
  if (k == 0) return grey(source.r);
  if (k == 1) return grey(source.g);
  if (k == 2) return grey(source.b);
  return kBlack;
}

TR_rgbColor SMP_shadernode_mathfunctions(TR_World* world, SMP_node* node, TR_Globals* g, int) {
  const int code = ownInt(node, kArgument);
  const float a = value(world, node, g, kValue1);
  const float b = value(world, node, g, kValue2);
  auto divide = [](float x, float y) {
    // Any divisor within 1e-7 of zero counts as +1e-7: 2 / 0 gives about 2e7.
    return std::fabs(double(y)) <= 1e-7 ? float(double(x) / 1e-7) : x / y;
  };
  return grey(operate(code, a, b, -16.11809539794922f, divide));
}

TR_rgbColor SMP_shadernode_mathfunctions_color(TR_World* world, SMP_node* node, TR_Globals* g, int) {
  const TR_rgbColor a = color(world, node, g, kValue1);
  const TR_rgbColor b = color(world, node, g, kValue2);
  const int code = ownInt(node, kArgument);
  if (code < 1 || code > 24) return kBlack;
  auto divide = [](float x, float y) { return x / (std::fabs(y) <= 1e-7f ? 1e-7f : y); };
  const float logOfZero = -13.815510749816895f;
  return TR_rgbColor{operate(code, a.r, b.r, logOfZero, divide), operate(code, a.g, b.g, logOfZero, divide),
                     operate(code, a.b, b.b, logOfZero, divide)};
}

TR_rgbColor SMP_shadernode_du(TR_World*, SMP_node*, TR_Globals* g, int) { return grey(float(g->du)); }
TR_rgbColor SMP_shadernode_dv(TR_World*, SMP_node*, TR_Globals* g, int) { return grey(float(g->dv)); }
TR_rgbColor SMP_shadernode_dPdu(TR_World*, SMP_node*, TR_Globals* g, int) { return rgb3(g->dPdu); }
TR_rgbColor SMP_shadernode_dPdv(TR_World*, SMP_node*, TR_Globals* g, int) { return rgb3(g->dPdv); }
TR_rgbColor SMP_shadernode_dNdu(TR_World*, SMP_node*, TR_Globals* g, int) { return rgb3(g->dNdu); }
TR_rgbColor SMP_shadernode_dNdv(TR_World*, SMP_node*, TR_Globals* g, int) { return rgb3(g->dNdv); }
TR_rgbColor SMP_shadernode_framenumber(TR_World*, SMP_node*, TR_Globals* g, int) {
  return grey(float(g->frameNumber));
}
