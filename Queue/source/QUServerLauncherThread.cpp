#include "QUServerLauncherThread.h"

#include <time.h>

#include <fstream>
#include <string>
#include <vector>

#include <XmlRpc.h>

#include "BProcess.h"
#include "QULocStr.h"
#include "QURpc.h"
#include "QUOwnNodes.h"
#include "QUServer.h"

double QUServerLauncherThread::smNoAnswerSeconds = 60.0;
double QUServerLauncherThread::smFrameFilesSeconds = 30.0 * 60.0;
double QUServerLauncherThread::smPortWaitSeconds = 150.0;

namespace {

constexpr unsigned long kStackSize = 1024 * 1024;
constexpr unsigned long kIdleMilliseconds = 200;
// How long a parse run told that its job is done has to end by itself.
constexpr double kEndByItselfSeconds = 10.0;
// How long a parse run whose frame request failed is given to show that it
// died in the call.
constexpr double kDiedInCallSeconds = 1.0;
// The render node's exit status when parse mode cannot listen on its port
// (its result -3 as a process status).
constexpr int kParseNodeCannotListen = 253;
// How long a parse port held by another program is left alone before the
// parse run is started again.
constexpr unsigned long kPortRetryMilliseconds = 1000;

double Seconds() {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

bool Call(QURpcClient* client, const char* method, const XmlRpc::XmlRpcValue& params,
          XmlRpc::XmlRpcValue& result, double timeout) {
  if (client == nullptr) return false;
  try {
    return client->execute(method, params, result, timeout) && !client->isFault();
  } catch (const XmlRpc::XmlRpcException&) {
    return false;
  }
}

bool NonEmptyArray(XmlRpc::XmlRpcValue& v) {
  return v.getType() == XmlRpc::XmlRpcValue::TypeArray && v.size() > 0;
}

}  // namespace

QUServerLauncherThread::QUServerLauncherThread(QUServer* server)
    : BThread(false, kStackSize, false),
      mServer(server),
      mCurrentEntry(nullptr),
      mCurrentEntryId(-1),
      mRequestedEntry(nullptr),
      mCondition(mMutex),
      mClient(nullptr),
      mProcess(nullptr),
      mRenderFiles(8, 4),
      mLastAnswer(0.0),
      mFrameRequestedAt(0.0),
      mPortTakenSince(-1.0),
      mNodeHost(server != nullptr ? server->NodeHost() : std::string("localhost")) {}

QUServerLauncherThread::~QUServerLauncherThread() {
  delete mClient;
  if (mProcess != nullptr) {
    mProcess->Terminate();
    delete mProcess;
  }
}

void QUServerLauncherThread::SetQueueEntry(QUEntry* entry) {
  wxMutexLocker lock(mMutex);
  mRequestedEntry = entry;
  mCondition.Signal();
}

QUEntry* QUServerLauncherThread::QueueEntry() const {
  wxMutexLocker lock(mMutex);
  return mRequestedEntry;
}

void QUServerLauncherThread::Stop() {
  BThread::Stop();
  wxMutexLocker lock(mMutex);
  mCondition.Broadcast();
}

void QUServerLauncherThread::Log(int id, const char* english) {
  if (mServer != nullptr) mServer->DoServerMsg(QUGetLocStrBStr(1, id, english));
}

void QUServerLauncherThread::DoBegin() {
  if (mClient == nullptr) mClient = new QURpcClient(mNodeHost.c_str(), kQUParseNodePort);
  if (mServer != nullptr) mParserPath = BPath(QUServer::ParserPath().c_str(), BPath::kPosixPath);
}

void QUServerLauncherThread::WaitForEntry() {
  wxMutexLocker lock(mMutex);
  while (mRequestedEntry == nullptr && mCurrentEntry == nullptr && IsRunning()) mCondition.WaitTimeout(1000);
}

// The job is alive while it is still the requested one and the server's
// entries lock is held: a job is released from the launcher before it is
// deleted, both under that lock. Its id tells a new job at the same address
// from the old one.
template <class Fn>
bool QUServerLauncherThread::WithLauncherTask(const QUFrameTaskId& id, Fn fn) {
  if (mServer == nullptr) return false;
  bool done = false;
  mServer->EnterEntriesCriticalSection();
  QUEntry* entry = QueueEntry();
  if (entry != nullptr && entry == mCurrentEntry && entry->mID == mCurrentEntryId) {
    entry->EnterLauncherTaskCriticalSection();
    QUFrameTask* task = entry->LauncherTask();
    // A frame whose failure was reported is not prepared any further.
    if (task != nullptr && task->Id() == id && task->mState == kQUTaskRunning) {
      fn(entry, task);
      done = true;
    }
    entry->LeaveLauncherTaskCriticalSection();
  }
  mServer->LeaveEntriesCriticalSection();
  return done;
}

void QUServerLauncherThread::FailFrame(const QUFrameTaskId& id) {
  EndProcess(true);
  if (mServer == nullptr) return;
  // The launcher lets the frame go at once, so it is not prepared again
  // before its failure is settled.
  WithLauncherTask(id, [](QUEntry* entry, QUFrameTask*) { entry->LauncherTaskDone(); });
  // The frame completes as failed on the window thread and is handed out
  // again; nothing else of the job is touched.
  QUFrameTaskCommandEvent* event = new QUFrameTaskCommandEvent(kQUEventTaskCompleted, id);
  event->SetInt(-1);
  mServer->QueueEvent(event);
}

bool QUServerLauncherThread::DoRepeatedly() {
  if (mServer == nullptr) return false;
  WaitForEntry();
  if (!IsRunning()) return false;

  // A parse run that has died is put away first, outside the lock. Dying
  // while it prepared a frame (a scene it cannot read, a crash) is a failed
  // try of that frame: started again for the same frame it would die again.
  if (mProcess != nullptr && !mProcess->IsRunning()) {
    const int status = mProcess->ReturnCode();
    const BString lastWords = QUNodeLastWords(mProcess);
    EndProcess(false);
    QUFrameTaskId dying;
    bool preparing = false;
    mServer->EnterEntriesCriticalSection();
    if (mCurrentEntry != nullptr && mCurrentEntry == QueueEntry() && mCurrentEntry->mID == mCurrentEntryId) {
      mCurrentEntry->EnterLauncherTaskCriticalSection();
      QUFrameTask* task = mCurrentEntry->LauncherTask();
      preparing = task != nullptr && !task->mFilesReady && task->mState == kQUTaskRunning;
      if (preparing) dying = task->Id();
      mCurrentEntry->LeaveLauncherTaskCriticalSection();
    }
    mServer->LeaveEntriesCriticalSection();
    // Another program (a node started by hand, another user's queue) held
    // the port: nothing was prepared, so this is no failed try. It is
    // waited out and the parse run started again.
    if (preparing && status == kParseNodeCannotListen) {
      if (WaitForParsePort()) return true;
      mServer->DoServerMsg(BString::Format("Parse port %d stayed in use; frame %d failed\n", kQUParseNodePort,
                                           static_cast<int>(dying.mFrame)));
      mPortTakenSince = -1.0;
      FailFrame(dying);
      return true;
    }
    if (preparing) {
      mServer->DoServerMsg(BString::Format("Parser process ended (status %d) while preparing frame %d; the frame failed%s\n",
                                           status, static_cast<int>(dying.mFrame), lastWords.c_str()));
      FailFrame(dying);
      return true;
    }
  }

  // Which job, which frame, and what to start: read under the server's
  // entries lock, acted upon outside it.
  mServer->EnterEntriesCriticalSection();
  QUEntry* requested = QueueEntry();
  const int32_t requestedId = requested != nullptr ? requested->mID : -1;
  if (requested != mCurrentEntry || requestedId != mCurrentEntryId) {
    mServer->LeaveEntriesCriticalSection();
    if (mCurrentEntry != nullptr || mProcess != nullptr) EndProcess(true);
    mPortTakenSince = -1.0;
    mCurrentEntry = requested;
    mCurrentEntryId = requestedId;
    return true;
  }
  QUEntry* entry = mCurrentEntry;
  if (entry == nullptr) {
    mServer->LeaveEntriesCriticalSection();
    return true;
  }
  entry->EnterLauncherTaskCriticalSection();
  QUFrameTask* task = entry->LauncherTask();
  const bool idle = task == nullptr || task->mFilesReady || task->mState != kQUTaskRunning;
  QUFrameTaskId id;
  bool frameRequested = false;
  if (!idle) {
    id = task->Id();
    frameRequested = task->mFrameRequested != 0;
  }
  entry->LeaveLauncherTaskCriticalSection();
  bool launched = false;
  if (!idle && (mClient == nullptr || !ProcessRunning())) {
    LaunchParser(entry);
    launched = mProcess != nullptr;
    if (!launched) {
      // A render node that is missing or cannot be run fails again on the
      // next turn: tried every turn, it held the launcher and the render
      // slot for good, so every job behind this one waited for ever while
      // the log grew. A failed start is a failed try of the frame, like a
      // parse run that dies before it gives the frame's files: the frame is
      // tried again and, after a few tries, the job fails and the next job
      // goes on. Still under the lock, the frame is the one that was tried.
      mServer->DoServerMsg(BString::Format("The render node %s could not be started for frame %d; the frame "
                                           "failed\n",
                                           mParserPath.GetFullPath(), static_cast<int>(id.mFrame)));
      FailFrame(id);
      mServer->LeaveEntriesCriticalSection();
      return true;
    }
  }
  mServer->LeaveEntriesCriticalSection();
  if (idle) {
    BThread::Sleep(kIdleMilliseconds);
    return true;
  }
  if (launched) {
    // A new parse run knows nothing of an earlier run's request.
    frameRequested = false;
    WithLauncherTask(id, [](QUEntry*, QUFrameTask* t) { t->mFrameRequested = 0; });
    mLastAnswer = Seconds();
  }
  if (mClient == nullptr || !ProcessRunning()) {
    BThread::Sleep(kIdleMilliseconds);
    return true;
  }

  if (!frameRequested) {
    if (!ParserProcessReady()) {
      if (Seconds() - mLastAnswer > smNoAnswerSeconds) {
        if (mServer != nullptr) mServer->DoServerMsg("Parser process stopped answering; ending it\n");
        FailFrame(id);
        return true;
      }
      BThread::Sleep(kIdleMilliseconds);
      return true;
    }
    mPortTakenSince = -1.0;
    Log(164, "Parser process is ready to talk\n");
    // A request the parse run did not take brings no files: waiting for
    // them held the launcher, and every job behind this one, for as long
    // as a parse run that stalls.
    const int requested = RequestLauncherAssets(id.mFrame);
    // A call that failed because the parse run died in it is that run's
    // death, told with its status and last words on the next turn.
    if (requested == -2 && mProcess != nullptr && mProcess->WaitUntilFinished(kDiedInCallSeconds)) return true;
    if (requested != 0) {
      mServer->DoServerMsg(BString::Format("Parser process did not take the request for frame %d (%s); the frame "
                                           "failed\n",
                                           static_cast<int>(id.mFrame),
                                           requested == -3 ? "an empty answer" : "the call failed"));
      FailFrame(id);
      return true;
    }
    mFrameRequestedAt = Seconds();
    WithLauncherTask(id, [](QUEntry*, QUFrameTask* t) { t->mFrameRequested = 1; });
  }

  if (RequestLauncherAssetsReady()) {
    Log(165, "Parser assets are ready.  Updating qTask with filenames.\n");
    // Shadow maps the frame reads have their own render descriptions,
    // written into the queue temporary folder.
    std::ifstream list(mAssetListFile.GetFullPath());
    std::string line;
    const BPath temp = QUServerTempPath(true, nullptr);
    while (list && std::getline(list, line)) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (line.empty()) continue;
      BPath asset(line.c_str(), BPath::kDetectPath);
      BString extension, name;
      asset.GetExtension(&extension);
      if (bsStricmp(extension.c_str(), "shm") != 0 && bsStricmp(extension.c_str(), ".shm") != 0) continue;
      asset.GetFileName(&name, false);
      BPath description(temp);
      description.AppendPath((std::string(name.c_str()) + ".xml").c_str(), BPath::kPosixPath, false);
      if (description.FileExists()) mRenderFiles.Append(description);
    }
    const BPath assetList = mAssetListFile;
    const BArray<BPath> files = mRenderFiles;
    WithLauncherTask(id, [&](QUEntry*, QUFrameTask* t) { t->SetFiles(assetList, files); });
    return true;
  }
  if (!mAssetsFailure.empty()) {
    mServer->DoServerMsg(BString::Format("Parser process could not prepare frame %d: %s\n",
                                         static_cast<int>(id.mFrame), mAssetsFailure.c_str()));
    FailFrame(id);
    return true;
  }
  if (Seconds() - mLastAnswer > smNoAnswerSeconds) {
    if (mServer != nullptr) mServer->DoServerMsg("Parser process stopped answering; ending it\n");
    FailFrame(id);
    return true;
  }
  if (Seconds() - mFrameRequestedAt > smFrameFilesSeconds) {
    if (mServer != nullptr)
      mServer->DoServerMsg(BString::Format("Parser process gave no files for frame %d in time; ending it\n",
                                           static_cast<int>(id.mFrame)));
    FailFrame(id);
    return true;
  }
  BThread::Sleep(kIdleMilliseconds);
  return true;
}

int QUServerLauncherThread::LaunchParser(QUEntry* entry) {
  if (entry == nullptr) return -1;
  if (entry->mCommand == nullptr) return -2;
  QUFrameTask* task = entry->LauncherTask();
  if (task == nullptr) return -3;
  if (mProcess != nullptr) EndProcess(false);
  if (mClient == nullptr) mClient = new QURpcClient(mNodeHost.c_str(), kQUParseNodePort);

  BArray<BString> args(8, 4);
  entry->mCommand->GetArgs(task->mFrame, args);
  args.Append(BString::Format("%d", static_cast<int>(entry->mWidth)));
  args.Append(BString::Format("%d", static_cast<int>(entry->mHeight)));
  std::vector<const char*> argv;
  for (long i = 0; i < args.GetCount(); ++i) argv.push_back(args[i].c_str());

  Log(160, "Launching TDRender for parsing...\n");
  // The parse run's output goes where the queue's own goes; its last lines
  // are kept as well, to say why a parse run died. It ends with the queue:
  // left behind, it would wait for requests on the parse port for ever.
  mProcess = BProcess::CreateBProcess(mParserPath, static_cast<int>(argv.size()), argv.data(), 0, true, true, true);
  // A run that has ended already was started all the same: one that dies
  // at once (a library it cannot load) is told on the next turn with its
  // status and last output, as one that dies a moment later is. Taken for a
  // start that failed, its output was lost whenever it ended before it was
  // asked after. Only a run the system could not start at all failed to.
  if (mProcess != nullptr && (mProcess->IsRunning() || mProcess->ProcessId() > 0)) {
    QUNoteOwnNode(QUNodeKind::kParse, mProcess->ProcessId());
    Log(161, "... TDRender launched\n");
  } else {
    delete mProcess;
    mProcess = nullptr;
    Log(162, "... TDRender failed to launch\n");
  }
  return 0;
}

bool QUServerLauncherThread::WaitForParsePort() {
  if (mPortTakenSince < 0.0) {
    mPortTakenSince = Seconds();
    if (mServer != nullptr)
      mServer->DoServerMsg(BString::Format("Parse port %d is in use by another program; waiting for it\n",
                                           kQUParseNodePort));
  }
  if (Seconds() - mPortTakenSince > smPortWaitSeconds) return false;
  // A program on the port is not ours to stop: it is waited out.
  for (unsigned long waited = 0; waited < kPortRetryMilliseconds && IsRunning(); waited += kIdleMilliseconds)
    BThread::Sleep(kIdleMilliseconds);
  return true;
}

bool QUServerLauncherThread::OwnNodeHoldsPort() const {
  return mProcess != nullptr && mProcess->IsRunning() &&
         BProcessListensOnTcpPort(mProcess->ProcessId(), kQUParseNodePort);
}

bool QUServerLauncherThread::ParserProcessReady() {
  if (mClient == nullptr) return true;
  // Until the parse run of ours holds the port, whatever answers there is
  // another program, which must not be given this queue's frames.
  if (!OwnNodeHoldsPort()) return false;
  XmlRpc::XmlRpcValue none, result;
  if (!Call(mClient, "GoForIt", none, result, 2.0) || !NonEmptyArray(result)) return false;
  mLastAnswer = Seconds();
  return true;
}

int QUServerLauncherThread::RequestLauncherAssets(int frame) {
  if (mClient == nullptr) return -1;
  if (!OwnNodeHoldsPort()) return -2;
  XmlRpc::XmlRpcValue params, result;
  params.setSize(1);
  // The render node counts frames from 0, the queue from 1.
  params[0] = frame - 1;
  if (!Call(mClient, "SetRequestedFrame", params, result, 2.0)) return -2;
  mLastAnswer = Seconds();
  if (!NonEmptyArray(result)) return -3;
  Log(163, "SetRequestedFrame OK\n");
  mRenderFiles = BArray<BPath>(8, 4);
  return 0;
}

bool QUServerLauncherThread::RequestLauncherAssetsReady() {
  mAssetsFailure.clear();
  if (!OwnNodeHoldsPort()) return false;
  XmlRpc::XmlRpcValue none, result;
  if (!Call(mClient, "AssetsReady", none, result, 2.0)) return false;
  mLastAnswer = Seconds();
  // -1 and the node's reason: the frame will not come.
  if (NonEmptyArray(result) && result[0].getType() == XmlRpc::XmlRpcValue::TypeInt &&
      static_cast<int>(result[0]) == -1) {
    mAssetsFailure = "the render node gave no reason";
    if (result.size() > 1 && result[1].getType() == XmlRpc::XmlRpcValue::TypeString &&
        !static_cast<std::string&>(result[1]).empty())
      mAssetsFailure = static_cast<std::string&>(result[1]);
    return false;
  }
  if (!NonEmptyArray(result) || result[0].getType() != XmlRpc::XmlRpcValue::TypeInt || static_cast<int>(result[0]) != 1)
    return false;
  if (result.size() < 3 || result[1].getType() != XmlRpc::XmlRpcValue::TypeString ||
      result[2].getType() != XmlRpc::XmlRpcValue::TypeString)
    return false;
  const std::string assetList = static_cast<std::string&>(result[1]);
  const std::string description = static_cast<std::string&>(result[2]);
  mAssetListFile = BPath(assetList.c_str(), BPath::kPosixPath);
  mRenderFiles = BArray<BPath>(8, 4);
  mRenderFiles.Append(BPath(description.c_str(), BPath::kPosixPath));
  const size_t dot = description.find_last_of('.');
  const std::string stem = dot == std::string::npos ? description : description.substr(0, dot);
  for (const char* prepass : {" subsurfacePrepass.xml", " indirectLightPrepass.xml"}) {
    BPath file((stem + prepass).c_str(), BPath::kPosixPath);
    if (file.FileExists()) mRenderFiles.Append(file);
  }
  return true;
}

bool QUServerLauncherThread::ProcessRunning() const { return mProcess != nullptr && mProcess->IsRunning(); }

bool QUServerLauncherThread::EndProcess(bool kill) {
  // Only a parse run of ours that holds the port is told: whatever else may
  // listen there (one of ours that never got the port found another
  // program on it) is not ours to end. One of ours without the port is
  // ended below.
  bool told = false;
  if (mClient != nullptr && OwnNodeHoldsPort()) {
    XmlRpc::XmlRpcValue none, result;
    told = Call(mClient, "SetQueueEntryDone", none, result, 5.0) ||
           Call(mClient, "SetQueueEntryDone", none, result, 5.0);
  }
  if (mProcess != nullptr) {
    // One that was not told, or does not end by itself soon, is ended (and
    // killed when it does not act on that), so this never waits long.
    if (mProcess->IsRunning() && (kill || !told || !mProcess->WaitUntilFinished(kEndByItselfSeconds)))
      mProcess->Terminate();
    delete mProcess;
    mProcess = nullptr;
    QUForgetOwnNode(QUNodeKind::kParse);
  }
  if (mClient != nullptr) {
    mClient->close();
    delete mClient;
    mClient = nullptr;
  }
  return true;
}

void QUServerLauncherThread::DoDone() {
  BThread::Stop();
  mServer = nullptr;
  EndProcess(true);
}
