// Reading a queue's description ("GetInfo") back into job-list records, as
// the queue client does, for N entries: whole entries as a queue writes
// them, and bare entries that carry none of their fields (what a program
// other than a queue may answer on the queue's port). Both grow linearly.

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "QUClient.h"

namespace {

std::string Description(int n, bool whole) {
  std::string text = "<queueInfo>";
  for (int i = 0; i < n; ++i) {
    text += "<queueEntry>";
    if (whole)
      text += "<entryID>" + std::to_string(i + 1) +
              "</entryID><cmdString>/scenes/shot.dv3</cmdString><status>Waiting</status><startFrame>1</startFrame>"
              "<currentFrame>0</currentFrame><endFrame>9</endFrame><inc>1</inc><priority>" +
              std::to_string(i) + "</priority>";
    text += "</queueEntry>";
  }
  return text + "<launchLocal>1</launchLocal><launchRemote>0</launchRemote></queueInfo>";
}

void Read(benchmark::State& state, bool whole) {
  const int n = static_cast<int>(state.range(0));
  const std::string text = Description(n, whole);
  for (auto _ : state) {
    std::vector<QUEntryInfo> list;
    QUParseQueueInfo(text, &list);
    if (static_cast<int>(list.size()) != n) state.SkipWithError("entries lost");
    benchmark::DoNotOptimize(list.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}

void BM_WholeEntries(benchmark::State& state) { Read(state, true); }
void BM_BareEntries(benchmark::State& state) { Read(state, false); }

BENCHMARK(BM_WholeEntries)->RangeMultiplier(4)->Range(1000, 64000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareEntries)->RangeMultiplier(4)->Range(1000, 64000)->Unit(benchmark::kMillisecond);

}  // namespace
