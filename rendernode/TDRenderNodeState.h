#pragma once

#include <atomic>
#include <mutex>

#include "BMutex.h"
#include "BString.h"

// The state the render node's main thread and its XML-RPC server thread
// share. Flags and numbers are atomic, each written by one side and polled
// by the other. The frame-request protocol (requested frame, assets-ready
// flag and the two file names it reports) changes only under one lock, so a
// caller never sees the files of an earlier request reported for a later one.

extern std::atomic<bool> sGoodToGo;            // "GoForIt" has arrived
extern std::atomic<bool> sIsFinished;          // render mode finished rendering
extern std::atomic<bool> sRenderFailed;        // ... and the render failed ("PercentDone" says so)
extern std::atomic<bool> sRenderCancelled;     // ... or was cancelled before it was whole (so does it)
extern std::atomic<bool> sNotifiedCompletion;  // the finish has been reported, or nobody needs it
extern std::atomic<bool> sCancelRendering;     // "CancelRendering" has arrived
extern std::atomic<bool> cancelledRender;      // the cancel was passed to the render interface
extern std::atomic<float> sPctDone;            // 0 to 100
extern std::atomic<int> sBucketSize;
extern std::atomic<int> sBucketNum;            // last finished bucket from 0, or the path tracer's tile
extern std::atomic<int> sNumbBuckets;
// Held while the four values above are set together and while "PercentDone"
// reads them, so that its answer gives one bucket's percentage and index,
// never the percentage of one and the index of the one before.
extern std::mutex sProgressMutex;
extern std::atomic<bool> sNewFrameRequest;     // a "SetRequestedFrame" waits to be served
extern std::atomic<int> sAssetsFrameRequest;   // the requested frame, counted from 0
extern std::atomic<bool> sAssetsReady;         // the files of the requested frame are complete
extern std::atomic<bool> sQueueEntryDone;      // "SetQueueEntryDone" has arrived

// The path tracer's last status text, guarded by sStatusStringMutex.
extern BMutex sStatusStringMutex;
void TDSetStatusString(const char* text);
BString TDStatusString();

// Puts every field back to its state at process start.
void TDResetRenderNodeState();

// --- frame-request protocol ---------------------------------------------------

// "SetRequestedFrame": stores the frame, marks a new request and drops the
// ready state of the previous one.
void TDRequestFrame(int frame);
// "GoForIt" in parse mode: drops the ready state.
void TDClearAssetsReady();
// The main thread takes the waiting request: clears the new-request flag and
// returns the frame and a ticket that names this request.
int TDTakeFrameRequest(unsigned long* ticket);
// Records the file names of the frame of the ticket, and raises the ready
// flag when ready is true. Nothing changes when a newer request has arrived
// since the ticket was taken.
void TDPublishFrameAssets(unsigned long ticket, const BString& xmlFile, const BString& bomFile, bool ready);
// The frame of the ticket cannot be exported: "AssetsReady" reports the
// failure with reason (ticket 0: every request, the scene did not open).
// Nothing changes when a newer request has arrived since the ticket was
// taken.
void TDPublishFrameFailure(unsigned long ticket, const BString& reason);
// The answer "AssetsReady" gives: false, or true with both file names.
bool TDFrameAssets(BString* bomFile, BString* xmlFile);
// True with the reason when the requested frame failed (and notes that a
// caller has been told).
bool TDFrameFailure(BString* reason);
// Whether a caller has been told of a failure.
bool TDFrameFailureSeen();

bool NewFrameRequested();
int FrameAssetsRequested();
bool QueueEntryDone();
