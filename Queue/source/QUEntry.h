#pragma once

#include <string>

// The render queue's jobs and their frames: a job (QUEntry) renders one scene
// file over a frame range; every frame number of the range has a frame task
// that walks from waiting through running to done (or failed).

#include <cstdint>

#include <wx/event.h>

#include "BArray.h"
#include "BCriticalSection.h"
#include "BPath.h"
#include "BString.h"

class QUServer;
class QUEntry;

// Frame tasks live in an array indexed by frame number, so a frame number
// from outside (state file, job file, another queue) above this is refused.
constexpr int kQUMaxFrameNumber = 1000000;

// Port of every queue's command server.
constexpr int kQUCommandPort = 4418;

// The handle by which threads and events name a frame: they keep it instead
// of a pointer wherever the task may die while they run.
struct QUFrameTaskId {
  int32_t mEntryID = 0;
  int32_t mFrame = 0;
  QUFrameTaskId() = default;
  QUFrameTaskId(int32_t entryID, int32_t frame) : mEntryID(entryID), mFrame(frame) {}
  bool operator==(const QUFrameTaskId& o) const { return mEntryID == o.mEntryID && mFrame == o.mFrame; }
};

class QUServer;

// What is left of a frame's end once its render is over: a rendered image
// still to be turned into the job's output, or, for a frame rendered for
// another queue, still to be sent back there. The render frame thread does
// that after it has let the entries lock go: a big frame takes seconds to
// convert or to cross a slow network, and the window and the command server
// wait for that lock meanwhile. Everything needed is copied here, so the job
// may go meanwhile.
struct QUPendingFrameEnd {
  enum Kind { kNothing, kConvert, kSendBack };
  Kind kind = kNothing;
  QUServer* server = nullptr;
  QUFrameTaskId task;
  BPath image;
  // kConvert
  BPath output;
  int compression = -1;
  // kSendBack: the queue the frame came from, and its job there.
  BString remoteHost;
  int remoteEntryId = 0;
};
// kConvert: converts the image into the output (a failure keeps the image
// and fails the frame), deletes the image once converted and reports the
// frame's completion (event 4). kSendBack: sends the image back, then, under
// the entries lock, ends the frame (DoTransferDone) when it is still there
// waiting for its image to go. Any thread; to be called without the entries
// lock.
void QUFinishRenderedFrame(const QUPendingFrameEnd& pending);

// Frame task states; the numbers are stored in the state file.
enum QUFrameTaskState {
  kQUTaskNotInRange = 0,
  kQUTaskWaiting = 1,
  kQUTaskRunning = 2,
  kQUTaskDone = 3,
  kQUTaskFailed = 4,
  kQUTaskSendingResults = 5,
  kQUTaskResultsSent = 6
};

// Job states; the numbers are what the state file and the window know.
enum QUEntryState {
  kQUEntryNew = 1,
  kQUEntrySuspended = 2,
  kQUEntryQueued = 3,
  kQUEntryHandedOut = 4,
  kQUEntryFinished = 6,
  // A frame failed every attempt: the job waits for the user's resume.
  kQUEntryFailed = 7
};

// How often a frame of a job is tried before the job is marked failed.
constexpr int kQUMaxFrameAttempts = 3;
// The result a queue reports for a frame it was handed but did not render
// (its files never came): the frame waits again, and it is not a failure of
// the frame. Older queues report any non-zero code, which counts as one.
constexpr int kQUFrameNotRendered = -1000;

// Ids of the queue-server events carried by frame tasks.
enum { kQUEventRunCmd = 2, kQUEventFileNamesReady = 3, kQUEventTaskCompleted = 4 };

// A frame offered to another queue and what the call for it carries.
struct QUFrameOffer {
  std::string command, document, host;
  int frame = -1;
  int entryId = -1;
  int width = 0, height = 0, pathStyle = 0;
  // Whether the launcher served no job before the offer: a refused offer
  // gives it back.
  bool launcherWasFree = false;
};

class QUFrameTask {
 public:
  explicit QUFrameTask(int frame);
  QUFrameTask(const QUFrameTask&) = delete;
  QUFrameTask& operator=(const QUFrameTask&) = delete;

  // Every try of a frame starts from nothing: a failed try's percentage
  // (100 % from a node that then exited non-zero) is not the new one's.
  void SetRunning() {
    mState = kQUTaskRunning;
    mProgress = 0.0f;
  }
  void SetDone() {
    mState = kQUTaskDone;
    mProgress = 100.0f;
  }
  void SetFailed() {
    mState = kQUTaskFailed;
    mFilesReady = 0;
    mFrameRequested = 0;
    mFilesSent = false;
  }
  void SetSendingResults() { mState = kQUTaskSendingResults; }
  void SetResultsSent() { mState = kQUTaskResultsSent; }

  // Records the frame's files (from the parse run or a transfer) and tells
  // the server on its own thread (event 3).
  void SetFiles(const BPath& assetList, const BArray<BPath>& renderFiles);
  // Asks the server to start the frame's render (event 2); returns 0.
  int RunCmd();
  // Fits the frame's render descriptions to this queue's folders and starts
  // its render frame thread: 0, or -1 when a description cannot be used
  // (the frame then completes as failed). Window thread, entries lock held.
  int DoRunCmd();
  // The end of the frame's render (render frame thread, entries lock held):
  // converts the rendered image into the job's output, or sends it back to
  // the queue the frame came from, and reports the completion (event 4).
  // Given pending, the conversion or the sending is left in it for the
  // caller to run after letting the entries lock go (QUFinishRenderedFrame).
  void DoRenderDone(bool cancelled, int code, QUPendingFrameEnd* pending = nullptr);
  // Ends a frame rendered for another queue once its image was sent.
  void DoTransferDone(int code);
  // Where the frame's render writes its image, in the queue temporary folder.
  BPath RenderImageFileName() const;

  QUFrameTaskId Id() const { return QUFrameTaskId(mEntryID, mFrame); }

  int32_t mFrame;
  BString mHost;
  int64_t mPort;
  int32_t mHostEntryID;
  int32_t mEntryID;
  int32_t mState;
  BPath mAssetListFile;
  BArray<BPath> mRenderFiles;
  BArray<BPath> mTempFiles;
  uint8_t mFilesReady;
  uint8_t mFrameRequested;
  QUEntry* mEntry;
  float mProgress;
  // Failed attempts of this frame (kept in the state file).
  int32_t mFailures = 0;
  // A frame handed to another queue: when, and whether its files went.
  int64_t mHandedAt = 0;
  bool mFilesSent = false;
  // The conversation that carries the frame's files runs now (to this
  // queue, or from it): a frame whose files are on their way is not taken
  // for one whose files never come.
  bool mFilesTravelling = false;
  // The frame's image came back from the queue that rendered it, but its
  // output could not be written: the result that queue reports fails it.
  bool mOutputFailed = false;
  // Its image came back and was written into the output, since it was
  // handed out: only then can the other queue's report make it done.
  bool mImageWritten = false;
  // Its image came back but this queue could not keep it (no room in the
  // temporary folder, say): the other queue's send failed because of this
  // queue, not of the network.
  bool mImageNotKept = false;
  // Final images of this frame being received or converted right now. The
  // other queue reports its result once it has sent the image, which can be
  // before the image is written here: that result waits for the image.
  int mFinalImagesArriving = 0;
  bool mResultWaiting = false;
  int mWaitingCode = 0;
  BString mWaitingHost;
  BCriticalSection mSection;

 private:
  void PostToServer(int eventId, int code) const;
};

// The frames of a job: one task per frame number (slot 0 stays empty). The
// array owns its tasks and never shrinks: tasks of frames that leave the
// range survive, parked in state 0.
class QUFrameRange {
 public:
  QUFrameRange(int start, int end, int increment);
  virtual ~QUFrameRange();
  QUFrameRange(const QUFrameRange&) = delete;
  QUFrameRange& operator=(const QUFrameRange&) = delete;

  void SetFrameRange(int start, int end, int increment);
  int NextNeededFrame() const;
  bool RangeFinished() const;
  int NumFrames() const;
  int NumFramesComplete() const;
  int NumFramesRemaining() const;

  // The task of a frame number; null when there is none. Frames from the
  // start to the end always have one; others only once they had a state.
  QUFrameTask* Task(int frame) const;
  // The task of a frame number up to the end, made (not in the range) when
  // there is none; null outside.
  QUFrameTask* MakeTask(int frame);

  // Whether frame numbers from outside may be taken: none above the limit.
  static bool FrameNumbersAcceptable(int start, int end) {
    return start <= kQUMaxFrameNumber && end <= kQUMaxFrameNumber;
  }

  int32_t mStartFrame;
  int32_t mEndFrame;
  int32_t mIncrement;
  BArray<QUFrameTask*> mTasks;

 private:
  template <class Fn>
  void ForEachFrameOfRange(Fn fn) const;
};

// A frame rendering here, or one handed to another queue: list records of a
// job that point at (not own) the task.
struct QUEntryRunningTask {
  explicit QUEntryRunningTask(QUFrameTask* task) : mTask(task) {}
  QUFrameTask* mTask;
};
struct QUEntryRemoteTask {
  explicit QUEntryRemoteTask(QUFrameTask* task) : mTask(task) {}
  QUFrameTask* mTask;
};

// What a job runs: its scene file and the render node's parse-run arguments.
class QUEntryCommand {
 public:
  QUEntryCommand() = default;
  virtual ~QUEntryCommand() = default;
  QUEntryCommand(const QUEntryCommand&) = delete;
  QUEntryCommand& operator=(const QUEntryCommand&) = delete;

  virtual int GetType() const { return 0; }
  virtual void GetArgs(int frame, BArray<BString>& args) = 0;
  virtual BPath GetExePath() const { return mExePath; }
  virtual BString GetCmdStr() const { return BString(mExePath.GetFullPath()); }
  virtual BString FileName() const { return mCmdString; }
  virtual void DeleteFiles() {}

  BPath mExePath;
  BString mCmdString;
};

class QUDravoRenderCommand : public QUEntryCommand {
 public:
  QUDravoRenderCommand();
  explicit QUDravoRenderCommand(const BString& sceneFile);

  int GetType() const override { return 0; }
  // Application folder, scene file, queue temporary folder; the launcher
  // adds width and height.
  void GetArgs(int frame, BArray<BString>& args) override;
  BString GetCmdStr() const override { return FileName(); }
  // Deletes the scene file, but only a copy inside the queue temporary
  // folder (one received from another queue); a user's own scene file and
  // the files beside it are never touched.
  void DeleteFiles() override;

 private:
  void InitDravoExePath();
};

class QUEntry {
 public:
  QUEntry(int start, int end, int increment, int width, int height);
  virtual ~QUEntry();
  QUEntry(const QUEntry&) = delete;
  QUEntry& operator=(const QUEntry&) = delete;

  void InitMembers();
  void SetFrameRange(int start, int end, int increment) { mFrameRange.SetFrameRange(start, end, increment); }
  void SetRemotedEntryInfo(int remoteEntryID, const char* remoteHost);

  bool RunNextFrameLocal();
  // The job's next needed frame offered to the queue at host: false when
  // there is none or the launcher is busy with another job. Otherwise the
  // frame and the launcher are held for it until OfferAnswered, so that
  // nothing else takes either while the other queue answers.
  bool OfferNextFrame(const BString& host, QUFrameOffer* offer);
  // The other queue's answer: its entry id for the frame, or -1 (refused,
  // failed, no answer). An accepted frame runs there from now on; a refused
  // one waits again. The id, or -1.
  int OfferAnswered(const QUFrameOffer& offer, int remoteId);
  void RequestLaunch(QUFrameTask* task);
  void AddRunningTask(QUFrameTask* task);
  void AddRemoteTask(QUFrameTask* task);
  QUFrameTask* LauncherTask() const { return mLauncherTask; }
  void LauncherTaskDone();
  bool NeedsProcs();

  void DoFileNamesReady(QUFrameTask* task);
  void DoTaskCompleted(QUFrameTask* task, int code);
  void ReturnRemotedResult(QUFrameTask* task, int code);
  // The job stops (state 7) until the user resumes it; logs why.
  void MarkFailed(const BString& why);
  // A resumed job gets every attempt of its frames again.
  void ClearFailures();

  BString GetStatusAsBString() const;
  float Progress() const;
  void CleanUpTemp();
  // Deletes the files of the frames prepared for a render or a hand-out
  // that has not taken them yet (the frame rendering now, renderingFrame,
  // keeps its own): a job removed leaves none behind.
  void DeleteWaitingFrameFiles(bool rendering, int renderingFrame);

  void EnterLauncherTaskCriticalSection() { mLauncherTaskSection.Enter(); }
  void LeaveLauncherTaskCriticalSection() { mLauncherTaskSection.Leave(); }
  void EnterRunningTasksCriticalSection() { mRunningTasksSection.Enter(); }
  void LeaveRunningTasksCriticalSection() { mRunningTasksSection.Leave(); }
  void EnterSendingCriticalSection() { mSendingSection.Enter(); }
  void LeaveSendingCriticalSection() { mSendingSection.Leave(); }

  QUEntry* mNext;
  QUEntry* mPrev;
  int32_t mID;
  int32_t mState;
  QUEntryCommand* mCommand;
  QUFrameRange mFrameRange;
  QUServer* mServer;
  BString mDocumentFile;
  BString mRemoteHost;
  int32_t mRemoteEntryID;
  uint8_t mIsRemoted;
  int32_t mPathStyle;
  int32_t mPriority;
  int64_t mTimeStarted;
  int64_t mTimeCompleted;
  BArray<QUEntryRunningTask*> mRunningTasks;
  BArray<QUEntryRemoteTask*> mRemoteTasks;
  QUFrameTask* mLauncherTask;
  BCriticalSection mLauncherTaskSection;
  BCriticalSection mRunningTasksSection;
  BCriticalSection mSendingSection;
  BPath mOutputFile;
  BPath mTempFolder;
  int32_t mOutputCompression;
  int32_t mWidth;
  int32_t mHeight;

 private:
  bool SceneFileMissing() const;
  // Whether frame f must wait because another job's frame of the same scene
  // name and number has its files in the temporary folder; says so once
  // per frame.
  bool WaitsForSameNamedFrame(int f, const char* what);
  int32_t mSameNameWaitLogged = -1;
};

// A queue-server event that names a frame task (ids 2, 3 and 4); the result
// code of a completion travels in the event's integer.
// (The queue's events are thread events: they are posted from worker threads
// and their texts are copied for the main thread.)
class QUFrameTaskCommandEvent : public wxThreadEvent {
 public:
  QUFrameTaskCommandEvent(int id, const QUFrameTaskId& taskId);
  QUFrameTaskCommandEvent(const QUFrameTaskCommandEvent& other) = default;
  wxEvent* Clone() const override { return new QUFrameTaskCommandEvent(*this); }

  QUFrameTaskId mTaskId;
  // When set, the event is about the frame as it was out with this queue: it
  // is dropped if the frame has since been handed back or out again.
  std::string mOutWithHost;
};
