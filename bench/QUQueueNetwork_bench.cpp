// The render queue network's throughput: N queues, each a process on its
// own loopback address with a stand-in render node that takes a fixed time
// a frame, render one job submitted to the first queue, which hands frames
// to the others as they offer themselves.
//
// frames_per_s is the rate in the steady part of the run (after the first N
// frames are back, until N frames are left); x_alone is that rate over N
// times the rate of one queue alone with the same frame time (measured by
// the N = 1 benchmark of the same run, else taken as one frame per frame
// time). The goal is x_alone >= 0.9 at N = 8 with 20 s frames.
//
// The queues use the protocol's fixed ports on 127.0.0.2 and up: run it under
// the machine-wide port lock (flock /tmp/dravo-ports.lock).

#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "BenchFolder.h"
#include "QueueProcesses.h"

namespace {

// Frames per queue in one run: the first and last rounds are the ramps.
constexpr int kRounds = 4;

std::map<double, double>& AloneRates() {
  static std::map<double, double> rates;
  return rates;
}

void BM_QueueNetwork(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const double frameSeconds = static_cast<double>(state.range(1));
  if (!qunet::LoopbackAddressesUsable()) {
    state.SkipWithError("no loopback address but 127.0.0.1 can be bound");
    return;
  }
  for (auto _ : state) {
    benchsupport::BenchFolder root("dravo_queue_net");
    if (!root.Ok()) {
      state.SkipWithError("no scratch folder");
      return;
    }
    qunet::QueueSettings settings;
    settings.hostExe = DRAVO_QUEUE_TEST_HOST_EXE;
    settings.nodeExe = DRAVO_FAKE_QUEUE_NODE_EXE;
    settings.renderSeconds = frameSeconds;
    std::vector<std::unique_ptr<qunet::QueueProcess>> queues;
    for (int k = 0; k < n; ++k) {
      std::vector<std::string> peers;
      for (int i = 0; i < n; ++i)
        if (i != k) peers.push_back(qunet::Address(i));
      const std::string folder = root.File("q" + std::to_string(k));
      mkdir(folder.c_str(), 0700);
      queues.emplace_back(new qunet::QueueProcess(folder, qunet::Address(k), peers, settings));
      if (!queues.back()->Start()) {
        state.SkipWithError(("queue " + qunet::Address(k) + " did not start").c_str());
        return;
      }
    }
    {
      FILE* scene = std::fopen(root.File("scene.dv3").c_str(), "w");
      if (scene != nullptr) {
        std::fputs("scene\n", scene);
        std::fclose(scene);
      }
    }
    const int frames = n * kRounds;
    const std::string base = root.File("render");
    const double start = qunet::Seconds();
    if (!queues[0]->Submit(root.File("scene.dv3"), 1, frames, base + ".png")) {
      state.SkipWithError("the job was refused");
      return;
    }
    // When each frame's output appeared.
    std::vector<double> back;
    std::vector<bool> seen(static_cast<size_t>(frames) + 1, false);
    const double limit = frameSeconds * kRounds * 4 + 120.0;
    while (static_cast<int>(back.size()) < frames && qunet::Seconds() - start < limit) {
      for (int f = 1; f <= frames; ++f) {
        if (seen[static_cast<size_t>(f)]) continue;
        if (access(qunet::FrameOutput(base, f, ".png").c_str(), F_OK) != 0) continue;
        seen[static_cast<size_t>(f)] = true;
        back.push_back(qunet::Seconds());
      }
      usleep(50000);
    }
    const double end = qunet::Seconds();
    state.SetIterationTime(end - start);
    if (static_cast<int>(back.size()) < frames) {
      state.SkipWithError("not every frame came back in time");
      return;
    }
    std::sort(back.begin(), back.end());
    // Steady part: from the N-th frame back to the (frames - N)-th.
    const double t0 = back[static_cast<size_t>(n - 1)];
    const double t1 = back[static_cast<size_t>(frames - n - 1)];
    const double rate = t1 > t0 ? static_cast<double>(frames - 2 * n) / (t1 - t0) : 0.0;
    if (n == 1) AloneRates()[frameSeconds] = rate;
    const auto alone = AloneRates().find(frameSeconds);
    const double one = alone != AloneRates().end() ? alone->second : 1.0 / frameSeconds;
    state.counters["frames_per_s"] = rate;
    state.counters["x_alone"] = rate / (n * one);
    state.counters["frames"] = frames;
  }
}

// N = 1 first: the later ones compare with it.
BENCHMARK(BM_QueueNetwork)
    ->ArgNames({"queues", "frame_s"})
    ->Args({1, 20})
    ->Args({2, 20})
    ->Args({4, 20})
    ->Args({8, 20})
    ->Args({1, 5})
    ->Args({2, 5})
    ->Args({4, 5})
    ->Args({8, 5})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

}  // namespace
