#include "TR_Threads.h"

#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <thread>

#include "BMutex.h"
#include "EFIMemoryBitmap.h"
#include "EFITextureCache.h"
#include "EFITiledReader.h"
#include "EFITiledWriter.h"
#include "TR_Outlines.h"
#include "TR_Pipeline.h"
#include "TR_Platform.h"
#include "TR_Stores.h"
#include "TR_World.h"

// ---- Semaphore and lock ----

TR_Semaphore::TR_Semaphore() : count(0), waiters(0) {
  pthread_mutex_init(&mutex, nullptr);
  pthread_cond_init(&condition, nullptr);
}

TR_Semaphore::~TR_Semaphore() {
  pthread_cond_destroy(&condition);
  pthread_mutex_destroy(&mutex);
}

void TR_Semaphore::Post() {
  pthread_mutex_lock(&mutex);
  count.fetch_add(1, std::memory_order_release);
  if (waiters > 0) pthread_cond_signal(&condition);
  pthread_mutex_unlock(&mutex);
}

bool TR_Semaphore::TryTake() {
  int32_t available = count.load(std::memory_order_acquire);
  while (available > 0)
    if (count.compare_exchange_weak(available, available - 1, std::memory_order_acquire)) return true;
  return false;
}

void TR_Semaphore::Wait() {
  // A post taken while spinning may leave a woken sleeper without one; it
  // then sleeps again, so no post is lost or taken twice.
  const auto end = std::chrono::steady_clock::now() + std::chrono::microseconds(50);
  for (int round = 0;; ++round) {
    if (TryTake()) return;
    if ((round & 15) == 15 && std::chrono::steady_clock::now() > end) break;
#if defined(__x86_64__) || defined(__i386__)
    for (int i = 0; i < 16; ++i) __builtin_ia32_pause();
#endif
  }
  pthread_mutex_lock(&mutex);
  ++waiters;
  while (!TryTake()) pthread_cond_wait(&condition, &mutex);
  --waiters;
  pthread_mutex_unlock(&mutex);
}

TR_RecursiveLock::TR_RecursiveLock() {
  pthread_mutexattr_t attributes;
  pthread_mutexattr_init(&attributes);
  pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE);
  pthread_mutex_init(&fMutex, &attributes);
  pthread_mutexattr_destroy(&attributes);
}

TR_RecursiveLock::~TR_RecursiveLock() { pthread_mutex_destroy(&fMutex); }

namespace {

// Channel kinds of the extra output slots as the tile writer knows them.
const int32_t kSlotChannelKind[TR_EXTRA_OUTPUTS] = {EFIChannel::kFloat, EFIChannel::kColor, EFIChannel::kUInt,
                                                    EFIChannel::kColor, EFIChannel::kVector2, EFIChannel::kColor,
                                                    EFIChannel::kColor, EFIChannel::kColor};

void buildChannelList(TR_World* world, std::vector<EFIChannel>& channels) {
  channels.clear();
  for (int slot = 0; slot < TR_EXTRA_OUTPUTS; ++slot)
    if (world->extraOutputs[slot].name[0]) channels.emplace_back(world->extraOutputs[slot].name, kSlotChannelKind[slot]);
}

void collectChannelBuffers(TR_World* world, std::vector<void*>& buffers) {
  buffers.clear();
  for (int slot = 0; slot < TR_EXTRA_OUTPUTS; ++slot)
    if (world->extraOutputs[slot].name[0]) buffers.push_back(world->extraOutputs[slot].buffer);
}

int bucketWidth(TR_World* world) { return world->bucketSize[0] > 0 ? int(world->bucketSize[0]) : 1; }
int bucketHeight(TR_World* world) { return world->bucketSize[1] > 0 ? int(world->bucketSize[1]) : 1; }

bool outputIsExrFile(TR_World* world) { return world->displayType == 2 && world->displayFormat == 1; }

// Whether the tile file is the frame's picture. A depth render writes its
// depth file itself after the frame, over whatever the tiles left there.
bool tileFileIsThePicture(TR_World* world) {
  return outputIsExrFile(world) && world->displayMode != 2 && world->displayMode != 4;
}

int frameWidth(TR_World* world) {
  return int(world->frameBuffer.bounds.right - world->frameBuffer.bounds.left);
}
int frameHeight(TR_World* world) {
  return int(world->frameBuffer.bounds.bottom - world->frameBuffer.bounds.top);
}

// Copies the frame buffer's part of the current bucket into the tile
// bitmap: bytes b, g, r, a of each pixel become r/255, g/255, b/255, a/255.
void frameBufferToTile(TR_World* world, EFIMemoryBitmap128* bitmap) {
  TR_pixMap& frame = world->frameBuffer;
  if (!frame.data || frame.pixelStride < 4) return;
  float* tile = static_cast<float*>(bitmap->RawData());
  const int bw = bucketWidth(world), bh = bucketHeight(world);
  const int fw = frameWidth(world), fh = frameHeight(world);
  for (int y = world->bucketY; y < world->bucketY + bh && y < fh; ++y) {
    if (y < 0) continue;
    for (int x = world->bucketX; x < world->bucketX + bw && x < fw; ++x) {
      if (x < 0) continue;
      const uint8_t* pixel = frame.data + size_t(y) * size_t(frame.rowBytes) + size_t(x) * size_t(frame.pixelStride);
      float* out = tile + (size_t(y - world->bucketY) * size_t(bw) + size_t(x - world->bucketX)) * 4;
      out[0] = pixel[2] / 255.0f;
      out[1] = pixel[1] / 255.0f;
      out[2] = pixel[0] / 255.0f;
      out[3] = pixel[3] / 255.0f;
    }
  }
}

// Where the host answers the messages of the current thread: its render or
// timer thread's own semaphore; null on any other thread.
thread_local TR_Semaphore* tAnswer = nullptr;

// A thread's report to the host's thread: message queued, answer awaited.
// With tryOnly nothing is sent while the render is stopped or paused (a
// paused render hands its buckets out again when it resumes). False when
// nothing was sent.
bool rendezvous(TR_World* world, TR_ThreadControl* control, int32_t message, bool tryOnly) {
  TR_Semaphore* answer = tAnswer;
  const bool outside = answer == nullptr;
  if (outside) {
    control->outsideLock.Lock();
    answer = control->outsideAnswer;
  }
  bool sent = false;
  pthread_mutex_lock(&control->queueLock);
  if (answer && !control->queueClosed && !(tryOnly && (control->stopped || control->paused))) {
    // Every later delivery sees the pause at once, and those queued before
    // it are answered first, so the host never waits in the pause for a
    // thread that waits for its answer.
    if (message == TR_MSG_PAUSE) control->paused = 1;
    control->queue.push_back(TR_Message{world, message, answer});
    sent = true;
  }
  pthread_mutex_unlock(&control->queueLock);
  if (sent) {
    control->toMain->Post();
    answer->Wait();
  }
  if (outside) control->outsideLock.Unlock();
  return sent;
}

// Ends the render's running state and wakes the timer thread to finish.
void endRunning(TR_ThreadControl* control) {
  {
    std::lock_guard<std::mutex> guard(control->timerLock);
    control->running = 0;
  }
  control->timerWake.notify_all();
}

// A frame that cannot be rendered whole (its tile file cannot be written,
// its threads cannot be started) ends as failed: the first failure is kept
// with its reason, reported, and no thread takes another bucket. Runs on the
// host's thread (or before any render thread runs).
void failRender(TR_World* world, TR_ThreadControl* control, std::string const& why) {
  if (!control || control->threadFailed) return;
  if (control->controlLock) control->controlLock->Lock();
  control->threadFailed = 1;
  snprintf(control->errorText, sizeof(control->errorText), "%s", why.c_str());
  if (control->controlLock) control->controlLock->Unlock();
  TR_RiErrorPrint(world, 1, 2, why.c_str());
  endRunning(control);
  control->stopped = 1;
  for (TR_World* w : control->worlds) TR_setRenderingActive(w, 0);
  TR_setRenderingActive(world, 0);
}

// Completes the tile file; a file that could not be written whole fails the
// frame.
void finishTileWriter(TR_World* world, TR_ThreadControl* control) {
  if (!control->tileWriter) return;
  if (!control->tileWriter->Finish() && tileFileIsThePicture(world))
    failRender(world, control, control->tileWriter->Failure());
  delete control->tileWriter;
  control->tileWriter = nullptr;
}

}  // namespace

TR_ThreadControl* TR_platform_threadControl(TR_World* world) {
  return world ? static_cast<TR_ThreadControl*>(world->threadControl) : nullptr;
}

void TR_platform_sleep(unsigned long milliseconds) { BThread::Sleep(milliseconds); }

// ---- Threads ----

namespace {
bool startThreadOfTheSystem(BThread* thread) {
  try {
    thread->Run();
  } catch (...) {
    return false;
  }
  // A thread the system could not create is left without a handle.
  return thread->GetID() != nullptr;
}


EFITextureCache* makeTextureCache(unsigned long budget) {
  try {
    return new EFITextureCache(budget);
  } catch (...) {
    return nullptr;
  }
}

TR_World* makeThreadWorld(TR_World* main, int index) { return new TR_World(main, index, TR_World::DeferThreadState{}); }

TR_TimerThread* makeTimerThread(TR_World* main) { return new TR_TimerThread(main); }
}  // namespace

TR_FrameResources TR_frameResources = {startThreadOfTheSystem, EFIMemoryBitmap128::Create, makeTextureCache, calloc,
                                       makeThreadWorld, makeTimerThread};

TR_RenderThread::TR_RenderThread(TR_World* w) : BThread(false, 0x100000, false), world(w) {}

void TR_RenderThread::DoBegin() {
  tAnswer = &answer;
  if (parent) withoutBuffers = !world->MakeThreadState(parent);
}

bool TR_RenderThread::DoRepeatedly() {
  TR_ThreadControl* control = TR_platform_threadControl(world);
  if (!control) return false;
  if (withoutBuffers) {
    // The buckets this thread would take would come out empty: the frame
    // fails instead, before it takes one.
    TR_render_failWithReason(world, "out of memory: a render thread's bucket buffers could not be made");
    return false;
  }
  try {
    TR_render_handleNullEvent(world);
    if (control->paused || (!TR_renderingActive(world) && control->running && world->editMode)) {
      ++control->pausedThreads;
      while (control->paused && control->running) TR_platform_sleep(100);
      --control->pausedThreads;
    }
  } catch (...) {
    TR_RiErrorPrint(world, 1, 3, "Out of Memory");
    // Without the host's error slot the report reaches no one: the frame is
    // failed here, so that the other threads stop and the render does not
    // end as a success with this thread's bucket missing.
    if (!world->hostFuncs.threadError && control->running) TR_threadErrorCallback(world, "Out of Memory");
    return false;
  }
  if (control->stopped) return false;
  if (control->running && TR_renderingActive(world)) return true;
  return world->editMode != 0;
}

void TR_RenderThread::DoDone() {
  // A clone's buffers and caches are freed here, side by side with the
  // other threads' last buckets; the main world's belong to the frame.
  if (parent) world->ReleaseThreadState();
  TR_platform_threadDone(world);
}

TR_TimerThread::TR_TimerThread(TR_World* w) : BThread(false, 0x100000, false), world(w) {}

void TR_TimerThread::DoBegin() { tAnswer = &answer; }

bool TR_TimerThread::DoRepeatedly() {
  TR_ThreadControl* control = TR_platform_threadControl(world);
  if (!control) return false;
  // A quarter second, cut short when the render ends: the host counts the
  // timer out last, so every frame's end waited for its next look (up to a
  // nap of 10 ms, a sizeable part of a short frame on many threads).
  {
    std::unique_lock<std::mutex> guard(control->timerLock);
    control->timerWake.wait_for(guard, std::chrono::milliseconds(250), [control] { return !control->running; });
  }
  if (!control->running) return false;
  if (!control->paused) rendezvous(world, control, TR_MSG_TICK, true);
  return control->running != 0;
}

void TR_TimerThread::DoDone() { TR_platform_threadDone(world); }

void (*TR_beforeThreadFarewell)(TR_World* world) = nullptr;

void TR_platform_threadDone(TR_World* world) {
  TR_ThreadControl* control = TR_platform_threadControl(world);
  if (!control) return;
  if (TR_beforeThreadFarewell) TR_beforeThreadFarewell(world);
  // The host thread counts the thread out when it takes this message: were
  // the count lowered here, the host could see none left and leave its loop
  // while this thread still waits for its answer.
  rendezvous(world, control, TR_MSG_THREAD_DONE, false);
}

uint8_t TR_platform_threadIsPaused(TR_World* world) {
  TR_ThreadControl* control = TR_platform_threadControl(world);
  return control ? uint8_t(control->paused) : 0;
}

int TR_ThreadCancelProc(TR_World* world, float) {
  TR_ThreadControl* control = TR_platform_threadControl(world);
  if (!world || !control || !control->running) return 1;
  return 0;
}

void TR_threadErrorCallback(TR_World* world, char const* text) {
  if (!world || !text) return;
  TR_ThreadControl* control = TR_platform_threadControl(world);
  if (!control) {
    // Without running render threads there is nobody to hand the text to.
    TR_platform_print(text);
    return;
  }
  if (control->running && control->controlLock) {
    control->controlLock->Lock();
    control->threadFailed = 1;
    snprintf(control->errorText, sizeof(control->errorText), "%s", text);
    control->controlLock->Unlock();
    rendezvous(world, control, TR_MSG_ERROR, false);
  } else {
    control->threadFailed = 1;
    snprintf(control->errorText, sizeof(control->errorText), "%s", text);
  }
}

// ---- Buckets ----

int TR_buckets_makeBuckets(TR_World* world) {
  if (!world) return 2;
  TR_buckets_dispose(world);
  const int total = world->bucketsTotal > 0 ? world->bucketsTotal : 0;
  world->buckets = static_cast<TR_Bucket**>(calloc(size_t(total > 0 ? total : 1), sizeof(TR_Bucket*)));
  world->bucketLock = new (std::nothrow) BMutex;
  if (!world->buckets || !world->bucketLock) {
    free(world->buckets);
    delete world->bucketLock;
    world->buckets = nullptr;
    world->bucketLock = nullptr;
    return 2;
  }
  return 0;
}

int TR_buckets_dispose(TR_World* world) {
  if (!world) return 0;
  if (world->buckets) {
    for (int i = 0; i < world->bucketsTotal; ++i) {
      TR_Bucket* bucket = world->buckets[i];
      if (!bucket) continue;
      delete bucket->lock;
      free(bucket->objects);
      delete bucket;
    }
    free(world->buckets);
  }
  delete world->bucketLock;
  world->buckets = nullptr;
  world->bucketLock = nullptr;
  return 0;
}

TR_Bucket* TR_platform_nextBucket(TR_World* world) {
  TR_ThreadControl* control = TR_platform_threadControl(world);
  if (!world || !control || !world->buckets) return nullptr;
  const int total = world->bucketsTotal > 0 ? world->bucketsTotal : 1;
  const int across = world->bucketsAcross > 0 ? world->bucketsAcross : 1;
  const int bw = bucketWidth(world), bh = bucketHeight(world);
  for (;;) {
    if (!TR_renderingActive(world)) return nullptr;
    int index = ++control->nextBucket;
    world->bucketIndex = index;
    if (index >= world->bucketPassCount) {
      TR_setRenderingActive(world, 0);
      return nullptr;
    }
    if (world->hider == 1) {
      world->hiderPass = index / total;
      index %= total;
    }
    world->bucketX = (index % across) * bw;
    world->bucketY = (index / across) * bh;
    TR_setABufferAroundBucket(world);
    if (world->camera) {
      const TR_Rect& crop = world->camera->cropRaster;
      if (TR_render_cropsThePicture(crop) &&
          (float(world->bucketX) > crop.right || float(world->bucketX + bw) < crop.left ||
           float(world->bucketY) > crop.bottom || float(world->bucketY + bh) < crop.top))
        continue;
    }
    if (!TR_renderingActive(world)) return nullptr;
    if (world->bucketLock) world->bucketLock->Lock();
    TR_Bucket*& slot = world->buckets[index];
    if (!slot) {
      slot = new (std::nothrow) TR_Bucket;
      if (slot) slot->lock = new (std::nothrow) BMutex;
    }
    TR_Bucket* bucket = slot;
    if (world->bucketLock) world->bucketLock->Unlock();
    return bucket;
  }
}

namespace {
// One more bucket done: the frame's progress, as the world's percentage.
void countDelivered(TR_ThreadControl* control, TR_World* world) {
  const int32_t delivered = __atomic_add_fetch(&control->bucketsDelivered, 1, __ATOMIC_RELAXED);
  const float total = world->bucketPassCount > 0 ? float(world->bucketPassCount) : 1.0f;
  world->percentDone = float(delivered) / total * 100.0f;
}
}  // namespace

int TR_platform_sendBucket(TR_World* world) {
  TR_ThreadControl* control = TR_platform_threadControl(world);
  if (!control || control->paused) return 0;
  // A bucket nobody takes (no host callback draws it, no tile file is
  // written, no host cancel callback is asked after it) is not handed over:
  // each hand-over costs the host's wake-up and then this thread's, and
  // with many threads those waits came to a fifth of the render. The
  // progress is counted here instead.
  if (!world->hostFuncs.drawBucket && !control->tileWriter && !control->savedCancel) {
    if (control->stopped) return 0;
    countDelivered(control, world);
    return 0;
  }
  rendezvous(world, control, TR_MSG_BUCKET, true);
  return 0;
}

namespace {
// A progressive ray-traced render hands each bucket over once per pass, but
// the tile file takes a tile only once: it gets the last pass, which holds
// the bucket's final pixels. The earlier passes go to the host alone.
bool tileIsFinal(TR_World* world) {
  if (world->hider != 1 || !world->progressive || world->bucketsTotal <= 0) return true;
  const int passes = world->bucketPassCount / world->bucketsTotal;
  return world->hiderPass >= passes - 1;
}
}  // namespace

int TR_platform_sendBucket_private(TR_World* world) {
  if (!world) return 2;
  TR_ThreadControl* control = TR_platform_threadControl(world);
  if (control && control->tileBitmap && control->tileWriter && outputIsExrFile(world) &&
      (control->tileFilled || tileIsFinal(world))) {
    const int bw = bucketWidth(world), bh = bucketHeight(world);
    if (control->tileFilled) {
      // The bitmap holds the bucket already (the output's rewrite).
    } else if (world->floatBucketBuffer) {
      memcpy(control->tileBitmap->RawData(), world->floatBucketBuffer, size_t(bw) * size_t(bh) * 16);
    } else {
      frameBufferToTile(world, control->tileBitmap);
    }
    // A tile that does not reach the file leaves a hole in the picture: a
    // failure of the writer, however it shows, fails the frame.
    std::string failure;
    try {
      std::vector<void*> buffers;
      collectChannelBuffers(world, buffers);
      control->tileWriter->WriteTile(unsigned(world->bucketX / bw), unsigned(world->bucketY / bh),
                                     *control->tileBitmap, &buffers);
      failure = control->tileWriter->Failure();
    } catch (const std::exception& error) {
      failure = std::string("cannot write a tile of the tile file: ") + error.what();
    } catch (...) {
      failure = "cannot write a tile of the tile file: unknown error";
    }
    if (!failure.empty() && tileFileIsThePicture(world)) {
      failRender(world, control, failure);
      return 1;
    }
  }
  if (world->hostFuncs.drawBucket) world->hostFuncs.drawBucket(world);
  return 0;
}

// One bucket event: take the next bucket, render it and hand it over. The
// ray-traced hider hands its buckets over as the frame buffer holds them.
int TR_render_handleNullEvent(TR_World* world) {
  if (!world) return -1;
  if (world->hostFuncs.checkCancel && world->bucketPassCount != 0 &&
      world->hostFuncs.checkCancel(world, world->percentDone) != 0)
    TR_setRenderingActive(world, 0);
  if ((world->errorStatus & 0xFF) == 1) {
    TR_setRenderingActive(world, 0);
    return -1;
  }
  if (!TR_renderingActive(world)) return 0;
  TR_Bucket* bucket = TR_platform_nextBucket(world);
  if (!bucket) {
    TR_setRenderingActive(world, 0);
    return -1;
  }
  if (world->hider == 0 && TR_render_scanlineBucket(world, bucket) != 0) return -1;
  if (world->hider == 1) {
    // The next pass over this region starts only once this one has been
    // handed over, so the host never copies pixels that are being traced.
    const int pass = world->hiderPass;
    const int traced = TR_render_raytraceBucket(world, bucket);
    const int sent = traced == 0 ? TR_platform_sendBucket(world) : 0;
    __atomic_store_n(&bucket->hiderPassesDone, pass + 1, __ATOMIC_RELEASE);
    return traced != 0 || sent != 0 ? -1 : 0;
  }
  return TR_platform_sendBucket(world) != 0 ? -1 : 0;
}

// ---- The threaded render ----

namespace {

EFITiledWriter* makeTileWriter(TR_World* world, bool compress, float gamma, std::string* why) {
  std::vector<EFIChannel> channels;
  buildChannelList(world, channels);
  const unsigned width = world->camera ? unsigned(world->camera->rasterResolution[0]) : 0;
  const unsigned height = world->camera ? unsigned(world->camera->rasterResolution[1]) : 0;
  EFITiledWriter* writer =
      EFITiledWriter::CreateWriter("exr", world->displayName, width, height, unsigned(bucketWidth(world)),
                                   unsigned(bucketHeight(world)), compress, gamma, &channels, 0, 0, 0, 0, why);
  if (!writer && why && why->empty()) *why = std::string("cannot create the tile file ") + world->displayName;
  return writer;
}

// The one-bucket bitmap each tile is written from; a picture whose tiles
// would all be left out for want of it fails the frame instead.
void makeTileBitmap(TR_World* world, TR_ThreadControl* control) {
  control->tileBitmap = TR_frameResources.makeTileBitmap(unsigned(bucketWidth(world)), unsigned(bucketHeight(world)));
  if (!control->tileBitmap && tileFileIsThePicture(world))
    failRender(world, control, "out of memory: the bitmap the tiles are written through could not be made");
}

// Rewrites the output file bucket by bucket from the frame buffer, keeping
// the extra channels of the first file (outlines and progressive renders).
// The first file is read where it lies while the tile writer makes the new
// one beside it and renames it over the first only once it is whole: a
// rewrite that fails (a full disk, a file-size limit) fails the frame and
// leaves the picture the render wrote under its name, and a render killed
// in the rewrite leaves it there too.
int rewriteOutput(TR_World* world, TR_ThreadControl* control) {
  int result = 0;
  // Without an output file (a frame-buffer display) the buckets still go
  // to the host again, so it sees the outlines. Only a tile file the frame
  // wrote is read back and written again: a file of another kind under the
  // display's name is not the frame's (the engine writes none) and is left
  // alone.
  EFITiledReader* reader = outputIsExrFile(world) ? EFITiledReader::CreateReader(world->displayName, "exr") : nullptr;
  const int bw = bucketWidth(world), bh = bucketHeight(world);
  const int width = world->camera ? int(world->camera->rasterResolution[0]) : 0;
  const int height = world->camera ? int(world->camera->rasterResolution[1]) : 0;
  if (reader) {
    std::string why;
    // Float tiles are kept as read (below): with the gamma they were
    // written to be shown with. Bytes of the frame buffer carry theirs.
    control->tileWriter = makeTileWriter(world, true, world->floatBucketBuffer ? reader->Gamma() : 1.0f, &why);
    if (!control->tileWriter && tileFileIsThePicture(world)) failRender(world, control, why);
    makeTileBitmap(world, control);
  }
  std::vector<EFIChannel> channels;
  buildChannelList(world, channels);
  for (int y = 0; y < height && result == 0 && !control->threadFailed; y += bh) {
    for (int x = 0; x < width && result == 0; x += bw) {
      world->bucketX = x;
      world->bucketY = y;
      bool read = false;
      if (reader && control->tileBitmap && outputIsExrFile(world)) {
        std::vector<void*> buffers;
        collectChannelBuffers(world, buffers);
        try {
          read = reader->ReadTile(unsigned(x / bw), unsigned(y / bh), *control->tileBitmap, &channels, &buffers) == 0;
        } catch (...) {
        }
      }
      // The tile bitmap receives the frame buffer, and the tile is written
      // by the delivery; the host hears of it when it has asked to. A float
      // picture (progressive renders only: outlines have none) keeps the
      // final tile read back: the float bucket buffer holds only the last
      // bucket the main world rendered, and the frame buffer only bytes.
      if (control->tileBitmap) {
        if (!read || !world->floatBucketBuffer) frameBufferToTile(world, control->tileBitmap);
        control->tileFilled = 1;
      }
      result = TR_platform_sendBucket_private(world);
      control->tileFilled = 0;
    }
  }
  finishTileWriter(world, control);
  if (control->threadFailed) result = TR_FRAME_STOPPED;
  delete control->tileBitmap;
  control->tileBitmap = nullptr;
  delete reader;
  return result;
}

}  // namespace

int TR_platform_eventLoop(TR_World* world) {
  if (!world) return 2;
  TR_ThreadControl* control = new (std::nothrow) TR_ThreadControl;
  if (!control) return 2;
  world->threadControl = control;
  TR_platform_spawnRenderThreads(world);
  world->numThreads = 1;

  int result = 0;
  if (!control->threadFailed && !control->stopped && !control->cancelled &&
      (world->addOutlines || (world->progressive && world->displayType == 2))) {
    if (world->addOutlines) TR_render_strokeZ(world);
    result = rewriteOutput(world, control);
  }
  if (control->threadFailed) {
    if (world->hostFuncs.threadError) world->hostFuncs.threadError(control->errorText);
    result = TR_FRAME_STOPPED;
  } else if (control->stopped) {
    result = TR_FRAME_STOPPED;
  } else if (control->cancelled) {
    result = TR_FRAME_CANCELLED;
  }
  world->threadControl = nullptr;
  delete control;
  return result;
}

int TR_platform_spawnRenderThreads(TR_World* world) {
  TR_ThreadControl* control = TR_platform_threadControl(world);
  if (!control) return 0;
  control->toMain = new TR_Semaphore;
  control->outsideAnswer = new TR_Semaphore;
  control->controlLock = new TR_RecursiveLock;

  if (world->frameLock) world->frameLock->Lock();
  // The tile file is made before any thread renders: a file that cannot be
  // made fails the frame at once instead of rendering into nothing.
  if (world->abortRender != 1 && outputIsExrFile(world)) {
    std::string why;
    control->tileWriter = makeTileWriter(world, !world->progressive, world->floatOutput ? world->gamma : 1.0f, &why);
    if (!control->tileWriter && tileFileIsThePicture(world)) failRender(world, control, why);
    // Every tile reaches the file through this bitmap: without it the file
    // would be finished with no tile in it.
    if (control->tileWriter) makeTileBitmap(world, control);
  }
  if (world->numThreads < 1) world->numThreads = 1;
  if (world->numThreads > TR_MAX_THREADS) world->numThreads = TR_MAX_THREADS;
  // The threads share the texture budget: the main world's cache is made
  // anew with its part, and the clones' caches get as much. Without it the
  // textures only the cache reads would be left out of the picture.
  if (world->abortRender != 1 && !control->threadFailed && world->textureCache) {
    uint64_t budget = world->textureCache->Budget() / uint64_t(world->numThreads);
    if (budget <= 10485760) budget = 10485760;
    if (budget != world->textureCache->Budget()) {
      delete world->textureCache;
      world->textureCache = TR_frameResources.makeTextureCache((unsigned long)budget);
      if (!world->textureCache)
        failRender(world, control, "out of memory: the render's texture cache could not be made");
    }
  }
  bool made = false;
  if (world->abortRender == 1 || control->threadFailed) {
    if (world->frameLock) world->frameLock->Unlock();
  } else {
    control->controlLock->Lock();
    control->running = 0;
    control->paused = 0;
    control->stopped = 0;
    // Zeroed before any render thread starts: a thread may count its first
    // bucket before the host's thread gets to its loop.
    __atomic_store_n(&control->bucketsDelivered, 0, __ATOMIC_RELAXED);
    control->liveThreads = world->numThreads + 1;
    control->savedCancel = world->hostFuncs.checkCancel;
    world->hostFuncs.checkCancel = TR_ThreadCancelProc;
    control->nextBucket = -1;
    // The threads' worlds and records, made while no thread runs. Memory
    // that runs out on the way fails the frame, with both locks given back
    // and the host's cancel callback in place again: the host goes on to
    // pause, cancel or render its next frame as usual.
    made = true;
    try {
      control->worlds.reserve(size_t(world->numThreads));
      control->threads.reserve(size_t(world->numThreads));
      control->worlds.push_back(world);
      control->threads.push_back(new TR_RenderThread(world));
      for (int i = 1; i < world->numThreads; ++i) {
        std::unique_ptr<TR_World> clone(TR_frameResources.makeThreadWorld(world, i));
        std::unique_ptr<TR_RenderThread> thread(new TR_RenderThread(clone.get()));
        thread->parent = world;
        control->worlds.push_back(clone.release());
        control->threads.push_back(thread.release());
      }
    } catch (const std::bad_alloc&) {
      made = false;
    }
    if (!made) {
      for (TR_RenderThread* thread : control->threads) delete thread;
      control->threads.clear();
      for (size_t i = 1; i < control->worlds.size(); ++i) delete control->worlds[i];
      control->worlds.clear();
      world->hostFuncs.checkCancel = control->savedCancel;
      control->liveThreads = 0;
      control->controlLock->Unlock();
      if (world->frameLock) world->frameLock->Unlock();
      failRender(world, control, "out of memory: the render threads' copies of the world could not be made");
    }
  }
  if (made) {
    control->running = 1;
    if (world->frameLock) world->frameLock->Unlock();
    // A thread that cannot be started (no memory for its stack, too many
    // threads) never says farewell: it is counted out at once, and the
    // threads that did start share its buckets. Without any the frame fails.
    int started = 0;
    for (TR_RenderThread* thread : control->threads) {
      if (TR_frameResources.startThread(thread))
        ++started;
      else
        --control->liveThreads;
    }
    if (started == 0) failRender(world, control, "cannot start a render thread: out of memory or threads");

    TR_platform_mainThread(control->worlds);

    for (size_t i = control->threads.size(); i-- > 0;) {
      TR_RenderThread* thread = control->threads[i];
      thread->pauseFlag = 0;
      TR_setRenderingActive(thread->world, 1);
      thread->Join();
      delete thread;
    }
    control->threads.clear();

    TR_RenderStatistics& stats = world->renderStatistics;
    stats.textureLookups = world->textureCache ? world->textureCache->Lookups() : 0;
    for (size_t i = 1; i < control->worlds.size(); ++i) {
      TR_World* clone = control->worlds[i];
      const TR_RenderStatistics& more = clone->renderStatistics;
      stats.raysTraced += more.raysTraced;
      stats.primaryRays += more.primaryRays;
      stats.secondaryRays += more.secondaryRays;
      stats.shadowRays += more.shadowRays;
      stats.aoRays += more.aoRays;
      stats.micropolygons += more.micropolygons;
      stats.textureLookups += more.textureLookups + (clone->textureCache ? clone->textureCache->Lookups() : 0);
      delete clone;
    }
    control->worlds.clear();
    world->hostFuncs.checkCancel = control->savedCancel;
  }
  finishTileWriter(world, control);
  delete control->tileBitmap;
  control->tileBitmap = nullptr;
  TR_setRenderingActive(world, 0);
  delete control->toMain;
  delete control->outsideAnswer;
  delete control->controlLock;
  control->toMain = control->outsideAnswer = nullptr;
  control->controlLock = nullptr;
  return 0;
}

namespace {
// The render threads' reports waiting in the queue for the host's answer
// (those of the timer and of callers outside the render not counted).
int reportsWaiting(TR_ThreadControl* control, TR_Semaphore const* timerAnswer) {
  int waiting = 0;
  pthread_mutex_lock(&control->queueLock);
  for (TR_Message const& message : control->queue)
    if (message.answer != control->outsideAnswer && message.answer != timerAnswer) ++waiting;
  pthread_mutex_unlock(&control->queueLock);
  return waiting;
}
}  // namespace

void TR_platform_mainThread(std::vector<TR_World*>& worlds) {
  if (worlds.empty()) return;
  TR_World* main = worlds[0];
  TR_ThreadControl* control = TR_platform_threadControl(main);
  if (!control) return;
  // Without its timer the render goes on; only the host's cancel is asked
  // less often (after each bucket instead of also four times a second). A
  // timer that cannot even be made is one that cannot start: the render
  // threads already run, and an exception from here would leave them
  // running on a frame being torn down.
  TR_TimerThread* timer = nullptr;
  try {
    timer = TR_frameResources.makeTimerThread(main);
  } catch (const std::bad_alloc&) {
    timer = nullptr;
  }
  const bool timerRuns = timer && TR_frameResources.startThread(timer);
  if (!timerRuns) --control->liveThreads;
  TR_Semaphore const* timerAnswer = timer ? &timer->answer : nullptr;
  control->controlLock->Unlock();

  while (control->liveThreads > 0) {
    control->toMain->Wait();
    pthread_mutex_lock(&control->queueLock);
    const TR_Message taken = control->queue.front();
    control->queue.pop_front();
    pthread_mutex_unlock(&control->queueLock);
    TR_World* sender = taken.sender ? taken.sender : main;
    switch (taken.message) {
      case TR_MSG_BUCKET:
        countDelivered(control, sender);
        TR_platform_sendBucket_private(sender);
        break;
      case TR_MSG_STOP:
      case TR_MSG_ERROR:
        endRunning(control);
        control->stopped = 1;
        break;
      case TR_MSG_THREAD_DONE:
        --control->liveThreads;
        // Only the timer is left: tell it to finish.
        if (control->liveThreads == (timerRuns ? 1 : 0)) endRunning(control);
        break;
      case TR_MSG_PAUSE:
        control->paused = 1;
        for (TR_RenderThread* thread : control->threads) thread->pauseFlag = 1;
        // A render thread whose farewell or error report waits in the queue
        // behind the pause takes no bucket until it is answered: it counts
        // as paused. The host's thread used to wait here for a thread that
        // waited for it.
        while (control->pausedThreads + reportsWaiting(control, timerAnswer) <
               control->liveThreads - (timerRuns ? 1 : 0))
          TR_platform_sleep(10);
        break;
      case TR_MSG_RESUME:
        control->paused = 0;
        control->nextBucket = -1;
        for (TR_RenderThread* thread : control->threads) {
          thread->pauseFlag = 0;
          TR_setRenderingActive(thread->world, 1);
        }
        break;
      default:
        break;
    }
    // The host is asked before the sender goes on, so that a cancel stops
    // the hand-out before that thread takes another bucket.
    if (control->savedCancel && control->savedCancel(sender, sender->percentDone) != 0) {
      endRunning(control);
      control->cancelled = 1;
      for (TR_World* world : worlds) TR_setRenderingActive(world, 0);
    }
    taken.answer->Post();
  }

  // Whoever still waits (a request from outside the render threads that
  // came too late) is answered, and later requests are refused.
  if (main->frameLock) main->frameLock->Lock();
  pthread_mutex_lock(&control->queueLock);
  control->queueClosed = true;
  std::deque<TR_Message> left;
  left.swap(control->queue);
  pthread_mutex_unlock(&control->queueLock);
  for (TR_Message const& message : left) message.answer->Post();
  if (timer) timer->Join();
  delete timer;
  if (main->frameLock) main->frameLock->Unlock();
}

// ---- Edit-mode requests ----

uint8_t TR_platform_pauseThreads(TR_World* world) {
  TR_ThreadControl* control = TR_platform_threadControl(world);
  if (!control || !control->running || !control->controlLock) return 0;
  if (world->frameLock) world->frameLock->Lock();
  rendezvous(world, control, TR_MSG_PAUSE, false);
  if (world->frameLock) world->frameLock->Unlock();
  return 1;
}

void TR_platform_resumeThreads(TR_World* world) {
  TR_ThreadControl* control = TR_platform_threadControl(world);
  if (!control || !control->running || !control->controlLock) return;
  if (world->frameLock) world->frameLock->Lock();
  const int lightCount = world->lights ? world->lights->count : 0;
  for (size_t i = 0; i < control->worlds.size() && int(i) < world->numThreads; ++i) {
    TR_World* threadWorld = control->worlds[i];
    if (threadWorld->lightCache) {
      delete threadWorld->lightCache;
      threadWorld->lightCache = new (std::nothrow) TR_LCache(lightCount);
    }
  }
  control->nextBucket = -1;
  __atomic_store_n(&control->bucketsDelivered, 0, __ATOMIC_RELAXED);
  TR_pixMap& pixels = world->rayTracePixMap;
  if (pixels.data && pixels.rowBytes > 0)
    memset(pixels.data, 0, size_t(pixels.rowBytes) * size_t(pixels.bounds.bottom - pixels.bounds.top));
  rendezvous(world, control, TR_MSG_RESUME, false);
  if (world->frameLock) world->frameLock->Unlock();
}

void TR_platform_stopThreads(TR_World* world) {
  if (!world) return;
  TR_ThreadControl* control = TR_platform_threadControl(world);
  if (world->frameLock) world->frameLock->Lock();
  if (control && control->running && control->controlLock) {
    control->controlLock->Lock();
    control->nextBucket = -1;
    endRunning(control);
    control->stopped = 1;
    for (size_t i = 0; i + 1 < control->threads.size() && int(i) < world->numThreads - 1; ++i) {
      TR_RenderThread* thread = control->threads[i];
      thread->Stop();
      thread->pauseFlag = 0;
      TR_setRenderingActive(thread->world, 0);
    }
    control->controlLock->Unlock();
  } else {
    TR_setRenderingActive(world, 0);
    world->abortRender = 1;
  }
  if (world->frameLock) world->frameLock->Unlock();
}

// ---- Set-up passes on many threads ----

int TR_setUpThreads(TR_World const* world) {
  const int processors = int(std::thread::hardware_concurrency());
  int threads = world ? world->numThreads : 1;
  if (processors > 0 && threads > processors) threads = processors;
  return threads < 1 ? 1 : threads;
}
