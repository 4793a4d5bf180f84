// How many jobs a second a render queue takes from local programs: a queue
// (a process of the tests' headless queue host on 127.0.0.2, launching
// nothing) gets "NewQueueEntry" calls from T programs at once, each calling
// again as soon as its answer came, until S jobs were answered as taken. A
// job counts once its answer came, which is once it is in the queue's state
// on disk.
//
// submissions_per_s is S over the time from the first call to the last
// answer; the queue holds the jobs of the earlier iterations too (each
// iteration a fresh queue with an empty state).
//
// The queue uses the protocol's fixed ports on 127.0.0.2: run it under the
// machine-wide port lock (flock /tmp/dravo-ports.lock).

#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "BenchFolder.h"
#include "QUServerCommands.h"
#include "QueueProcesses.h"

namespace {

bool CallOff(const std::string& address, const char* method) {
  XmlRpc::XmlRpcValue params, result;
  params.setSize(1);
  params[0] = 0;
  try {
    QUBoundRpcClient client(address, kQUCommandPort, address == "127.0.0.1" ? "" : "127.0.0.1", 5.0);
    const bool ok = client.execute(method, params, result, 10.0) && !client.isFault();
    client.close();
    return ok;
  } catch (const XmlRpc::XmlRpcException&) {
    return false;
  }
}

// One job of frames 1-2 of scene into output; whether it was answered [1].
bool Submit(const std::string& address, const std::string& scene, const std::string& output) {
  XmlRpc::XmlRpcValue params, result;
  params.setSize(8);
  params[0] = scene;
  params[1] = scene;
  params[2] = 1;
  params[3] = 2;
  params[4] = 1;
  params[5] = 64;
  params[6] = 48;
  params[7] = output;
  try {
    // Connected without the library's name lookup, which is not safe on
    // several threads at once.
    QUBoundRpcClient client(address, kQUCommandPort, "127.0.0.1", 5.0);
    const bool ok = client.execute("NewQueueEntry", params, result, 30.0) && !client.isFault();
    client.close();
    return ok && QUFirstInt(result, 0) == 1;
  } catch (const XmlRpc::XmlRpcException&) {
    return false;
  }
}

void BM_Submissions(benchmark::State& state) {
  const int submitters = static_cast<int>(state.range(0));
  const int submissions = static_cast<int>(state.range(1));
  if (!qunet::LoopbackAddressesUsable()) {
    state.SkipWithError("no loopback address but 127.0.0.1 can be bound");
    return;
  }
  double seconds = 0.0;
  int64_t taken = 0;
  for (auto _ : state) {
    benchsupport::BenchFolder root("dravo_queue_submit");
    if (!root.Ok()) {
      state.SkipWithError("no scratch folder");
      return;
    }
    qunet::QueueSettings settings;
    settings.hostExe = DRAVO_QUEUE_TEST_HOST_EXE;
    settings.nodeExe = DRAVO_FAKE_QUEUE_NODE_EXE;
    qunet::QueueList queues;
    qunet::QueueProcess* queue = qunet::AddQueue(queues, root.File("q"), qunet::Address(0), {}, settings);
    if (!queue->Start() || !CallOff(queue->Address(), "SetLocalLaunching") ||
        !CallOff(queue->Address(), "SetRemoteLaunching")) {
      state.SkipWithError("the queue did not start");
      return;
    }
    const std::string scene = root.File("shot.dv3");
    std::ofstream(scene) << "scene\n";
    mkdir(root.File("out").c_str(), 0700);
    std::atomic<int> next{0};
    std::atomic<int> answered{0};
    const double start = qunet::Seconds();
    std::vector<std::thread> threads;
    for (int t = 0; t < submitters; ++t) {
      threads.emplace_back([&] {
        for (int n; (n = next.fetch_add(1)) < submissions;)
          if (Submit(queue->Address(), scene, root.File("out/job_" + std::to_string(n) + ".png"))) ++answered;
      });
    }
    for (std::thread& t : threads) t.join();
    seconds += qunet::Seconds() - start;
    taken += answered.load();
    queue->Kill();
  }
  state.counters["submissions_per_s"] = seconds > 0.0 ? static_cast<double>(taken) / seconds : 0.0;
  state.counters["answered"] = static_cast<double>(taken) / static_cast<double>(state.iterations());
}

BENCHMARK(BM_Submissions)
    ->ArgNames({"callers", "jobs"})
    ->Args({1, 500})
    ->Args({8, 2000})
    ->Args({32, 2000})
    ->Iterations(2)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
