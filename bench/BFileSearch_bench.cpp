// BFileSearch::SplitPathStrForRightmostKeyword on content names of 1,000 to
// 1,000,000 components ("/b" repeated, about 2 bytes each): once with a
// "Runtime" folder at the front, once with none. A lookup of a name not found
// at once splits it several times, and scene files may name content by paths
// of any length, so the time per component must stay flat as names grow.
//
// The sub-folder pass of a lookup that finds nothing, below a chain of 100 to
// 1,600 folders (each the only sub-folder of the one above, one-letter
// names): a content folder may hold such a chain, and every scene read that
// misses a name walks it. The time per folder may grow with the depth (each
// look at a folder passes the folders above it) but no faster.

#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "BFileSearch.h"
#include "BPath.h"
#include "BString.h"

namespace {

std::string Middle(int components) {
  std::string middle;
  middle.reserve(static_cast<size_t>(components) * 2);
  for (int i = 0; i < components; ++i) middle += "/b";
  return middle;
}

void Split(benchmark::State& state, bool withKeyword) {
  const int components = static_cast<int>(state.range(0));
  const std::string path =
      withKeyword ? "/zz_content/Runtime" + Middle(components) + "/x.obj" : "zz_content" + Middle(components) + "/x.obj";
  const BString text(path.c_str());
  const BString keyword("runtime");
  for (auto _ : state) {
    BString before, after;
    benchmark::DoNotOptimize(
        BFileSearch::SplitPathStrForRightmostKeyword(text, keyword, false, &before, &after, '/'));
  }
  state.counters["per_component"] = benchmark::Counter(
      static_cast<double>(components),
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_SplitWithRuntimeFolder(benchmark::State& state) { Split(state, true); }
void BM_SplitWithoutRuntimeFolder(benchmark::State& state) { Split(state, false); }

void BM_MissBelowFolderChain(benchmark::State& state) {
  const int levels = static_cast<int>(state.range(0));
  std::string top = (std::filesystem::temp_directory_path() / "bfilesearch_bench_XXXXXX").string();
  if (!mkdtemp(&top[0])) {
    state.SkipWithError("no temporary folder");
    return;
  }
  std::string folder = top;
  for (int i = 0; i < levels; ++i) {
    folder += "/c";
    if (mkdir(folder.c_str(), 0700) != 0) {
      state.SkipWithError("cannot make the chain");
      break;
    }
  }
  BFileSearch::BSearchPath path(BPath(top.c_str(), BPath::kPosixPath, nullptr), BFileSearch::kFileTypeAll, true);
  for (auto _ : state) {
    BString name("absent.obj");
    benchmark::DoNotOptimize(path.FindFileRecursive(name, BFileSearch::kFileTypeAll));
  }
  state.counters["per_folder"] = benchmark::Counter(
      static_cast<double>(levels), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  std::error_code ec;
  std::filesystem::remove_all(top, ec);
}

// Listing n names as missing, each looked up first as a search does: every
// name should cost about the same at every length of the list (per_name).
void BM_MissingList(benchmark::State& state) {
  const long n = state.range(0);
  for (auto _ : state) {
    BFileSearch::ResetMissingFileList();
    for (long i = 0; i < n; ++i) {
      const BString name(("Runtime/Textures/missing_" + std::to_string(i) + ".png").c_str());
      if (!BFileSearch::IsInMissingFileList(name)) BFileSearch::AddToMissingFileList(name);
    }
  }
  BFileSearch::ResetMissingFileList();
  state.counters["per_name"] = benchmark::Counter(
      static_cast<double>(n), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

BENCHMARK(BM_MissBelowFolderChain)->RangeMultiplier(2)->Range(100, 1600)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MissingList)->Arg(1000)->Arg(4000)->Arg(16000)->Arg(64000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SplitWithRuntimeFolder)->RangeMultiplier(10)->Range(1000, 1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SplitWithoutRuntimeFolder)->RangeMultiplier(10)->Range(1000, 1000000)->Unit(benchmark::kMillisecond);

}  // namespace
