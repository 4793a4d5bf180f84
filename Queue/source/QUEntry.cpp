#include "QUEntry.h"

#include "QUServerCommands.h"

#include <cmath>
#include <ctime>
#include <memory>

#include <XmlRpc.h>

#include "BDir.h"
#include "BDravoPath.h"
#include "QUFrameTaskRun.h"
#include "QULocStr.h"
#include "QUServer.h"
#include "QUServerCommands.h"

// ---- frame tasks -----------------------------------------------------------------

QUFrameTask::QUFrameTask(int frame)
    : mFrame(frame),
      mPort(0),
      mHostEntryID(0),
      mEntryID(0),
      mState(kQUTaskNotInRange),
      // Empty until a frame names its files: a job holds a task for every
      // frame of its range, and eight paths each made a long range cost
      // kilobytes a frame.
      mRenderFiles(0, 4),
      mTempFiles(0, 4),
      mFilesReady(0),
      mFrameRequested(0),
      mEntry(nullptr),
      mProgress(0.0f) {}

void QUFrameTask::PostToServer(int eventId, int code) const {
  if (mEntry == nullptr || mEntry->mServer == nullptr) return;
  QUFrameTaskCommandEvent* event = new QUFrameTaskCommandEvent(eventId, Id());
  event->SetInt(code);
  mEntry->mServer->QueueEvent(event);
}

void QUFrameTask::SetFiles(const BPath& assetList, const BArray<BPath>& renderFiles) {
  BCriticalSectionLocker lock(mSection);
  mAssetListFile = assetList;
  mRenderFiles = renderFiles;
  mFilesReady = 1;
  PostToServer(kQUEventFileNamesReady, 0);
}

int QUFrameTask::RunCmd() {
  PostToServer(kQUEventRunCmd, 0);
  return 0;
}

QUFrameTaskCommandEvent::QUFrameTaskCommandEvent(int id, const QUFrameTaskId& taskId)
    : wxThreadEvent(wxEVT_QUEUE_SERVER_EVENT, id), mTaskId(taskId) {}

// ---- frame ranges -------------------------------------------------------------------

QUFrameRange::QUFrameRange(int start, int end, int increment)
    : mStartFrame(0), mEndFrame(0), mIncrement(1), mTasks(8, 4) {
  SetFrameRange(start, end, increment);
}

QUFrameRange::~QUFrameRange() {
  for (long i = mTasks.GetCount() - 1; i >= 0; --i) delete mTasks[i];
}

void QUFrameRange::SetFrameRange(int start, int end, int increment) {
  // Frame numbers index the task array: callers refuse numbers above the
  // limit, and none above it ever reaches the array.
  if (start < 0) start = 0;
  if (end < 0) end = 0;
  if (start > kQUMaxFrameNumber) start = kQUMaxFrameNumber;
  if (end > kQUMaxFrameNumber) end = kQUMaxFrameNumber;
  if (increment <= 0) increment = 1;
  end = end - ((end - start) % increment);
  if (end < start) end = start;
  mStartFrame = start;
  mEndFrame = end;
  mIncrement = increment;

  const long n = mTasks.GetCount();
  long slots = n;
  if (end >= n) {
    // Room for every slot at once, then the empty slots are appended.
    if (mTasks.GetCapacity() < end + 1 && !mTasks.Resize(end + 1, true)) return;
    for (long i = n; i <= end; ++i) mTasks.Append(nullptr);
    slots = mTasks.GetCount();
  }
  if (slots > 0) {
    delete mTasks[0];
    mTasks[0] = nullptr;
  }
  for (long i = 1; i < slots; ++i) {
    QUFrameTask* task = mTasks[i];
    if (task == nullptr) {
      // Only the frames from the start to the end get a task: a job of one
      // high frame number (a peer's frame among them) needs none for every
      // frame below it, which took gigabytes.
      if (i < start || i > end) continue;
      task = MakeTask(static_cast<int>(i));
    }
    if (i < start || i > end) {
      if (task->mState != kQUTaskRunning) task->mState = kQUTaskNotInRange;
    } else if ((i - start) % increment != 0) {
      task->mState = kQUTaskNotInRange;
    } else if (task->mState != kQUTaskRunning && task->mState != kQUTaskDone) {
      task->mState = kQUTaskWaiting;
    }
  }
}

QUFrameTask* QUFrameRange::Task(int frame) const {
  if (frame < 0 || frame >= mTasks.GetCount()) return nullptr;
  return mTasks[frame];
}

QUFrameTask* QUFrameRange::MakeTask(int frame) {
  if (frame < 1 || frame >= mTasks.GetCount()) return nullptr;
  if (mTasks[frame] == nullptr) mTasks[frame] = new QUFrameTask(frame);
  return mTasks[frame];
}

template <class Fn>
void QUFrameRange::ForEachFrameOfRange(Fn fn) const {
  if (mEndFrame < mStartFrame) return;
  for (int64_t f = mStartFrame; f <= mEndFrame; f += mIncrement) {
    QUFrameTask* task = Task(static_cast<int>(f));
    if (task == nullptr) continue;
    if (!fn(task)) return;
  }
}

int QUFrameRange::NextNeededFrame() const {
  int found = -1;
  ForEachFrameOfRange([&](QUFrameTask* t) {
    if (t->mState == kQUTaskWaiting || t->mState == kQUTaskFailed) {
      found = t->mFrame;
      return false;
    }
    return true;
  });
  return found;
}

namespace {
bool StillOpen(int state) {
  return state == kQUTaskWaiting || state == kQUTaskRunning || state == kQUTaskFailed ||
         state == kQUTaskSendingResults || state == kQUTaskResultsSent;
}
}  // namespace

bool QUFrameRange::RangeFinished() const {
  if (mEndFrame < mStartFrame) return true;
  bool open = false;
  ForEachFrameOfRange([&](QUFrameTask* t) {
    open = StillOpen(t->mState);
    return !open;
  });
  return !open;
}

int QUFrameRange::NumFrames() const {
  return static_cast<int>(std::ceil(static_cast<float>(mEndFrame + 1 - mStartFrame) / static_cast<float>(mIncrement)));
}

int QUFrameRange::NumFramesComplete() const {
  int count = 0;
  ForEachFrameOfRange([&](QUFrameTask* t) {
    if (t->mState == kQUTaskDone) ++count;
    return true;
  });
  return count;
}

int QUFrameRange::NumFramesRemaining() const {
  int count = 0;
  ForEachFrameOfRange([&](QUFrameTask* t) {
    if (StillOpen(t->mState)) ++count;
    return true;
  });
  return count;
}

// ---- commands ---------------------------------------------------------------------

QUDravoRenderCommand::QUDravoRenderCommand() { InitDravoExePath(); }

QUDravoRenderCommand::QUDravoRenderCommand(const BString& sceneFile) {
  mCmdString = sceneFile;
  InitDravoExePath();
}

void QUDravoRenderCommand::InitDravoExePath() { mExePath.SetPath("TDRender", BPath::kPosixPath); }

void QUDravoRenderCommand::GetArgs(int /*frame*/, BArray<BString>& args) {
  BDravoPath appFolder;
  args.Append(BString(appFolder.GetFullPath()));
  args.Append(mCmdString);
  BPath temp = QUServerTempPath(true, nullptr);
  args.Append(BString(temp.GetFullPath()));
}

void QUDravoRenderCommand::DeleteFiles() {
  BPath scene(mCmdString.c_str(), BPath::kPosixPath);
  if (mCmdString.empty() || !scene.FileExists()) return;
  bool exists = false;
  BPath temp = QUServerTempPath(false, &exists);
  if (!exists) return;
  // The scene's real folder must be the temporary folder itself or inside it.
  BPath folder(scene);
  folder.MoveUpOneFolder(nullptr);
  const char* resolved = folder.GetResolvedPath();
  const char* tempResolved = temp.GetResolvedPath();
  if (resolved == nullptr || tempResolved == nullptr) return;
  const BString inside(resolved);
  const BString root(tempResolved);
  if (inside.Cmp(root.c_str()) != 0 && !inside.StartsWith((root + "/").c_str())) return;
  scene.DeleteThisFile(true);
}

// ---- entries ------------------------------------------------------------------------

QUEntry::QUEntry(int start, int end, int increment, int width, int height)
    : mFrameRange(start, end, increment),
      mRunningTasks(8, 4),
      mRemoteTasks(8, 4),
      mWidth(width),
      mHeight(height) {
  InitMembers();
}

void QUEntry::InitMembers() {
  mNext = nullptr;
  mPrev = nullptr;
  mID = -1;
  mState = kQUEntryNew;
  mCommand = nullptr;
  mServer = nullptr;
  mRemoteEntryID = 0;
  mIsRemoted = 0;
  mPathStyle = 2;
  mPriority = 1;
  mTimeStarted = 0;
  mTimeCompleted = 0;
  mLauncherTask = nullptr;
  mOutputCompression = -1;
  mTempFolder = QUServerTempPath(true, nullptr);
}

QUEntry::~QUEntry() {
  if (mServer != nullptr) {
    mServer->ClearHandOffEntry(this);
    if (mServer->IsRunning() && mCommand != nullptr) mCommand->DeleteFiles();
  }
  delete mCommand;
  for (long i = 0; i < mRunningTasks.GetCount(); ++i) delete mRunningTasks[i];
  for (long i = 0; i < mRemoteTasks.GetCount(); ++i) delete mRemoteTasks[i];
}

void QUEntry::SetRemotedEntryInfo(int remoteEntryID, const char* remoteHost) {
  mRemoteEntryID = remoteEntryID;
  mRemoteHost = remoteHost;
  mIsRemoted = 1;
}

bool QUEntry::SceneFileMissing() const {
  if (mCommand == nullptr) return false;
  BPath scene(mCommand->FileName().c_str(), BPath::kPosixPath);
  return !scene.FileExists();
}

bool QUEntry::WaitsForSameNamedFrame(int f, const char* what) {
  const int other = mServer != nullptr ? mServer->SameNamedFrameInUse(this, f) : -1;
  if (other < 0) {
    mSameNameWaitLogged = -1;
    return false;
  }
  // Its files would take the names of the other frame's files, which are
  // still in use: one frame would render, or send, the other's scene.
  if (mSameNameWaitLogged != f)
    mServer->DoServerMsg(BString::Format("Frame %d of queue entry id %d waits before it is %s: frame %d of queue "
                                         "entry id %d, whose scene has the same file name, has its files in the "
                                         "temporary folder.\n",
                                         f, static_cast<int>(mID), what, f, other));
  mSameNameWaitLogged = f;
  return true;
}

bool QUEntry::RunNextFrameLocal() {
  BCriticalSectionLocker lock(mLauncherTaskSection);
  const int f = mFrameRange.NextNeededFrame();
  QUFrameTask* task = f < 0 ? nullptr : mFrameRange.Task(f);
  if (task == nullptr) return false;
  if (WaitsForSameNamedFrame(f, "rendered")) return false;
  if (SceneFileMissing()) {
    // It cannot come back by trying again: the job fails at once, and the
    // next job gets the slot.
    task->SetFailed();
    MarkFailed(BString::Format("its scene file %s is gone", mCommand->FileName().c_str()));
    return false;
  }
  task->mEntryID = mID;
  if (mServer != nullptr && !mServer->TakeLocalRenderSlot(task)) return false;
  task->SetRunning();
  task->mEntry = this;
  if (mServer != nullptr) task->mHost = mServer->QueueName();
  task->mPort = kQUCommandPort;
  task->mHostEntryID = mID;
  AddRunningTask(task);
  RequestLaunch(task);
  if (mFrameRange.NextNeededFrame() == -1) mState = kQUEntryHandedOut;
  return true;
}

bool QUEntry::OfferNextFrame(const BString& host, QUFrameOffer* offer) {
  BCriticalSectionLocker lock(mLauncherTaskSection);
  const int f = mFrameRange.NextNeededFrame();
  QUFrameTask* task = f < 0 ? nullptr : mFrameRange.Task(f);
  if (task == nullptr || mServer == nullptr) return false;
  // The job was chosen for hand-off while it waited; it may have been
  // suspended or have failed before another queue answered.
  if (mState != kQUEntryQueued) return false;
  // The frame's files come from the one launcher: while it prepares another
  // job's frame, a frame handed out now would wait for files that never go.
  if (!mServer->LauncherAvailableForEntry(this)) {
    mServer->DoServerMsg(BString::Format("Frame %d is not handed to %s: the parser is busy with another job.\n", f,
                                         host.c_str()));
    return false;
  }
  if (WaitsForSameNamedFrame(f, "handed out")) return false;
  offer->command = mCommand != nullptr ? mCommand->GetCmdStr().c_str() : "";
  offer->document = mDocumentFile.c_str();
  offer->host = host.c_str();
  offer->frame = f;
  offer->entryId = static_cast<int>(mID);
  offer->width = static_cast<int>(mWidth);
  offer->height = static_cast<int>(mHeight);
  offer->pathStyle = static_cast<int>(mPathStyle);
  // The frame stays waiting (a crash meanwhile leaves it so in the state
  // file), but as the launcher's task it is neither rendered here nor
  // offered again, and no other job takes the launcher; the launcher
  // prepares nothing for a frame that is not running.
  offer->launcherWasFree = mServer->LauncherEntry() == nullptr;
  mServer->ReserveLauncher(this);
  mLauncherTask = task;
  return true;
}

int QUEntry::OfferAnswered(const QUFrameOffer& offer, int remoteId) {
  BCriticalSectionLocker lock(mLauncherTaskSection);
  QUFrameTask* task = mFrameRange.Task(offer.frame);
  if (task != nullptr && mLauncherTask == task) mLauncherTask = nullptr;
  if (task == nullptr || remoteId < 0) {
    if (offer.launcherWasFree && mServer != nullptr) mServer->ReleaseLauncher(this);
    return -1;
  }
  if (remoteId == 0 && mServer != nullptr)
    mServer->DoServerMsg(BString("Remote Queue at ") + offer.host.c_str() + " returned 0 as entry ID.\n");

  const BString host(offer.host.c_str());
  task->SetRunning();
  task->mEntry = this;
  task->mHost = host;
  task->mPort = kQUCommandPort;
  task->mHostEntryID = remoteId;
  task->mEntryID = mID;
  task->mHandedAt = static_cast<int64_t>(time(nullptr));
  task->mFilesSent = false;
  task->mFilesTravelling = false;
  task->mImageWritten = false;
  task->mImageNotKept = false;
  AddRemoteTask(task);
  RequestLaunch(task);
  if (mFrameRange.NextNeededFrame() == -1) mState = kQUEntryHandedOut;
  return remoteId;
}

void QUEntry::RequestLaunch(QUFrameTask* task) {
  if (task == nullptr || mServer == nullptr) return;
  if (!mServer->LauncherAvailableForTask()) return;
  mLauncherTask = task;
  mServer->ReserveLauncher(this);
}

void QUEntry::AddRunningTask(QUFrameTask* task) {
  {
    BCriticalSectionLocker lock(mRunningTasksSection);
    mRunningTasks.Append(new QUEntryRunningTask(task));
  }
  if (mServer != nullptr) mServer->ClearTextureCache(this);
}

void QUEntry::AddRemoteTask(QUFrameTask* task) { mRemoteTasks.Append(new QUEntryRemoteTask(task)); }

void QUEntry::LauncherTaskDone() {
  BCriticalSectionLocker lock(mLauncherTaskSection);
  if (mLauncherTask == nullptr) return;
  mLauncherTask = nullptr;
  if (mState != kQUEntryQueued) {
    if (mServer != nullptr) mServer->ReleaseLauncher(this);
  } else if (mFrameRange.NextNeededFrame() == -1) {
    mState = kQUEntryHandedOut;
  }
}

bool QUEntry::NeedsProcs() {
  if (mState != kQUEntryQueued) return false;
  if (mFrameRange.NextNeededFrame() == -1) mState = kQUEntryHandedOut;
  return true;
}

void QUEntry::DoFileNamesReady(QUFrameTask* task) {
  if (task == nullptr) return;
  if (mServer != nullptr && task->mHost.Cmp(mServer->QueueName().c_str()) == 0) {
    mServer->ClearOldTextures(&task->mAssetListFile);
    task->RunCmd();
  } else {
    // The peer waits for the files from now on: the time the parse took
    // here does not count against their window.
    task->mHandedAt = static_cast<int64_t>(time(nullptr));
    if (mServer == nullptr || !mServer->ReserveFileTransferThread(task, QUServer::kTransferSend)) task->SetFailed();
  }
  LauncherTaskDone();
}

void QUEntry::DoTaskCompleted(QUFrameTask* task, int code) {
  if (mServer == nullptr || task == nullptr) return;
  if (code == kQUFrameNotRendered && !mIsRemoted) {
    // Handed out but never rendered (the other queue dropped it, or its
    // files never went): it simply waits again.
    task->SetFailed();
    task->mState = kQUTaskWaiting;
    if (mState == kQUEntryHandedOut) mState = kQUEntryQueued;
    if (mLauncherTask == task) LauncherTaskDone();
  } else if (code != 0) {
    // A remoted frame is past its send whether its image went or its render
    // failed: only the send's own failure says the image did not go.
    if (mIsRemoted && code == kQUFrameNotRendered && task->mState == kQUTaskResultsSent)
      mServer->DoServerMsg(BString::Format("The final image of frame %d could not be sent to %s\n", task->mFrame,
                                           mRemoteHost.c_str()));
    else if (code == kQUFrameNotRendered && mIsRemoted)
      mServer->DoServerMsg(BString::Format("Frame %d of %s was not rendered here; %s is told so\n", task->mFrame,
                                           mRemoteHost.c_str(), mRemoteHost.c_str()));
    else
      mServer->DoServerMsg(
          BString::Format(QUGetLocStrBStr(1, 101, "Render failed for frame %d\n").c_str(), task->mFrame));
    task->SetFailed();
    // A frame that keeps failing fails its job, so the queue goes on with
    // the next job instead of trying it for ever.
    if (!mIsRemoted && ++task->mFailures >= kQUMaxFrameAttempts)
      MarkFailed(BString::Format("frame %d failed %d times", task->mFrame, static_cast<int>(task->mFailures)));
    // A local job whose frames were all handed out would otherwise never
    // offer the failed frame again without a resume.
    else if (!mIsRemoted && mState == kQUEntryHandedOut) mState = kQUEntryQueued;
    // A frame that failed before its files were ready (its parse run was
    // ended) lets the launcher go, so it is prepared afresh.
    if (mLauncherTask == task) LauncherTaskDone();
  } else if (mIsRemoted) {
    mSendingSection.Enter();
    if (task->mState == kQUTaskFailed) {
      mServer->DoServerMsg(BString::Format(
          QUGetLocStrBStr(1, 99, "Removing failed remote task for frame %d from host %s\n").c_str(), task->mFrame,
          mRemoteHost.c_str()));
    } else if (task->mState == kQUTaskResultsSent) {
      mServer->DoServerMsg(BString::Format(
          QUGetLocStrBStr(1, 98, "Final image sent successfully for frame %d\n").c_str(), task->mFrame));
    } else {
      mSendingSection.Leave();
      return;
    }
    mSendingSection.Leave();
    if (task->mState != kQUTaskFailed) task->SetDone();
  } else {
    mServer->DoServerMsg(BString::Format(
        QUGetLocStrBStr(1, 100, "Render completed successfully for frame %d\n").c_str(), task->mFrame));
    if (task->mState != kQUTaskFailed) task->SetDone();
  }
  if (mIsRemoted) ReturnRemotedResult(task, code);

  {
    BCriticalSectionLocker lock(mRunningTasksSection);
    for (long i = mRunningTasks.GetCount() - 1; i >= 0; --i) {
      if (mRunningTasks[i]->mTask != task) continue;
      delete mRunningTasks[i];
      mRunningTasks.Remove(i);
    }
    // A frame that was out with another queue is no longer.
    for (long i = mRemoteTasks.GetCount() - 1; i >= 0; --i) {
      if (mRemoteTasks[i]->mTask != task) continue;
      delete mRemoteTasks[i];
      mRemoteTasks.Remove(i);
    }
  }

  QUServer* server = mServer;
  server->EnterEntriesCriticalSection();
  server->GiveBackLocalRenderSlot(task);
  server->CleanupEntriesOrder();
  if ((task->mState == kQUTaskFailed && mIsRemoted) ||
      (mFrameRange.RangeFinished() && mState != kQUEntryFinished))
    server->EntryFinished(this);  // may destroy this entry
  server->LeaveEntriesCriticalSection();
}

void QUEntry::ReturnRemotedResult(QUFrameTask* task, int code) {
  if (mServer != nullptr) mServer->DoServerMsg(QUGetLocStrBStr(1, 166, "Returning Remoted result...\n"));
  if (task == nullptr || task->mEntry == nullptr) return;
  XmlRpc::XmlRpcValue params;
  params.setSize(3);
  params[0] = static_cast<int>(mRemoteEntryID);
  params[1] = static_cast<int>(task->mFrame);
  params[2] = code;
  // The report is what frees the frame on the other queue: it is tried
  // three times before the frame is left to that queue's own recovery.
  const std::string key = mServer != nullptr ? mServer->FarmKeyBytes() : std::string();
  const std::string source = mServer != nullptr ? mServer->NetworkBindAddress() : std::string();
  for (int attempt = 0; attempt < 3; ++attempt) {
    XmlRpc::XmlRpcValue result;
    if (QUCallPeer(key, mRemoteHost.c_str(), kQUCommandPort, "RemotedEntryComplete", params, 1.0, &result, source))
      break;
  }
}

void QUEntry::MarkFailed(const BString& why) {
  if (mState == kQUEntryFailed || mState == kQUEntryFinished) return;
  mState = kQUEntryFailed;
  if (mServer == nullptr) return;
  mServer->ReleaseLauncher(this);
  mServer->DoServerMsg(BString::Format("Queue entry id %d failed: %s. It waits until it is resumed.\n",
                                       static_cast<int>(mID), why.c_str()));
}

void QUEntry::ClearFailures() {
  for (long i = 0; i < mFrameRange.mTasks.GetCount(); ++i)
    if (QUFrameTask* task = mFrameRange.mTasks[i]) task->mFailures = 0;
}

BString QUEntry::GetStatusAsBString() const {
  if (mState == kQUEntrySuspended) return QUGetLocStrBStr(1, 167, "Suspended");
  if (mState == kQUEntryFailed && mRunningTasks.GetCount() == 0) return QUFailedStatusText();
  if (mRunningTasks.GetCount() > 0) return QUGetLocStrBStr(1, 168, "Running");
  if (mFrameRange.RangeFinished()) return QUGetLocStrBStr(1, 169, "Done");
  if (mRemoteTasks.GetCount() == 0) return QUGetLocStrBStr(1, 170, "Waiting");
  return QUGetLocStrBStr(1, 168, "Running");
}

float QUEntry::Progress() const {
  float sum = 100.0f * static_cast<float>(mFrameRange.NumFramesComplete());
  for (long i = 0; i < mRunningTasks.GetCount(); ++i)
    if (mRunningTasks[i]->mTask != nullptr) sum += mRunningTasks[i]->mTask->mProgress;
  for (long i = 0; i < mRemoteTasks.GetCount(); ++i)
    if (mRemoteTasks[i]->mTask != nullptr) sum += mRemoteTasks[i]->mTask->mProgress;
  const int frames = mFrameRange.NumFrames();
  return frames > 0 ? sum / static_cast<float>(frames) : 0.0f;
}

void QUEntry::DeleteWaitingFrameFiles(bool rendering, int renderingFrame) {
  auto drop = [rendering, renderingFrame](QUFrameTask* task) {
    if (task == nullptr || !task->mFilesReady || task->mState != kQUTaskRunning) return;
    if (task->mFilesSent || (rendering && task->mFrame == renderingFrame)) return;
    BCriticalSectionLocker lock(task->mSection);
    if (task->mAssetListFile.FileExists()) task->mAssetListFile.DeleteThisFile(true);
    for (long i = 0; i < task->mRenderFiles.GetCount(); ++i) QUDeleteRenderDescription(task->mRenderFiles[i]);
    task->mRenderFiles = BArray<BPath>(0, 4);
    task->mFilesReady = 0;
  };
  for (long i = 0; i < mRunningTasks.GetCount(); ++i) drop(mRunningTasks[i]->mTask);
  for (long i = 0; i < mRemoteTasks.GetCount(); ++i) drop(mRemoteTasks[i]->mTask);
}

void QUEntry::CleanUpTemp() {
  if (!mTempFolder.DirExists()) return;
  BDir dir{BString(mTempFolder.GetFullPath())};
  BString name;
  BArray<BString> names(8, 4);
  for (bool ok = dir.GetFirst(&name, BString(), kBDirFiles | kBDirHidden); ok; ok = dir.GetNext(&name))
    if (bsStricmp(name.c_str(), "log.txt") != 0) names.Append(name);
  for (long i = 0; i < names.GetCount(); ++i) {
    BPath item(mTempFolder);
    item.AppendPath(names[i].c_str(), BPath::kPosixPath, true);
    item.DeleteThisFile(true);
  }
}
