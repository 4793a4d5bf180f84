#pragma once

// Seconds per iteration of earlier benchmarks of the same program, so that a
// later benchmark can report its time as a ratio to a reference measured in
// the same run (ratios, unlike absolute times, compare across machines).

#include <benchmark/benchmark.h>

#include <chrono>
#include <map>
#include <mutex>
#include <string>

namespace benchsupport {

class Ratios {
 public:
  static void Record(const std::string& name, double secondsPerIteration) {
    std::lock_guard<std::mutex> lock(Mutex());
    Table()[name] = secondsPerIteration;
  }
  // 0 when name was not measured (it was filtered out).
  static double Seconds(const std::string& name) {
    std::lock_guard<std::mutex> lock(Mutex());
    auto it = Table().find(name);
    return it == Table().end() ? 0.0 : it->second;
  }
  // Sets counter key of state to mine / reference when the reference ran.
  static void Report(benchmark::State& state, const char* key, double mine, const std::string& reference) {
    const double ref = Seconds(reference);
    if (ref > 0.0) state.counters[key] = mine / ref;
  }

 private:
  static std::map<std::string, double>& Table() {
    static std::map<std::string, double> table;
    return table;
  }
  static std::mutex& Mutex() {
    static std::mutex mutex;
    return mutex;
  }
};

// Wall time of a benchmark loop, started and stopped by hand.
class WallClock {
 public:
  void Start() { fStart = std::chrono::steady_clock::now(); }
  double Seconds() const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - fStart).count();
  }

 private:
  std::chrono::steady_clock::time_point fStart;
};

}  // namespace benchsupport
