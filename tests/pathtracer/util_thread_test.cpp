// The per-processor count and reader-writer lock that many threads of a
// hierarchy build use at once.

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "util/util_thread.h"

namespace zav {
namespace {

TEST(PtProcessorCounter, ThreadsOnAnyProcessorAddUpExactly)
{
	ProcessorCounter counter;
	EXPECT_EQ(0u, counter.load());
	std::vector<std::thread> threads;
	for (int t = 0; t < 8; t++) {
		threads.emplace_back([&counter, t] {
			for (int i = 0; i < 20000; i++) counter.add(t % 2 == 0 ? 1 : 3);
		});
	}
	for (std::thread& t : threads) t.join();
	EXPECT_EQ(4u * 20000u * 1u + 4u * 20000u * 3u, counter.load());
}

// Readers write their own places of a shared array while writers now and
// then grow it (moving it): a reader never writes into storage a writer is
// moving or has let go, and nothing written is lost.
TEST(PtProcessorSharedLock, WritersGrowWhatReadersWriteIntoWithoutLosingAWrite)
{
	ProcessorSharedLock lock;
	std::vector<int> slots(16, 0);
	std::atomic<int> next(0);
	const int kThreads = 8, kEach = 4000;
	std::vector<std::thread> threads;
	for (int t = 0; t < kThreads; t++) {
		threads.emplace_back([&] {
			for (int i = 0; i < kEach; i++) {
				const int at = next.fetch_add(1);
				bool written = false;
				{
					ProcessorSharedLock::SharedHold hold(lock);
					if ((size_t)at < slots.size()) {
						slots[(size_t)at] = at + 1;
						written = true;
					}
				}
				if (!written) {
					std::lock_guard<ProcessorSharedLock> alone(lock);
					if ((size_t)at >= slots.size()) slots.resize(slots.size() * 2 + (size_t)at, 0);
					slots[(size_t)at] = at + 1;
				}
			}
		});
	}
	for (std::thread& t : threads) t.join();
	const int total = kThreads * kEach;
	ASSERT_GE(slots.size(), (size_t)total);
	for (int i = 0; i < total; i++) ASSERT_EQ(i + 1, slots[(size_t)i]) << "place " << i;
}

TEST(PtProcessorSharedLock, AWriterWaitsForTheReaderInside)
{
	ProcessorSharedLock lock;
	std::atomic<bool> reader_in(false), release(false), writer_in(false);
	std::thread reader([&] {
		ProcessorSharedLock::SharedHold hold(lock);
		reader_in = true;
		while (!release) std::this_thread::yield();
		EXPECT_FALSE(writer_in.load());
	});
	while (!reader_in) std::this_thread::yield();
	std::thread writer([&] {
		std::lock_guard<ProcessorSharedLock> alone(lock);
		writer_in = true;
	});
	for (int i = 0; i < 1000; i++) std::this_thread::yield();
	EXPECT_FALSE(writer_in.load());
	release = true;
	reader.join();
	writer.join();
	EXPECT_TRUE(writer_in.load());
}

}  // namespace
}  // namespace zav
