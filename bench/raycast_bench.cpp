// Rays per second through the scanline engine's ray path against a bare
// loop of the ray-tracing kernel library over the same triangles.
//
// Scene: the tessellated sphere of the scanline render benchmark (64 x 32
// quadrilaterals split into 4,096 triangles) made into ray-tracing
// triangles by TR_TRAX_createTriangles. Rays: camera rays through a
// 256 x 256 grid and as many random secondary rays leaving points on the
// sphere. The engine's path is the "embree" accelerator's rayIntersect with
// the primitives' acceptance rule and hit record; the bare loop is
// rtcIntersect1 over the same triangles as the library's own triangle
// geometry, once built as fast as the library goes and once with the robust
// traversal and high build quality the engine's scene asks for (the
// engine's own triangles use that same geometry). One thread and all cores;
// each loop on its own, then the three by turns. Target: engine within
// 1.3 x of bare.

#include <benchmark/benchmark.h>
#include <embree3/rtcore.h>

#include <cmath>
#include <random>
#include <thread>
#include <vector>

#include "BenchRatios.h"
#include "ScanlineSphere.h"
#include "TR_Ray.h"
#include "TR_Ri.h"
#include "TR_World.h"

namespace {

void Quiet(char const*) {}

struct RaySet {
  std::vector<float> origin, direction;
  size_t count() const { return origin.size() / 3; }
};

struct Scene {
  TR_World* world = nullptr;
  RTCDevice device = nullptr;
  RTCScene bare = nullptr;
  RTCScene robust = nullptr;
  RaySet rays;

  Scene() {
    TR_HostFuncs host{};
    host.print = Quiet;
    TR_RiBegin(&world, &host);
    TR_RiInitAttributes(world);
    benchsupport::AddSphere(world);
    float bounds[2][3] = {{1e6f, 1e6f, 1e6f}, {-1e6f, -1e6f, -1e6f}};
    TR_TRAX_createTriangles(world, bounds);
    world->rayAccelerator = 4;
    TR_TRAX_buildAccelerator(world);

    // The same triangles as the library's own triangle geometry.
    device = rtcNewDevice(nullptr);
    bare = BareScene(false);
    robust = BareScene(true);
    MakeRays();
  }

  RTCScene BareScene(bool robustTraversal) {
    RTCScene scene = rtcNewScene(device);
    if (robustTraversal) rtcSetSceneFlags(scene, RTC_SCENE_FLAG_ROBUST);
    RTCGeometry g = rtcNewGeometry(device, RTC_GEOMETRY_TYPE_TRIANGLE);
    const unsigned n = world->numRayPrimitives;
    float* v = static_cast<float*>(
        rtcSetNewGeometryBuffer(g, RTC_BUFFER_TYPE_VERTEX, 0, RTC_FORMAT_FLOAT3, 3 * sizeof(float), 3 * n));
    unsigned* idx = static_cast<unsigned*>(
        rtcSetNewGeometryBuffer(g, RTC_BUFFER_TYPE_INDEX, 0, RTC_FORMAT_UINT3, 3 * sizeof(unsigned), n));
    for (unsigned i = 0; i < n; ++i) {
      auto const* t = static_cast<TRAX_Polygon const*>(world->rayPrimitives[i]);
      for (int k = 0; k < 3; ++k) {
        const TRAX_Vector3 c = t->getCoord(k);
        v[9 * i + 3 * k] = c.x, v[9 * i + 3 * k + 1] = c.y, v[9 * i + 3 * k + 2] = c.z;
        idx[3 * i + k] = 3 * i + unsigned(k);
      }
    }
    rtcCommitGeometry(g);
    rtcAttachGeometry(scene, g);
    rtcReleaseGeometry(g);
    rtcSetSceneBuildQuality(scene, RTC_BUILD_QUALITY_HIGH);
    rtcCommitScene(scene);
    return scene;
  }

  // Camera rays through a grid, then random rays leaving the sphere.
  void MakeRays() {
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
    const int grid = 256;
    for (int y = 0; y < grid; ++y)
      for (int x = 0; x < grid; ++x) {
        const float d[3] = {(x + 0.5f) / grid - 0.5f, (y + 0.5f) / grid - 0.5f, 1.0f};
        rays.origin.insert(rays.origin.end(), {0, 0, 0});
        rays.direction.insert(rays.direction.end(), {d[0], d[1], d[2]});
      }
    for (int i = 0; i < grid * grid; ++i) {
      float n[3] = {unit(rng), unit(rng), unit(rng)};
      const float l = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]) + 1e-6f;
      for (float& c : n) c /= l;
      const float r = benchsupport::kSphereRadius * 1.001f;
      rays.origin.insert(rays.origin.end(), {r * n[0], r * n[1], r * n[2] + benchsupport::kSphereDepth});
      rays.direction.insert(rays.direction.end(), {unit(rng), unit(rng), unit(rng)});
    }
  }
  ~Scene() {
    rtcReleaseScene(bare);
    rtcReleaseScene(robust);
    rtcReleaseDevice(device);
    TR_TRAX_clearAccelerator(world);
    TR_TRAX_clearTriangles(world);
    TR_RiEnd(world);
  }
};

Scene& TheScene() {
  static Scene scene;
  return scene;
}

size_t EngineRays(Scene const& s, size_t from, size_t to) {
  size_t hits = 0;
  for (size_t i = from; i < to; ++i) {
    TRAX_Ray ray;
    ray.set(&s.rays.origin[3 * i], &s.rays.direction[3 * i]);
    TRAX_RayIntersection hit;
    hit.reset(&ray, nullptr, -1);
    hits += s.world->accelerator->rayIntersect(hit) ? 1 : 0;
  }
  return hits;
}

template <RTCScene Scene::*Which>
size_t BareRays(Scene const& s, size_t from, size_t to) {
  size_t hits = 0;
  RTCIntersectContext ctx;
  rtcInitIntersectContext(&ctx);
  for (size_t i = from; i < to; ++i) {
    RTCRayHit rh{};
    float const* o = &s.rays.origin[3 * i];
    float const* d = &s.rays.direction[3 * i];
    rh.ray.org_x = o[0], rh.ray.org_y = o[1], rh.ray.org_z = o[2];
    rh.ray.dir_x = d[0], rh.ray.dir_y = d[1], rh.ray.dir_z = d[2];
    rh.ray.tnear = 0.0f;
    rh.ray.tfar = 1e9f;
    rh.ray.mask = 0xFFFFFFFFu;
    rh.hit.geomID = RTC_INVALID_GEOMETRY_ID;
    rtcIntersect1(s.*Which, &ctx, &rh);
    hits += rh.hit.geomID != RTC_INVALID_GEOMETRY_ID ? 1 : 0;
  }
  return hits;
}

template <size_t (*Trace)(Scene const&, size_t, size_t)>
void Run(benchmark::State& state, char const* name, std::initializer_list<char const*> references) {
  Scene const& s = TheScene();
  const int threads = state.range(0) == 0 ? int(std::thread::hardware_concurrency()) : int(state.range(0));
  const size_t n = s.rays.count();
  benchsupport::WallClock clock;
  clock.Start();
  for (auto _ : state) {
    std::vector<std::thread> pool;
    std::vector<size_t> hits(size_t(threads), 0);
    for (int t = 0; t < threads; ++t)
      pool.emplace_back([&, t] { hits[size_t(t)] = Trace(s, n * size_t(t) / size_t(threads), n * size_t(t + 1) / size_t(threads)); });
    for (auto& th : pool) th.join();
    benchmark::DoNotOptimize(hits);
  }
  const double each = clock.Seconds() / double(state.iterations());
  const std::string key = std::string(name) + "/" + std::to_string(threads);
  benchsupport::Ratios::Record(key, each);
  state.counters["rays/s"] = double(n) / each;
  for (char const* reference : references)
    benchsupport::Ratios::Report(state, (std::string("engine/") + reference).c_str(), each,
                                 std::string(reference) + "/" + std::to_string(threads));
}

// The three loops by turns within each iteration, so load from other work
// on the machine falls on all of them alike; ratios of the summed times.
void BM_ByTurns(benchmark::State& state) {
  Scene const& s = TheScene();
  const int threads = state.range(0) == 0 ? int(std::thread::hardware_concurrency()) : int(state.range(0));
  const size_t n = s.rays.count();
  double seconds[3] = {0, 0, 0};
  size_t (*const loops[3])(Scene const&, size_t, size_t) = {BareRays<&Scene::bare>, BareRays<&Scene::robust>,
                                                            EngineRays};
  for (auto _ : state)
    for (int k = 0; k < 3; ++k) {
      benchsupport::WallClock clock;
      clock.Start();
      std::vector<std::thread> pool;
      std::vector<size_t> hits(size_t(threads), 0);
      for (int t = 0; t < threads; ++t)
        pool.emplace_back([&, t] {
          hits[size_t(t)] = loops[k](s, n * size_t(t) / size_t(threads), n * size_t(t + 1) / size_t(threads));
        });
      for (auto& th : pool) th.join();
      benchmark::DoNotOptimize(hits);
      seconds[k] += clock.Seconds();
    }
  state.counters["engine/bare"] = seconds[2] / seconds[0];
  state.counters["engine/robust"] = seconds[2] / seconds[1];
}

void BM_BareEmbree(benchmark::State& state) { Run<BareRays<&Scene::bare>>(state, "bare", {}); }
void BM_BareEmbreeRobust(benchmark::State& state) { Run<BareRays<&Scene::robust>>(state, "robust", {}); }
void BM_EngineRayPath(benchmark::State& state) { Run<EngineRays>(state, "engine", {"bare", "robust"}); }

// 1 thread, then all cores (0).
BENCHMARK(BM_BareEmbree)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareEmbreeRobust)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EngineRayPath)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ByTurns)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

}  // namespace
