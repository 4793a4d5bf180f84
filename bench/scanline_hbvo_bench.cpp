// Build time of the scanline engine's bounding-volume hierarchy ("hbvo")
// against its kd-tree over the same primitives: a tessellated sheet of 64k,
// 256k and 1M triangles (their boxes are what both builds see).
// Each size builds the two in turn; x_kd is the hierarchy's build time over
// the kd-tree's. BM_Scaling reports the hierarchy's time at 1M over 256k
// (four times the boxes). Targets: x_kd at most 3 at 256k, scaling at most 6.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <map>
#include <memory>
#include <vector>

#include "TR_Ray.h"

namespace {

struct Triangles {
  std::vector<std::unique_ptr<TRAX_Triangle>> owned;
  std::vector<TRAX_Intersectable const*> prims;

  // A rippled sheet of count triangles (two per grid cell), as a finely
  // tessellated surface gives them: small, mostly non-overlapping boxes.
  explicit Triangles(unsigned count) {
    const unsigned side = unsigned(std::ceil(std::sqrt(count / 2.0)));
    const TRAX_Vector3 n{0, 0, 1};
    auto at = [&](unsigned i, unsigned j) {
      const float x = float(i) / float(side) * 100.0f, y = float(j) / float(side) * 100.0f;
      return TRAX_Vector3{x, y, 5.0f * std::sin(x * 0.3f) * std::cos(y * 0.2f)};
    };
    owned.reserve(count);
    for (unsigned k = 0; owned.size() < count; ++k) {
      const unsigned i = (k / 2) % side, j = (k / 2) / side;
      const TRAX_Vector3 a = at(i, j), b = at(i + 1, j), c = at(i, j + 1), d = at(i + 1, j + 1);
      const TRAX_Vector3 p = k % 2 ? b : a, q = k % 2 ? d : b, r = k % 2 ? c : c;
      owned.push_back(std::make_unique<TRAX_Triangle>(p, q, r, TRAX_Vector2{0, 0}, TRAX_Vector2{1, 0},
                                                      TRAX_Vector2{0, 1}, n, n, n, p, q, r, 0, int(k)));
      prims.push_back(owned.back().get());
    }
  }
};

Triangles const& Input(unsigned count) {
  static std::map<unsigned, std::unique_ptr<Triangles>> made;
  auto& t = made[count];
  if (!t) t = std::make_unique<Triangles>(count);
  return *t;
}

std::map<unsigned, double>& HierarchySeconds() {
  static std::map<unsigned, double> seconds;
  return seconds;
}

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

void BM_BuildInTurn(benchmark::State& state) {
  const unsigned count = unsigned(state.range(0));
  Triangles const& t = Input(count);
  double hbvo = 0, kd = 0;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    {
      TRAX_HBVO h;
      h.init(const_cast<TRAX_Intersectable const**>(t.prims.data()), count);
      benchmark::DoNotOptimize(h.rootNode());
    }
    hbvo += Seconds(start);
    start = std::chrono::steady_clock::now();
    {
      TRAX_KdTree k;
      benchmark::DoNotOptimize(k.Build(const_cast<TRAX_Intersectable const**>(t.prims.data()), count));
    }
    kd += Seconds(start);
  }
  const double n = double(state.iterations());
  state.counters["hbvo_s"] = hbvo / n;
  state.counters["kd_s"] = kd / n;
  state.counters["x_kd"] = hbvo / kd;
  HierarchySeconds()[count] = hbvo / n;
}
BENCHMARK(BM_BuildInTurn)->Arg(1 << 16)->Arg(1 << 18)->Arg(1 << 20)->Unit(benchmark::kMillisecond)->Iterations(3);

// Runs after the builds above (registration order).
void BM_Scaling(benchmark::State& state) {
  for (auto _ : state) {
  }
  auto& s = HierarchySeconds();
  if (s.count(1 << 18) && s.count(1 << 20)) state.counters["x_4x_boxes"] = s[1 << 20] / s[1 << 18];
}
BENCHMARK(BM_Scaling)->Iterations(1);

}  // namespace
