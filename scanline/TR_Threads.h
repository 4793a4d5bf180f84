#pragma once

// Render threads of one frame: each takes buckets from one shared counter on
// its own world, and hands every finished bucket to the host's thread, which
// alone writes the tile file and calls the host back. A timer thread lets
// the host cancel four times a second.

#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <mutex>
#include <vector>

#include "BThread.h"
#include "TR_Records.h"

class TR_World;
class EFITiledWriter;
class EFIMemoryBitmap128;
class EFITextureCache;
struct TR_Bucket;

// Counting semaphore: a count, the number of waiters, a mutex and a
// condition variable.
struct TR_Semaphore {
  TR_Semaphore();
  ~TR_Semaphore();
  TR_Semaphore(const TR_Semaphore&) = delete;
  TR_Semaphore& operator=(const TR_Semaphore&) = delete;
  void Post();
  // Looks for a post a short while before sleeping: the answers a render
  // thread waits for come within microseconds, and being woken from sleep
  // costs far more than that on a busy machine, paid once per bucket.
  void Wait();
  bool TryTake();

  std::atomic<int32_t> count;
  int32_t waiters;
  pthread_mutex_t mutex;
  pthread_cond_t condition;
};

// Recursive lock that can also be tried.
class TR_RecursiveLock {
 public:
  TR_RecursiveLock();
  ~TR_RecursiveLock();
  TR_RecursiveLock(const TR_RecursiveLock&) = delete;
  TR_RecursiveLock& operator=(const TR_RecursiveLock&) = delete;
  void Lock() { pthread_mutex_lock(&fMutex); }
  bool TryLock() { return pthread_mutex_trylock(&fMutex) == 0; }
  void Unlock() { pthread_mutex_unlock(&fMutex); }

 private:
  pthread_mutex_t fMutex;
};

class TR_RenderThread;

// Messages a thread posts to the host's thread.
enum : int32_t {
  TR_MSG_NONE = 0,
  TR_MSG_BUCKET = 1,
  TR_MSG_STOP = 2,
  TR_MSG_THREAD_DONE = 3,
  TR_MSG_ERROR = 4,
  TR_MSG_TICK = 5,
  TR_MSG_PAUSE = 6,
  TR_MSG_RESUME = 7,
};

// Frame results besides 0 (rendered): 1 the render state could not be
// written, 2 the frame buffer could not be made.
enum : int {
  TR_FRAME_STOPPED = 3,    // stopped by a request or a thread's severe error
  TR_FRAME_CANCELLED = 4,  // the host cancelled
  TR_FRAME_SAVE_FAILED = 5,
  TR_FRAME_WORLD_FAILED = 6,  // the world failed with a severe report
};

// A message to the host's thread and where its answer goes.
struct TR_Message {
  TR_World* sender;
  int32_t message;
  TR_Semaphore* answer;
};

// Shared by the main world and all its clones while a frame renders.
//
// Messages wait in one queue, and each sender waits for its own answer:
// the host's thread takes them in order and answers each when it is done
// with the sender's data. Senders used to take turns on one lock for the
// whole exchange, so every delivery paid the host's wake-up and then its
// own wake-up while all other finished threads queued behind it; with many
// threads that chain of wake-ups held the frame up more than the rendering.
struct TR_ThreadControl {
  TR_RecursiveLock* controlLock = nullptr;
  TR_Semaphore* toMain = nullptr;
  pthread_mutex_t queueLock = PTHREAD_MUTEX_INITIALIZER;
  std::deque<TR_Message> queue;
  bool queueClosed = false;  // the host's loop has ended: nothing more is taken
  // The answer for senders that are no render or timer thread, one at a time.
  TR_Semaphore* outsideAnswer = nullptr;
  TR_RecursiveLock outsideLock;
  // Read by render threads without the lock.
  std::atomic<uint8_t> running{0};
  // Wakes the timer thread when running ends, so that the frame's end does
  // not wait for the timer's next look.
  std::mutex timerLock;
  std::condition_variable timerWake;
  std::atomic<uint8_t> paused{0};
  std::atomic<uint8_t> stopped{0};
  char errorText[1024] = {0};
  std::atomic<uint8_t> threadFailed{0};
  std::atomic<uint8_t> cancelled{0};  // the host's cancel callback answered yes
  TR_checkCancelFunc savedCancel = nullptr;
  std::vector<TR_RenderThread*> threads;
  std::vector<TR_World*> worlds;
  TR_RecursiveLock threadsLock;
  EFITiledWriter* tileWriter = nullptr;
  EFIMemoryBitmap128* tileBitmap = nullptr;
  // The tile bitmap holds the bucket to be written as it is (set by the
  // output's rewrite, which fills it itself).
  uint8_t tileFilled = 0;
  std::atomic<int32_t> nextBucket{-1};
  int32_t bucketsDelivered = 0;
  std::atomic<int32_t> liveThreads{1};
  std::atomic<int32_t> pausedThreads{0};
};

class TR_RenderThread : public BThread {
 public:
  explicit TR_RenderThread(TR_World* world);
  ~TR_RenderThread() override = default;
  void DoBegin() override;
  bool DoRepeatedly() override;
  void DoDone() override;

  TR_World* world;
  // The world a clone was made from, when the clone's own buffers are yet
  // to be built by this thread; null otherwise.
  TR_World* parent = nullptr;
  // Set when the clone's own buffers could not be made.
  bool withoutBuffers = false;
  std::atomic<uint8_t> pauseFlag{0};
  // The host's answers to this thread's messages.
  TR_Semaphore answer;
};

class TR_TimerThread : public BThread {
 public:
  explicit TR_TimerThread(TR_World* world);
  ~TR_TimerThread() override = default;
  void DoBegin() override;
  bool DoRepeatedly() override;
  void DoDone() override;

  TR_World* world;
  std::atomic<uint8_t> pauseFlag{0};
  TR_Semaphore answer;
};

TR_ThreadControl* TR_platform_threadControl(TR_World* world);

// What a frame's render asks of the system before any bucket is rendered.
// Tests put their own in place to see each of them refused.
struct TR_FrameResources {
  // Starts one render or timer thread; false when it could not be started.
  bool (*startThread)(BThread* thread);
  // The one-bucket bitmap the tiles are written through; null when memory
  // runs out.
  EFIMemoryBitmap128* (*makeTileBitmap)(unsigned width, unsigned height);
  // A texture cache of the given budget; null when memory runs out.
  EFITextureCache* (*makeTextureCache)(unsigned long budget);
  // A zero-filled block of count items of size bytes for one of the main
  // world's buffers (outlines, float bucket, side outputs); null when memory
  // runs out.
  void* (*allocateBuffer)(size_t count, size_t size);
  // A render thread's own copy of the main world, the index-th; throws
  // std::bad_alloc when memory runs out.
  TR_World* (*makeThreadWorld)(TR_World* main, int index);
  // The timer thread of the main world's render; throws std::bad_alloc
  // when memory runs out.
  TR_TimerThread* (*makeTimerThread)(TR_World* main);
};
extern TR_FrameResources TR_frameResources;

// Called on a render or timer thread just before it says farewell to the
// host's thread; null but in tests, which hold a thread there.
extern void (*TR_beforeThreadFarewell)(TR_World* world);

int TR_platform_eventLoop(TR_World* world);

// The threads the frame's set-up passes use: the frame's render threads,
// or the processors if fewer.
int TR_setUpThreads(TR_World const* world);
int TR_platform_spawnRenderThreads(TR_World* world);
void TR_platform_mainThread(std::vector<TR_World*>& worlds);
TR_Bucket* TR_platform_nextBucket(TR_World* world);
int TR_platform_sendBucket(TR_World* world);
int TR_platform_sendBucket_private(TR_World* world);
uint8_t TR_platform_threadIsPaused(TR_World* world);
void TR_platform_threadDone(TR_World* world);
int TR_ThreadCancelProc(TR_World* world, float percentDone);
void TR_platform_sleep(unsigned long milliseconds);

// One bucket event of a render thread; 0, or -1 when the thread is to stop.
int TR_render_handleNullEvent(TR_World* world);

// The pixels a bucket's A-buffer takes samples for: the bucket whose corner
// is (bucketX, bucketY), widened by the filter width on each side. The
// binning step uses it too, to know which buckets can sample an object.
TR_Rect TR_bucketSampledRect(TR_World const* world, int bucketX, int bucketY);
// The A-buffer's rectangle (in samples) becomes the current bucket's
// sampled rectangle.
void TR_setABufferAroundBucket(TR_World* world);

// Makes the frame's bucket table (bucketsTotal empty slots) with its lock;
// 0, or 2 with both left null when memory runs out.
int TR_buckets_makeBuckets(TR_World* world);
int TR_buckets_dispose(TR_World* world);

// Allocates a pixel map's data for its bounds and flags, every byte 128;
// 0, or 2 when memory runs out.
int TR_pixMap_createPixMap(TR_World* world, TR_pixMap* map, int withExtra);
// Writes the map in the engine's raster file format; 0.
int TR_pixMap_write(TR_pixMap* map, FILE* file);
