// Renders a fixed scene through the scanline render API: a tessellated
// sphere of about 4,000 polygons filling most of a 640 x 480 frame, diced to
// micropolygons at shading rate 1, lit by one point light, 3 x 3 samples,
// 32 x 32 buckets; once per render-thread count.
//
// BM_MachineCeiling tells how far this machine lets the render scale: n
// one-thread renders of the same scene at once, each in a process of its
// own, so that they share nothing but the processors, caches and memory.
// n times one lone render's time over the time all n take is the most
// speed-up n threads could reach on this machine; each render-thread
// count reports its speed-up against that ceiling too (of_ceiling).
// BM_ArithmeticCeiling does the same with a loop of integer arithmetic in
// registers instead of a render: what n processors give work that touches
// no memory at all.
//
// On a virtual machine the host can hold back processors our threads are
// ready to run on. Every render also reports that share (stolen: the host's
// steal time over all busy processor time while it ran, from /proc/stat),
// and given_speed-up, the speed-up on the processor time the host gave.

#include <benchmark/benchmark.h>

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <map>
#include <vector>

#include "BThread.h"
#include "MachineTicks.h"
#include "ScanlineSphere.h"
#include "TR_Ri.h"

namespace {

void Quiet(char const*) {}

// Ticks over all renders of one benchmark.
benchsupport::MachineTicks sRenderTicks;

// Adds the ticks between two readings. The kernel folds a running task's
// time into these sums as it reads them, so over a short render the busy
// count can even step back; such a render, or one with a missing reading,
// is left out rather than let the share leave 0 to 1.
void AddTicks(benchsupport::MachineTicks const& before, benchsupport::MachineTicks const& after) {
  const double busy = after.busy - before.busy, stolen = after.stolen - before.stolen;
  if (before.busy <= 0 || after.busy <= 0 || busy < 0 || stolen < 0) return;
  sRenderTicks.busy += busy;
  sRenderTicks.stolen += stolen;
}

// Builds the scene and renders it; the seconds of the render alone.
double RenderSphere(int threads) {
  TR_World* world = nullptr;
  TR_HostFuncs host{};
  host.print = Quiet;
  TR_RiBegin(&world, &host);
  TR_RiInitAttributes(world);
  TR_RiFrameBegin(world, 1);
  TR_RiFormat(world, 640, 480, 1.0f);
  world->bucketSize[0] = world->bucketSize[1] = 32.0f;
  TR_RiPixelSamples(world, 3, 3);
  float fov = 60.0f;
  TR_RiProjection(world, "perspective", "fov", &fov, nullptr);
  world->numThreads = threads;
  // Scanline hider only: no ray-traceable primitives are built.
  world->rayAccelerator = 0;
  TR_RiWorldBegin(world);
  float from[3] = {-4.0f, 4.0f, -2.0f}, intensity = 1.0f, colour[3] = {1, 1, 1};
  TR_RiLightSource(world, "pointlight", "from", from, "intensity", &intensity, "lightcolor", colour, nullptr);
  TR_RiShadingRate(world, 1.0f);
  // 64 segments around by 32 rings: 2,048 quadrilaterals split into two
  // triangles each, about 4,000 polygons.
  benchsupport::AddSphere(world);
  const benchsupport::MachineTicks before = benchsupport::ReadMachineTicks();
  const auto start = std::chrono::steady_clock::now();
  TR_RiFrameEnd(world);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  AddTicks(before, benchsupport::ReadMachineTicks());
  TR_RiEnd(world);
  return seconds;
}

// Seconds per render with one thread, measured by the first run, and the
// share of processor time the host stole during it.
double sOneThread = 0;
double sOneThreadStolen = 0;

// The share of the processors' time the host stole from the renders.
double StolenShare(benchsupport::MachineTicks const& ticks) {
  const double all = ticks.busy + ticks.stolen;
  return all > 0 ? ticks.stolen / all : 0;
}

// The machine's ceiling speed-up for each count of concurrent renders.
std::map<int, double> sCeiling;

// Runs work n times at once in n child processes, started together once
// all are forked; the seconds until the last one is done, or a negative
// value when a child could not be made or did not finish cleanly.
double RunInProcesses(int n, void (*work)()) {
  int go[2];
  if (pipe(go) != 0) return -1;
  std::vector<pid_t> children;
  for (int i = 0; i < n; ++i) {
    const pid_t pid = fork();
    if (pid == 0) {
      close(go[1]);
      char start = 0;
      const bool released = read(go[0], &start, 1) == 1;
      if (released) work();
      _exit(released ? 0 : 1);
    }
    if (pid < 0) break;
    children.push_back(pid);
  }
  close(go[0]);
  const benchsupport::MachineTicks before = benchsupport::ReadMachineTicks();
  const auto start = std::chrono::steady_clock::now();
  bool clean = int(children.size()) == n;
  if (clean) {
    const std::vector<char> release(size_t(n), 1);
    clean = write(go[1], release.data(), release.size()) == ssize_t(release.size());
  }
  close(go[1]);
  for (pid_t pid : children) {
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) clean = false;
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  AddTicks(before, benchsupport::ReadMachineTicks());
  return clean ? seconds : -1;
}

void RenderOnOneThread() { RenderSphere(1); }

// About a third of a second of dependent multiplies and adds on a few
// registers; the result is kept so the loop is not folded away.
void Arithmetic() {
  uint64_t a = 1, b = 3;
  for (uint64_t i = 0; i < 400000000; ++i) {
    a = a * 6364136223846793005ull + b;
    b ^= a >> 29;
  }
  benchmark::DoNotOptimize(a + b);
}

// Times work in n processes at once; the ceiling is n times the time of one
// alone (kept in lone, by the n = 1 run) over the time all n take. Each
// ceiling lands in ceilings for the renders to compare against.
void RunCeiling(benchmark::State& state, void (*work)(), double* lone, std::map<int, double>* ceilings) {
  const int n = int(state.range(0));
  double seconds = 0;
  sRenderTicks = benchsupport::MachineTicks{};
  for (auto _ : state) {
    const double all = RunInProcesses(n, work);
    if (all < 0) {
      state.SkipWithError("a process could not be started or failed");
      return;
    }
    state.SetIterationTime(all);
    seconds += all;
  }
  const double each = seconds / double(state.iterations());
  if (n == 1) *lone = each;
  if (*lone > 0) {
    const double ceiling = double(n) * *lone / each;
    if (ceilings) (*ceilings)[n] = ceiling;
    state.counters["ceiling"] = ceiling;
    state.counters["ceiling/threads"] = ceiling / n;
  }
  state.counters["stolen"] = StolenShare(sRenderTicks);
}

void BM_MachineCeiling(benchmark::State& state) {
  static double lone = 0;
  RunCeiling(state, &RenderOnOneThread, &lone, &sCeiling);
}

void BM_ArithmeticCeiling(benchmark::State& state) {
  static double lone = 0;
  RunCeiling(state, &Arithmetic, &lone, nullptr);
}

void BM_ScanlineRender(benchmark::State& state) {
  const int threads = int(state.range(0));
  double seconds = 0;
  sRenderTicks = benchsupport::MachineTicks{};
  for (auto _ : state) {
    const double render = RenderSphere(threads);
    state.SetIterationTime(render);
    seconds += render;
  }
  const double each = seconds / double(state.iterations());
  const double stolen = StolenShare(sRenderTicks);
  if (threads == 1) {
    sOneThread = each;
    sOneThreadStolen = stolen;
  }
  state.counters["pixels/s"] = 640.0 * 480.0 / each;
  state.counters["stolen"] = stolen;
  if (sOneThread > 0) {
    state.counters["speed-up"] = sOneThread / each;
    state.counters["speed-up/threads"] = sOneThread / each / threads;
    if (stolen < 1) state.counters["given_speed-up"] = sOneThread / each * (1 - sOneThreadStolen) / (1 - stolen);
    const auto ceiling = sCeiling.find(threads);
    if (ceiling != sCeiling.end()) state.counters["of_ceiling"] = sOneThread / each / ceiling->second;
  }
}

void ThreadCounts(benchmark::internal::Benchmark* b) {
  int cores = BThread::NumCPUs();
  if (cores > 32) cores = 32;
  for (int n = 1; n < cores; n *= 2) b->Arg(n);
  b->Arg(cores);
}

// Registered first, so that the renders can report against the ceiling.
BENCHMARK(BM_MachineCeiling)->Apply(ThreadCounts)->MinTime(3)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(BM_ArithmeticCeiling)->Apply(ThreadCounts)->MinTime(3)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(BM_ScanlineRender)->Apply(ThreadCounts)->MinTime(3)->Unit(benchmark::kMillisecond)->UseManualTime();

}  // namespace
