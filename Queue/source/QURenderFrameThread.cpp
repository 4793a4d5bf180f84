#include "QURenderFrameThread.h"

#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include <XmlRpc.h>

#include "BProcess.h"
#include "QULocStr.h"
#include "QURpc.h"
#include "QUFrameTaskRun.h"
#include "QUOwnNodes.h"
#include "QUServer.h"

BCriticalSection QURenderFrameThread::smProcessSem;
BProcess* QURenderFrameThread::smCurrentProcess = nullptr;
bool QURenderFrameThread::smQuitRequested = false;
BArray<int> QURenderFrameThread::smQuitRequestEntryIdArray(8, 4);
BCriticalSection QURenderFrameThread::smQuitRequestEntryIdSection;
double QURenderFrameThread::smNoAnswerSeconds = 60.0;
double QURenderFrameThread::smPortWaitSeconds = 150.0;

namespace {

constexpr unsigned long kStackSize = 1024 * 1024;
constexpr unsigned long kPollMilliseconds = 500;

// Render frame threads alive; shutdown waits for none to be left.
std::mutex gLiveMutex;
std::condition_variable gLiveChanged;
int gLiveThreads = 0;

double Seconds() {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// One call with a 2 s limit: whether it succeeded, with its answer.
bool Call(QURpcClient& client, const char* method, XmlRpc::XmlRpcValue& result) {
  try {
    XmlRpc::XmlRpcValue none;
    return client.execute(method, none, result, 2.0) && !client.isFault();
  } catch (const XmlRpc::XmlRpcException&) {
    return false;
  }
}

// The render node's exit status when it cannot listen on its port.
constexpr int32_t kRenderNodeCannotListen = 4;

}  // namespace

QURenderFrameThread::QURenderFrameThread(QUFrameTask* task)
    : BThread(true, kStackSize, false),
      mTaskId(-1, -1),
      mServer(nullptr),
      mRenderFiles(8, 4),
      mIndex(-1),
      mExitCode(0),
      mProgressBase(0.0f),
      mHung(false) {
  if (task != nullptr) {
    mTaskId = task->Id();
    if (task->mEntry != nullptr) mServer = task->mEntry->mServer;
    CopyTaskXMLFileNames(task);
    mImagePath = task->RenderImageFileName();
  }
  mIndex = static_cast<int32_t>(mRenderFiles.GetCount()) - 1;
  std::lock_guard<std::mutex> lock(gLiveMutex);
  ++gLiveThreads;
}

// The count falls as the object goes, not in DoDone: a thread that could not
// be started is deleted without running DoDone, and shutdown would wait for
// it without end.
QURenderFrameThread::~QURenderFrameThread() {
  std::lock_guard<std::mutex> lock(gLiveMutex);
  --gLiveThreads;
  gLiveChanged.notify_all();
}

void QURenderFrameThread::CopyTaskXMLFileNames(QUFrameTask* task) {
  for (long i = 0; i < task->mRenderFiles.GetCount(); ++i) mRenderFiles.Append(task->mRenderFiles[i]);
}

QUFrameTask* QURenderFrameThread::FindFrameTask() {
  return mServer != nullptr ? mServer->FrameTaskById(mTaskId) : nullptr;
}

bool QURenderFrameThread::QuitRequested() {
  if (smQuitRequested) return true;
  // A frame whose job is gone renders no further description.
  QUFrameTask* task = FindFrameTask();
  if (task == nullptr) return mServer != nullptr;
  BCriticalSectionLocker lock(smQuitRequestEntryIdSection);
  for (long i = 0; i < smQuitRequestEntryIdArray.GetCount(); ++i)
    if (smQuitRequestEntryIdArray[i] == task->mEntryID) return true;
  return false;
}

void QURenderFrameThread::AskQuit() {
  BCriticalSectionLocker lock(smProcessSem);
  if (smCurrentProcess != nullptr) smCurrentProcess->Terminate();
  smQuitRequested = true;
}

void QURenderFrameThread::AskQuitForEntry(QUEntry* entry) {
  if (entry == nullptr) return;
  BCriticalSectionLocker lock(smQuitRequestEntryIdSection);
  for (long i = 0; i < smQuitRequestEntryIdArray.GetCount(); ++i)
    if (smQuitRequestEntryIdArray[i] == entry->mID) return;
  smQuitRequestEntryIdArray.Append(entry->mID);
}

void QURenderFrameThread::ClearQuitRequest() {
  {
    BCriticalSectionLocker lock(smProcessSem);
    smQuitRequested = false;
  }
  // Job ids start again with a new run: an earlier run's removed jobs must
  // not cancel the new run's frames.
  BCriticalSectionLocker lock(smQuitRequestEntryIdSection);
  smQuitRequestEntryIdArray.Resize(0, false);
}

void QURenderFrameThread::WaitForAllThreads() {
  std::unique_lock<std::mutex> lock(gLiveMutex);
  gLiveChanged.wait(lock, [] { return gLiveThreads == 0; });
}

void QURenderFrameThread::DoBegin() {
  mProgressBase = 0.0f;
  // A picture already under this frame's image name (an earlier try's
  // render, kept when its output could not be written) is no render of this
  // try: only what the node writes now may become the frame's output. Only
  // a picture file is taken away; whatever else holds the name is left for
  // the node to report.
  struct stat info;
  if (lstat(mImagePath.GetFullPath(), &info) == 0 && S_ISREG(info.st_mode)) unlink(mImagePath.GetFullPath());
}

bool QURenderFrameThread::DoRepeatedly() {
  const int32_t i = mIndex;
  if (i < 0 || i >= mRenderFiles.GetCount()) return false;

  const BString executable = QUServer::TDRenderPath();
  const BPath temp = QUServerTempPath(true, nullptr);
  const std::string port = std::to_string(kQURenderNodePort);
  const std::string args[4] = {port, mRenderFiles[i].GetFullPath(), mImagePath.GetFullPath(), temp.GetFullPath()};
  if (mServer != nullptr) {
    BString line = BString::Format(
        QUGetLocStrBStr(1, 153, "Launching TDRender in RunCmd for render\n... command line: %s ").c_str(),
        executable.c_str());
    for (const std::string& a : args) line += BString(a.c_str()) + " ";
    line += "\n\n";
    mServer->DoServerMsg(line);
  }
  const std::string nodeHost = mServer != nullptr ? mServer->NodeHost() : std::string("localhost");
  bool started = false;
  {
    BCriticalSectionLocker lock(smProcessSem);
    if (!QuitRequested()) {
      const char* argv[4] = {args[0].c_str(), args[1].c_str(), args[2].c_str(), args[3].c_str()};
      BPath exe(executable.c_str(), BPath::kPosixPath);
      // The node's output is captured (and drained by the process layer) so
      // a talkative node never blocks; only its last lines are kept, to say
      // why a node failed (one that cannot start its server says so there
      // and nowhere else). It ends with the queue: a node left by a queue
      // that was killed would hold the render port.
      smCurrentProcess = BProcess::CreateBProcess(exe, 4, argv, 0, false, true, true);
      started = smCurrentProcess != nullptr;
      if (started) QUNoteOwnNode(QUNodeKind::kRender, smCurrentProcess->ProcessId());
    }
  }

  const int files = static_cast<int>(mRenderFiles.GetCount());
  int32_t code = started ? 0 : -1;
  std::string nodeReason;  // what a node whose render failed said about it
  BString lastWords;       // and what it wrote last
  {
    QURpcClient client(nodeHost.c_str(), kQURenderNodePort);
    bool released = false;
    double lastAnswer = Seconds();
    for (;;) {
      XmlRpc::XmlRpcValue result;
      if (!released) {
        // Until this render's own node holds the port, whatever answers
        // there is another program (a node of another queue, or one started
        // by hand) that must not be released or cancelled by our calls.
        bool own;
        {
          BCriticalSectionLocker lock(smProcessSem);
          own = smCurrentProcess != nullptr &&
                BProcessListensOnTcpPort(smCurrentProcess->ProcessId(), kQURenderNodePort);
        }
        released = own && Call(client, "GoForIt", result);
        if (released) lastAnswer = Seconds();
      } else if (Call(client, "PercentDone", result) && result.getType() == XmlRpc::XmlRpcValue::TypeArray &&
                 result.size() > 0) {
        lastAnswer = Seconds();
        if (result.size() > 5 && result[4].getType() == XmlRpc::XmlRpcValue::TypeInt && int(result[4]) == -1 &&
            result[5].getType() == XmlRpc::XmlRpcValue::TypeString)
          nodeReason = std::string(result[5]);
        double percent = 0.0;
        if (result[0].getType() == XmlRpc::XmlRpcValue::TypeDouble)
          percent = static_cast<double>(result[0]);
        else if (result[0].getType() == XmlRpc::XmlRpcValue::TypeInt)
          percent = static_cast<int>(result[0]);
        if (mServer != nullptr) {
          mServer->EnterEntriesCriticalSection();
          if (QUFrameTask* task = FindFrameTask())
            task->mProgress = mProgressBase + static_cast<float>(percent) / static_cast<float>(files);
          mServer->LeaveEntriesCriticalSection();
        }
      }
      bool running;
      {
        BCriticalSectionLocker lock(smProcessSem);
        running = smCurrentProcess != nullptr && smCurrentProcess->IsRunning();
        // A node that stopped answering is told once to end (the process
        // layer kills it when it does not); the frame fails.
        if (running && !mHung && Seconds() - lastAnswer > smNoAnswerSeconds) {
          smCurrentProcess->Terminate();
          mHung = true;
        }
      }
      if (!running) break;
      BThread::Sleep(kPollMilliseconds);
    }
    client.close();
  }

  {
    BCriticalSectionLocker lock(smProcessSem);
    if (smCurrentProcess != nullptr) {
      code = smCurrentProcess->WaitUntilFinished();
      if (code != 0) lastWords = QUNodeLastWords(smCurrentProcess);
      delete smCurrentProcess;
      smCurrentProcess = nullptr;
      QUForgetOwnNode(QUNodeKind::kRender);
    }
  }
  // The node's own bind is the port check (a check before the start could
  // not keep another program from taking the port in between), and no call
  // goes to the port before the node holds it: a node that could not listen
  // found the port taken, by a node an earlier run left behind or by
  // another program. That is waited out, then this file is rendered again.
  bool portTaken = false;
  if (started && code == kRenderNodeCannotListen && !mHung && !QuitRequested()) {
    if (WaitForRenderPort()) return true;
    portTaken = true;
  }
  mPortTakenSince = -1.0;
  mProgressBase += 100.0f / static_cast<float>(files);
  DeleteRenderFile(i);

  if (mHung) {
    if (mServer != nullptr)
      mServer->DoServerMsg(BString::Format("TDRender stopped answering on frame %d and was ended\n",
                                           static_cast<int>(mTaskId.mFrame)));
    code = -1;
  }
  if (QuitRequested()) {
    // The passes not rendered go too: left behind, they would pass for the
    // files of a later frame of the same names.
    for (int32_t later = i - 1; later >= 0; --later) DeleteRenderFile(later);
    return false;
  }
  if (code != 0) {
    // Every pass must succeed: a shadow map or pre-pass that failed leaves
    // the main render without what it reads, so the frame fails (and is
    // rendered again as failed frames are) instead of passing for done.
    mExitCode = code;
    if (mServer != nullptr) {
      if (portTaken)
        mServer->DoServerMsg(BString::Format("Render port %d stayed in use; frame %d failed\n", kQURenderNodePort,
                                             static_cast<int>(mTaskId.mFrame)));
      else
        mServer->DoServerMsg(BString::Format("Render pass %d of %d failed for frame %d with return code %d%s%s%s\n",
                                             files - i, files, static_cast<int>(mTaskId.mFrame),
                                             static_cast<int>(code), nodeReason.empty() ? "" : ": ",
                                             nodeReason.c_str(), lastWords.c_str()));
    }
    for (int32_t later = i - 1; later >= 0; --later) DeleteRenderFile(later);
    return false;
  }
  --mIndex;
  return i > 0;
}

void QURenderFrameThread::DeleteRenderFile(int32_t index) { QUDeleteRenderDescription(mRenderFiles[index]); }

bool QURenderFrameThread::WaitForRenderPort() {
  if (mPortTakenSince < 0.0) {
    mPortTakenSince = Seconds();
    if (mServer != nullptr)
      mServer->DoServerMsg(BString::Format("Render port %d is in use by another program; waiting for it\n",
                                           kQURenderNodePort));
  }
  if (Seconds() - mPortTakenSince > smPortWaitSeconds) return false;
  // A program on the port is not ours to stop (the node an earlier, killed
  // run of this queue left was ended at start): it is waited out.
  for (int i = 0; i < 4 && !QuitRequested(); ++i) BThread::Sleep(kPollMilliseconds);
  return !QuitRequested();
}

void QURenderFrameThread::DoDone() {
  QUPendingFrameEnd end;
  if (mServer != nullptr) mServer->EnterEntriesCriticalSection();
  smQuitRequestEntryIdSection.Enter();
  if (mExitCode == 0 && !mImagePath.FileExists()) mExitCode = -1;
  if (!smQuitRequested && mServer != nullptr) {
    mServer->ClearCurrentRunningFrameTask(mTaskId);
    if (QUFrameTask* task = FindFrameTask()) {
      task->DoRenderDone(QuitRequested(), mExitCode, &end);
    } else {
      // The job is gone: only the render slot is left to give back, and the
      // image nobody converts.
      mServer->GiveBackLocalRenderSlot(mTaskId);
      BPath image(mImagePath);
      image.DeleteThisFile(true);
    }
    for (long i = 0; i < smQuitRequestEntryIdArray.GetCount(); ++i) {
      if (smQuitRequestEntryIdArray[i] != mTaskId.mEntryID) continue;
      smQuitRequestEntryIdArray.Remove(i);
      break;
    }
  }
  smQuitRequestEntryIdSection.Leave();
  if (mServer != nullptr) mServer->LeaveEntriesCriticalSection();
  // Outside the lock: a big frame takes seconds to convert, and as long to
  // cross a slow network back to the queue it came from.
  QUFinishRenderedFrame(end);
}
