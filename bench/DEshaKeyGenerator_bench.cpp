// The shader change key over 4 KB shader texts (a baseline).
#include <benchmark/benchmark.h>

#include <string>

#include "DEshaKeyGenerator.h"

static void BM_ShaKey4K(benchmark::State& state) {
  std::string text;
  while (text.size() < 4096) text += "node \"Diffuse_Color\" 0.8 0.8 0.8 link \"Image_Map:Color\"\n";
  // The loop above stops at the first whole line that reaches 4096 characters, so the text is cut
  // to the exact size that the byte rate below assumes.
  text.resize(4096);
  for (auto _ : state) {
    DEshaKeyGenerator key(&text[0], static_cast<int>(text.size()));
    benchmark::DoNotOptimize(key.GetText());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 4096);
}
BENCHMARK(BM_ShaKey4K);
