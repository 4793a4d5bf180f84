/*
 * Holds the flags, progress numbers and frame-request record through which the main thread and the
 * server thread talk. A frame request goes in through TDRequestFrame, is picked up by
 * TDTakeFrameRequest and ends in TDPublishFrameAssets or TDPublishFrameFailure; TDFrameAssets and
 * TDFrameFailure then give the answer to the caller. The ticket ties a result to its request, so
 * late work on a replaced request is dropped. Text and request fields need their mutexes, while
 * the plain flags are atomics that can be polled without one.
 */
#include "TDRenderNodeState.h"

#include <cstring>
#include <mutex>

std::atomic<bool> sGoodToGo{false};
std::atomic<bool> sIsFinished{false};
std::atomic<bool> sRenderFailed{false};
std::atomic<bool> sRenderCancelled{false};
std::atomic<bool> sNotifiedCompletion{false};
std::atomic<bool> sCancelRendering{false};
std::atomic<bool> cancelledRender{false};
std::atomic<float> sPctDone{0.0f};
std::atomic<int> sBucketSize{0};
std::atomic<int> sBucketNum{-1};
std::atomic<int> sNumbBuckets{0};
std::mutex sProgressMutex;
std::atomic<bool> sNewFrameRequest{false};
std::atomic<int> sAssetsFrameRequest{-1};
std::atomic<bool> sAssetsReady{false};
std::atomic<bool> sQueueEntryDone{false};

BMutex sStatusStringMutex;

namespace {

// A static inside a function is built on first use, so the text exists even when another file's
// static initialization asks for it.
BString& StatusText() {
  static BString text;
  return text;
}

// Guards the frame-request protocol below.
std::mutex sFrameRequestMutex;
// Grows with each request and each reset. If a request makes it 5 and the next makes it 6 while
// the first is still exported, a result published with ticket 5 no longer matches and is ignored.
unsigned long sFrameRequestTicket = 0;
BString& XmlFileName() {
  static BString name;
  return name;
}
BString& BOMFileName() {
  static BString name;
  return name;
}
// The requested frame (or, with sNoScene, every frame) failed.
bool sFrameFailed = false;
// Outlasts new requests: TDRequestFrame clears sFrameFailed but not this, so only a reset ends the
// failure.
bool sNoScene = false;
bool sFailureSeen = false;
BString& FailureReason() {
  static BString reason;
  return reason;
}

}  // namespace

void TDSetStatusString(const char* text) {
  sStatusStringMutex.Lock();
  if (strcmp(StatusText().c_str(), text ? text : "") != 0) StatusText() = text ? text : "";
  sStatusStringMutex.Unlock();
}

BString TDStatusString() {
  sStatusStringMutex.Lock();
  // Copied while the mutex is held, because the other thread may replace the text as soon as it is
  // released.
  BString copy(StatusText().c_str());
  sStatusStringMutex.Unlock();
  return copy;
}

void TDResetRenderNodeState() {
  sGoodToGo = false;
  sIsFinished = false;
  sRenderFailed = false;
  sRenderCancelled = false;
  sNotifiedCompletion = false;
  sCancelRendering = false;
  cancelledRender = false;
  {
    std::lock_guard<std::mutex> progress(sProgressMutex);
    sPctDone = 0.0f;
    sBucketSize = 0;
    sBucketNum = -1;
    sNumbBuckets = 0;
  }
  sQueueEntryDone = false;
  TDSetStatusString("");
  std::lock_guard<std::mutex> lock(sFrameRequestMutex);
  sNewFrameRequest = false;
  sAssetsFrameRequest = -1;
  sAssetsReady = false;
  // Counted up rather than set back to 0, so that a ticket taken before the reset cannot match a
  // request made after it.
  ++sFrameRequestTicket;
  XmlFileName() = "";
  BOMFileName() = "";
  sFrameFailed = false;
  sNoScene = false;
  sFailureSeen = false;
  FailureReason() = "";
}

void TDRequestFrame(int frame) {
  std::lock_guard<std::mutex> lock(sFrameRequestMutex);
  sAssetsFrameRequest = frame;
  ++sFrameRequestTicket;
  sAssetsReady = false;
  sFrameFailed = false;
  sNewFrameRequest = true;
}

// Ticket and file names stay, so the request already taken can still be published and raise the
// ready flag again.
void TDClearAssetsReady() {
  std::lock_guard<std::mutex> lock(sFrameRequestMutex);
  sAssetsReady = false;
  sFrameFailed = false;
}

int TDTakeFrameRequest(unsigned long* ticket) {
  std::lock_guard<std::mutex> lock(sFrameRequestMutex);
  // Cleared under the same lock that reads the frame: a request arriving later raises the flag
  // again and is not lost. Of two requests made before this call, say frames 4 and 7, only 7 is
  // returned.
  sNewFrameRequest = false;
  if (ticket) *ticket = sFrameRequestTicket;
  return sAssetsFrameRequest;
}

void TDPublishFrameAssets(unsigned long ticket, const BString& xmlFile, const BString& bomFile, bool ready) {
  std::lock_guard<std::mutex> lock(sFrameRequestMutex);
  if (ticket != sFrameRequestTicket) return;
  XmlFileName() = xmlFile.c_str();
  BOMFileName() = bomFile.c_str();
  // With ready false the names are stored but TDFrameAssets goes on answering false until a call
  // with ready true.
  if (ready) sAssetsReady = true;
}

void TDPublishFrameFailure(unsigned long ticket, const BString& reason) {
  std::lock_guard<std::mutex> lock(sFrameRequestMutex);
  // Ticket 0 skips the comparison with the current ticket, so this failure is recorded whichever
  // request is waiting.
  if (ticket == 0) {
    sNoScene = true;
  } else if (ticket != sFrameRequestTicket) {
    return;
  }
  sFrameFailed = true;
  FailureReason() = reason.c_str();
}

bool TDFrameFailure(BString* reason) {
  std::lock_guard<std::mutex> lock(sFrameRequestMutex);
  if (!sFrameFailed && !sNoScene) return false;
  if (reason) *reason = FailureReason().c_str();
  sFailureSeen = true;
  return true;
}

bool TDFrameFailureSeen() {
  std::lock_guard<std::mutex> lock(sFrameRequestMutex);
  return sFailureSeen;
}

bool TDFrameAssets(BString* bomFile, BString* xmlFile) {
  std::lock_guard<std::mutex> lock(sFrameRequestMutex);
  if (!sAssetsReady) return false;
  if (bomFile) *bomFile = BOMFileName().c_str();
  if (xmlFile) *xmlFile = XmlFileName().c_str();
  return true;
}

bool NewFrameRequested() { return sNewFrameRequest; }
int FrameAssetsRequested() { return sAssetsFrameRequest; }
bool QueueEntryDone() { return sQueueEntryDone; }
