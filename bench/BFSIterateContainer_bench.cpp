// A folder-tree walk over one folder of 1,000 to 64,000 files, the walk
// making a file reference per item as a content library walk does: the time
// per item must stay flat as the folder grows (per_item), however many
// references the process has made before.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "BFSIterateContainer.h"

namespace {

bool CountItem(bool, uint32_t, const HostCatalogInfo*, const HostFileRef*, const char*, void* data) {
  ++*static_cast<long*>(data);
  return true;
}

void BM_WalkFolderOfFiles(benchmark::State& state) {
  const long files = state.range(0);
  std::string top = (std::filesystem::temp_directory_path() / "bfsiterate_bench_XXXXXX").string();
  if (!mkdtemp(&top[0])) {
    state.SkipWithError("no temporary folder");
    return;
  }
  for (long i = 0; i < files; ++i) {
    const int fd = open((top + "/f" + std::to_string(i) + ".obj").c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
    if (fd < 0) {
      state.SkipWithError("cannot make the files");
      break;
    }
    close(fd);
  }
  for (auto _ : state) {
    long items = 0;
    benchmark::DoNotOptimize(RecursiveMacDir(top.c_str(), 0, CountItem, &items));
    benchmark::DoNotOptimize(items);
  }
  state.counters["per_item"] = benchmark::Counter(
      static_cast<double>(files), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  std::error_code ec;
  std::filesystem::remove_all(top, ec);
}

BENCHMARK(BM_WalkFolderOfFiles)->RangeMultiplier(4)->Range(1000, 64000)->Unit(benchmark::kMillisecond);

}  // namespace
