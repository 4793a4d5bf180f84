#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <thread>
#include <vector>

// Shared by the queue tests: producers push tagged items, consumers pop them,
// then every item must have come out exactly once.
namespace queuetest {

inline void* Tag(unsigned producer, unsigned seq) {
  return reinterpret_cast<void*>((static_cast<uintptr_t>(producer) << 32) | (seq + 1));
}
inline unsigned ProducerOf(void* p) { return static_cast<unsigned>(reinterpret_cast<uintptr_t>(p) >> 32); }
inline unsigned SeqOf(void* p) {
  return static_cast<unsigned>(reinterpret_cast<uintptr_t>(p) & 0xFFFFFFFFu) - 1;
}

struct Load {
  unsigned producers;
  unsigned consumers;
  unsigned perProducer;
  // Whether items of one producer that one consumer pops must come in push
  // order.
  bool orderPerConsumer;
};

// Runs the load through push and pop. Push answering 2 (full) and Pop
// answering 1 (empty) are retried; a run in which no item moves for two
// minutes is given up, so a lost item fails the test rather than hanging
// it. The bound is on progress, not on the whole run: on a loaded machine
// (or under a thread checker) a queue of one place, handed over by
// yielding threads, can take minutes and still be right.
inline void RunLoad(const Load& load, const std::function<int(void*)>& push,
                    const std::function<int(void**)>& pop) {
  using Clock = std::chrono::steady_clock;
  std::atomic<Clock::rep> lastMove{Clock::now().time_since_epoch().count()};
  const auto moved = [&] { lastMove = Clock::now().time_since_epoch().count(); };
  const auto stalled = [&] {
    return Clock::now() - Clock::time_point(Clock::duration(lastMove.load())) > std::chrono::seconds(120);
  };
  const unsigned total = load.producers * load.perProducer;
  std::atomic<unsigned> popped{0};
  std::atomic<bool> badCode{false};
  std::vector<std::vector<void*>> got(load.consumers);

  std::vector<std::thread> threads;
  for (unsigned p = 0; p < load.producers; ++p) {
    threads.emplace_back([&, p] {
      for (unsigned s = 0; s < load.perProducer; ++s) {
        for (;;) {
          const int r = push(Tag(p, s));
          if (r == 0) {
            moved();
            break;
          }
          if (r != 2) badCode = true;
          if (stalled()) return;
          std::this_thread::yield();
        }
      }
    });
  }
  for (unsigned c = 0; c < load.consumers; ++c) {
    threads.emplace_back([&, c] {
      while (popped.load() < total) {
        void* item = nullptr;
        const int r = pop(&item);
        if (r == 0) {
          got[c].push_back(item);
          ++popped;
          moved();
        } else {
          if (r != 1) badCode = true;
          if (stalled()) return;
          std::this_thread::yield();
        }
      }
    });
  }
  for (std::thread& t : threads) t.join();

  EXPECT_FALSE(badCode.load()) << "only 0, 1 (empty) and 2 (full) may be answered";
  std::vector<std::vector<unsigned>> seen(load.producers, std::vector<unsigned>(load.perProducer, 0));
  for (unsigned c = 0; c < load.consumers; ++c) {
    std::vector<long> last(load.producers, -1);
    for (void* item : got[c]) {
      const unsigned p = ProducerOf(item), s = SeqOf(item);
      ASSERT_LT(p, load.producers);
      ASSERT_LT(s, load.perProducer);
      ++seen[p][s];
      if (load.orderPerConsumer) {
        EXPECT_GT(static_cast<long>(s), last[p]) << "producer " << p << " out of order";
        last[p] = s;
      }
    }
  }
  unsigned lost = 0, duplicated = 0;
  for (const auto& row : seen)
    for (unsigned n : row) {
      if (n == 0) ++lost;
      if (n > 1) ++duplicated;
    }
  EXPECT_EQ(0u, lost);
  EXPECT_EQ(0u, duplicated);
  void* extra = nullptr;
  EXPECT_EQ(1, pop(&extra)) << "nothing may be left over";
}

}  // namespace queuetest
