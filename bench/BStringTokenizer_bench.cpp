// Taking every token of texts of 1,000 to 200,000 short tokens: each token
// should cost the same at every length (per_token about constant), as the
// tokenizer walks its copy of the text once.

#include <benchmark/benchmark.h>

#include <string>

#include "BString.h"
#include "BStringTokenizer.h"

namespace {

void BM_AllTokens(benchmark::State& state) {
  const long tokens = state.range(0);
  std::string text;
  for (long i = 0; i < tokens; ++i) text += "tok" + std::to_string(i % 10) + ",";
  const BString input(text.c_str());
  const BString delimiters(",");
  for (auto _ : state) {
    BStringTokenizer t(input, delimiters, false, true);
    long taken = 0;
    while (t.HasMoreTokens()) {
      BString token = t.GetNextToken();
      benchmark::DoNotOptimize(token.c_str());
      ++taken;
    }
    if (taken != tokens) state.SkipWithError("wrong token count");
  }
  state.counters["per_token"] =
      benchmark::Counter(static_cast<double>(tokens), benchmark::Counter::kIsIterationInvariantRate |
                                                          benchmark::Counter::kInvert);
}
BENCHMARK(BM_AllTokens)->Arg(1000)->Arg(10000)->Arg(200000)->Unit(benchmark::kMillisecond);

}  // namespace
