#include "QUServer.h"

#include <arpa/inet.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdarg>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <exception>
#include <mutex>

#include <XmlRpc.h>

#include "BDravoPath.h"
#include "BRasterLimits.h"
#include "BNetworkInterface.h"
#include "BNetworkMessage.h"
#include "QUAppSupport.h"
#include "QUFileTransfer.h"
#include "EFIPsdWriter.h"
#include "QUFrameTaskRun.h"
#include "QULocStr.h"
#include "QUOwnNodes.h"
#include "QURenderFrameThread.h"
#include "QUServerCommands.h"
#include "QUServerLauncherThread.h"

wxDEFINE_EVENT(wxEVT_QUEUE_SERVER_EVENT, wxThreadEvent);
wxDEFINE_EVENT(wxEVT_QU_LOG_EVENT, wxThreadEvent);
wxDEFINE_EVENT(wxEVT_QU_PULSE_EVENT, wxThreadEvent);
wxDEFINE_EVENT(wxEVT_QU_QUIT_EVENT, wxThreadEvent);

BPath* QUServer::smTDRenderPath = nullptr;
BPath* QUServer::smParserPath = nullptr;

namespace {

constexpr uint64_t kNoRunningFrameTask = ~uint64_t(0);
constexpr int kPulseTimerId = 1;
constexpr int kCommandTimerId = 2;
// Datagrams the discovery port gives up a pulse at most: far more than the
// queries of a farm's queues in a second.
constexpr int kDiscoveryDatagramsPerPulse = 64;

}  // namespace

int64_t QUNow() { return static_cast<int64_t>(time(nullptr)); }

QUServer::QUServer()
    : mCommandServer(nullptr),
      mLauncherThread(nullptr),
      mTransferHandler(nullptr),
      mLocalProcessAvailable(0),
      mQueueName("Unknown"),
      mFirstEntry(nullptr),
      mLastEntry(nullptr),
      mHandOffEntry(nullptr),
      mNextEntryID(1),
      mQueueSuspended(false),
      mNetworkInterface(nullptr),
      mAvailabilityWanted(0),
      mHandOffInProgress(false),
      mNextOrderNumber(0),
      mPulseTimer(nullptr),
      mCommandTimer(nullptr),
      mCurrentRunningFrameTask(kNoRunningFrameTask),
      mRenderThreads(1),
      mLocalLaunching(true),
      mRemoteLaunching(true),
      mAcceptRemote(true),
      mRunning(false),
      mRenderNodeFolderPresent(false),
      mBringToFront(true),
      mTextureCacheOwnerId(-1) {
  Bind(wxEVT_QUEUE_SERVER_EVENT, &QUServer::OnServerEvent, this, 0, kQUEventOfferAnswered);
  Bind(wxEVT_TIMER, &QUServer::OnTimer, this);
}

QUServer::~QUServer() {
  Shutdown();
  if (mOfferThread.joinable()) mOfferThread.join();
  // A server that never ran may still hold entries.
  while (QUEntry* entry = mFirstEntry) {
    mFirstEntry = entry->mNext;
    delete entry;
  }
  mLastEntry = nullptr;
  delete mLauncherThread;
}

// ---- hooks ---------------------------------------------------------------------------

bool QUServer::DoServerPulse() { return true; }

bool QUServer::DoServerMsg(const BString&) { return true; }

bool QUServer::CanAddNewEntry(QUEntry*, bool) { return true; }

void QUServer::LogText(int id, const char* english, ...) {
  const BString format = QUGetLocStrBStr(1, id, english);
  va_list args;
  va_start(args, english);
  const BString text = BString::FormatV(format.c_str(), args);
  va_end(args);
  DoServerMsg(text);
}

// ---- start and stop ---------------------------------------------------------------------

int QUServer::InitServer() {
  SetProgramPaths(nullptr, nullptr);

  mRenderNodeFolderPresent = BDravoPath("Runtime", BPath::kPosixPath).DirExists();
  // The render node is the TDRender program beside the queue's own.
  BDravoPath appFolder;
  auto* renderNode = new BPath(appFolder);
  renderNode->AppendPath("TDRender", BPath::kPosixPath, true);
  SetProgramPaths(renderNode, new BPath(*renderNode));
  // The nodes an earlier run of this queue left running (it was killed)
  // are ended: nobody waits for what they do. Nodes of other programs on
  // the ports are left alone.
  for (QUNodeKind kind : {QUNodeKind::kParse, QUNodeKind::kRender}) {
    std::string what;
    if (QUEndOwnLeftoverNode(kind, renderNode->GetFullPath(), QUServerTempPath(true, nullptr).GetFullPath(), &what))
      DoServerMsg(BString::Format("Ended the %s left running by an earlier run of this queue\n", what.c_str()));
  }

  mHandOffEntry = nullptr;
  mNetworkInterface = new BNetworkInterface(kQUDiscoveryPort);
  if (mDiscoveryPeers.empty()) {
    mNetworkInterface->UpdateInterface();
  } else {
    in_addr local;
    if (inet_pton(AF_INET, mBindAddress.c_str(), &local) != 1 || !mNetworkInterface->OpenUnicast(ntohl(local.s_addr)))
      DoServerMsg(BString::Format("Discovery port %d could not be opened on %s.\n", kQUDiscoveryPort,
                                  mBindAddress.c_str()));
  }

  delete mLauncherThread;
  mLauncherThread = new QUServerLauncherThread(this);

  mLocalProcessAvailable = 1;
  mAvailabilityWanted = 0;
  // A new run renders again after an earlier run's shutdown.
  QURenderFrameThread::ClearQuitRequest();
  mHandOffInProgress = false;

  // A save cut off by a kill leaves its temporary file beside the state
  // file or the preferences; the file itself is whole (the old one or the
  // new one).
  if (const int leftovers = RemoveUnfinishedStateSaves())
    DoServerMsg(BString::Format("Removed %d unfinished save%s of the queue state or preferences left by an earlier run\n", leftovers,
                                leftovers == 1 ? "" : "s"));
  ReadState();
  ReadJob();
  ClearTemp();
  StartStateSaver();
  StartDiscoveryAnswers();

  mLauncherThread->Run();

  mCommandServer = new QUServerCommands(this, mCommandListenPort);
  mCommandServer->SetBindAddress(mBindAddress);
  if (!mCommandServer->DoBegin())
    DoServerMsg(BString::Format("Command port %d could not be opened.\n", mCommandListenPort));
  mTransferHandler = new QUFileTransferHandler(this, mTransferListenPort, mBindAddress);
  if (mTransferHandler->InitFileReceiver() != 0)
    DoServerMsg(BString::Format("File transfer port %d could not be opened.\n", mTransferListenPort));

  mPulseTimer = new wxTimer(this, kPulseTimerId);
  mPulseTimer->Start(1000);
  mCommandTimer = new wxTimer(this, kCommandTimerId);
  mCommandTimer->Start(100);

  mRunning = true;
  return 0;
}

void QUServer::Shutdown() {
  if (!mRunning) return;
  mRunning = false;
  try {
    if (mCommandTimer != nullptr) mCommandTimer->Stop();
    delete mCommandTimer;
    mCommandTimer = nullptr;
    if (mPulseTimer != nullptr) mPulseTimer->Stop();
    delete mPulseTimer;
    mPulseTimer = nullptr;
    // Saves asked for are written, and the calls that wait for them are
    // answered, while the command server is still there to send the answers.
    StopStateSaver();
    StopDiscoveryAnswers();
    // A frame on offer takes its answer now, while the launcher that would
    // prepare an accepted frame's files is still there.
    if (mOfferInFlight) {
      if (mOfferThread.joinable()) mOfferThread.join();
      FinishOffer(mOfferAnswer.load());
    }
    delete mCommandServer;
    mCommandServer = nullptr;
    // Open transfers end here; none reaches the server afterwards.
    delete mTransferHandler;
    mTransferHandler = nullptr;
    if (mLauncherThread != nullptr) {
      mLauncherThread->Stop();
      mLauncherThread->Join();
      EnterLauncherCriticalSection();
      delete mLauncherThread;
      mLauncherThread = nullptr;
      LeaveLauncherCriticalSection();
    }
    QURenderFrameThread::AskQuit();
    // A render frame thread reaches the server until its very end.
    QURenderFrameThread::WaitForAllThreads();
    delete mNetworkInterface;
    mNetworkInterface = nullptr;
  } catch (const std::exception&) {
  }
  SetProgramPaths(nullptr, nullptr);

  SaveState();
  ClearTemp();

  EnterEntriesCriticalSection();
  while (QUEntry* entry = mFirstEntry) {
    mFirstEntry = entry->mNext;
    delete entry;
  }
  mLastEntry = nullptr;
  LeaveEntriesCriticalSection();
}

void QUServer::OnTimer(wxTimerEvent& event) {
  if (!mRunning) return;
  if (event.GetId() == kCommandTimerId) {
    if (mCommandServer != nullptr) mCommandServer->Work();
  } else if (event.GetId() == kPulseTimerId) {
    DoServerPulse();
  }
}

void QUServer::OnServerEvent(wxThreadEvent& event) {
  const QUFrameTaskCommandEvent* taskEvent = dynamic_cast<const QUFrameTaskCommandEvent*>(&event);
  switch (event.GetId()) {
    case kQUEventPulse:
      DoPulse();
      break;
    case kQUEventRunCmd:
    case kQUEventFileNamesReady:
    case kQUEventTaskCompleted: {
      if (taskEvent == nullptr) break;
      if (event.GetId() == kQUEventTaskCompleted) SaveState();
      BCriticalSectionLocker lock(mEntriesSection);
      QUEntry* entry = GetEntryByID(taskEvent->mTaskId.mEntryID);
      QUFrameTask* task = entry != nullptr ? entry->mFrameRange.Task(taskEvent->mTaskId.mFrame) : nullptr;
      if (task == nullptr) break;
      // A failed hand-off can be reported after the peer check already gave
      // the frame back (and it went out again): that report is stale, and
      // applying it would fail or double the frame's new run.
      if (!taskEvent->mOutWithHost.empty() &&
          (task->mState != kQUTaskRunning || task->mHost.Cmp(taskEvent->mOutWithHost.c_str()) != 0))
        break;
      if (event.GetId() == kQUEventRunCmd) {
        task->DoRunCmd();
      } else if (task->mEntry != nullptr) {
        if (event.GetId() == kQUEventFileNamesReady)
          task->mEntry->DoFileNamesReady(task);
        else
          task->mEntry->DoTaskCompleted(task, event.GetInt());
      }
      // A completion is on disk at once, so a finished frame is not
      // rendered again after a crash.
      if (event.GetId() == kQUEventTaskCompleted) SaveState();
      break;
    }
    case kQUEventCommands:
      if (mRunning && mCommandServer != nullptr) mCommandServer->Work();
      break;
    case kQUEventDropUnsaved:
      // Its caller was told that it was not taken.
      RemoveEntry(event.GetInt(), true);
      break;
    case kQUEventAvailable:
      // Always: without a hand-off entry this ends the hand-off in progress,
      // which would otherwise refuse every later answer.
      RunNextFrameRemote(BString(event.GetString().utf8_str().data()));
      break;
    case kQUEventOfferAnswered:
      OfferAnswered(event.GetInt());
      break;
    default:
      break;
  }
}

namespace {
// The program paths are process-wide, while launcher threads read them and
// any server of the process may start or stop: every access holds this lock.
std::mutex& ProgramPathLock() {
  static std::mutex lock;
  return lock;
}
}  // namespace

void QUServer::SetProgramPaths(BPath* renderNode, BPath* parser) {
  BPath* oldRenderNode;
  BPath* oldParser;
  {
    std::lock_guard<std::mutex> hold(ProgramPathLock());
    oldRenderNode = smTDRenderPath;
    oldParser = smParserPath;
    smTDRenderPath = renderNode;
    smParserPath = parser;
  }
  delete oldRenderNode;
  delete oldParser;
}

BString QUServer::TDRenderPath() {
  std::lock_guard<std::mutex> hold(ProgramPathLock());
  return BString(smTDRenderPath ? smTDRenderPath->GetFullPath() : "");
}

BString QUServer::ParserPath() {
  std::lock_guard<std::mutex> hold(ProgramPathLock());
  return BString(smParserPath ? smParserPath->GetFullPath() : "");
}

// ---- job list ----------------------------------------------------------------------------

bool QUStateFileCanKeep(const char* text) {
  if (text == nullptr) return true;
  if (!QUIsUtf8(text)) return false;
  for (const char* c = text; *c != '\0'; ++c)
    if (static_cast<unsigned char>(*c) < 0x20 && *c != '\t' && *c != '\n' && *c != '\r') return false;
  return true;
}

BString QUJobRefusal(const QUJobFieldNames& names, const BString& scene, int start, int end, int width, int height,
                     const BPath* output) {
  if (scene.empty()) return BString::Format("%s is empty", names.scene);
  // The queue's working folder is its resources folder: a relative name
  // would be looked for, and a picture written, there.
  if (scene.c_str()[0] != '/')
    return BString::Format("%s \"%s\" is not a whole path; it must begin with \"/\"", names.scene, scene.c_str());
  // The state file is XML, which holds UTF-8 text without control
  // characters only: a job under another name would make the whole file
  // unreadable at the next start, or come back under a name that is not
  // its own.
  if (!QUStateFileCanKeep(scene.c_str()))
    return BString::Format("%s \"%s\" is not UTF-8 text without control characters; the queue could not keep "
                           "the job across a restart",
                           names.scene, scene.c_str());
  const BPath scenePath(scene.c_str(), BPath::kPosixPath);
  if (scenePath.DirExists()) return BString::Format("%s \"%s\" is a folder, not a scene file", names.scene, scene.c_str());
  if (!scenePath.FileExists()) return BString::Format("%s \"%s\" does not exist", names.scene, scene.c_str());
  if (start < 1) return BString::Format("%s is %d; frames start at 1", names.start, start);
  if (end < start) return BString::Format("%s %d is before %s %d", names.end, end, names.start, start);
  if (end > kQUMaxFrameNumber) return BString::Format("%s %d is above %d", names.end, end, kQUMaxFrameNumber);
  if (width < 1) return BString::Format("%s is %d; it must be at least 1", names.width, width);
  if (height < 1) return BString::Format("%s is %d; it must be at least 1", names.height, height);
  if (!BRasterSizeRenderable(width, height))
    return BString::Format("%s %d and %s %d make a picture larger than the render node renders (at most %d pixels "
                           "on a side and %lld in all)",
                           names.width, width, names.height, height, kBMaxRasterSide,
                           static_cast<long long>(kBMaxRasterPixels));
  if (output != nullptr && output->GetFullPath()[0] != '/')
    return BString::Format("%s \"%s\" is not a whole path; it must begin with \"/\"", names.output,
                           output->GetFullPath());
  if (output != nullptr && !QUStateFileCanKeep(output->GetFullPath()))
    return BString::Format("%s \"%s\" is not UTF-8 text without control characters; the queue could not keep "
                           "the job across a restart",
                           names.output, output->GetFullPath());
  if (output != nullptr && !QUOutputFormatSupported(*output))
    return BString::Format("%s \"%s\": no image saver writes it", names.output, output->GetFullPath());
  if (output != nullptr && !QUOutputHoldsSize(*output, width, height))
    return BString::Format("%s \"%s\": a PSD file holds at most %u pixels on a side, not %d x %d", names.output,
                           output->GetFullPath(), kEFIPsdMaxSide, width, height);
  if (output != nullptr) {
    // Every frame's file has the frame number added to the output's name:
    // one the file system cannot hold would fail each frame after its
    // render, without the user learning why. The last frame's is longest.
    const BPath last = QUFrameOutputPath(*output, end);
    const std::string path = last.GetFullPath();
    const size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos || slash == 0 ? std::string("/") : path.substr(0, slash);
    const size_t length = path.size() - (slash == std::string::npos ? 0 : slash + 1);
    long nameMax = pathconf(folder.c_str(), _PC_NAME_MAX);
    if (nameMax <= 0) nameMax = NAME_MAX;
    if (length > static_cast<size_t>(nameMax))
      return BString::Format("%s \"%s\": the file of frame %d would be named with %zu bytes, more than the %ld the "
                             "file system allows for a name",
                             names.output, output->GetFullPath(), end, length, nameMax);
  }
  return BString();
}

namespace {

// Whether two output paths name one file: the same text, or the same name
// in one folder reached by two roads (a link, "." or a doubled "/" among
// its folders, a mount of it elsewhere).
bool SameOutputFile(const char* a, const char* b) {
  if (strcmp(a, b) == 0) return true;
  const char* nameA = strrchr(a, '/');
  const char* nameB = strrchr(b, '/');
  if (nameA == nullptr || nameB == nullptr || strcmp(nameA, nameB) != 0) return false;
  const std::string folderA(a, nameA == a ? 1 : static_cast<size_t>(nameA - a));
  const std::string folderB(b, nameB == b ? 1 : static_cast<size_t>(nameB - b));
  struct stat infoA, infoB;
  return stat(folderA.c_str(), &infoA) == 0 && stat(folderB.c_str(), &infoB) == 0 && infoA.st_dev == infoB.st_dev &&
         infoA.st_ino == infoB.st_ino;
}

}  // namespace

int QUServer::AddNewEntry(QUEntry* entry, bool restoring) {
  if (entry == nullptr || !CanAddNewEntry(entry, restoring)) return -1;
  int id;
  int sameOutput = -1;
  {
    BCriticalSectionLocker lock(mEntriesSection);
    // A restored job keeps its order number; jobs that come after it get
    // later ones, so they do not overtake it.
    if (restoring && entry->mPriority >= mNextOrderNumber && entry->mPriority < INT32_MAX)
      mNextOrderNumber = entry->mPriority + 1;
    if (!restoring) {
      if (entry->mCommand != nullptr && !entry->mIsRemoted) {
        BPath scene(entry->mCommand->FileName().c_str(), BPath::kPosixPath);
        if (!scene.FileExists()) {
          delete entry;
          return -1;
        }
      }
      // Frames of a job that no saver can write would render for nothing.
      if (!entry->mIsRemoted && !QUOutputFormatSupported(entry->mOutputFile)) {
        DoServerMsg(BString::Format("Queue entry refused: no image saver writes %s\n",
                                    entry->mOutputFile.GetFullPath()));
        delete entry;
        return -1;
      }
      if (entry->mIsRemoted) entry->mTimeStarted = QUNow();
      // The highest number is shared rather than passed: one more would
      // wrap round to a finished job's number, and the job would come back
      // finished after a restart without a frame rendered.
      entry->mPriority = mNextOrderNumber;
      if (mNextOrderNumber < INT32_MAX) ++mNextOrderNumber;
      // Taken all the same (the caller may mean it), but the user is told.
      if (!entry->mIsRemoted)
        for (QUEntry* e = mFirstEntry; e != nullptr && sameOutput < 0; e = e->mNext)
          if (!e->mIsRemoted && SameOutputFile(e->mOutputFile.GetFullPath(), entry->mOutputFile.GetFullPath()))
            sameOutput = e->mID;
    }
    entry->mServer = this;
    entry->mID = mNextEntryID++;
    id = entry->mID;
    entry->mPrev = mLastEntry;
    entry->mNext = nullptr;
    if (mLastEntry != nullptr)
      mLastEntry->mNext = entry;
    else
      mFirstEntry = entry;
    mLastEntry = entry;
  }
  LogText(107, "  ...adding new Queue entry id %d\n", id);
  if (sameOutput >= 0)
    DoServerMsg(BString::Format("Queue entry id %d writes the same output file %s as queue entry id %d; their "
                                "frames overwrite each other\n",
                                id, entry->mOutputFile.GetFullPath(), sameOutput));
  return id;
}

namespace {

// The name a job's frame files are made from: its scene file's name without
// the extension, however the submitting machine writes its paths.
std::string FrameFilesStem(const QUEntry* entry) {
  if (entry == nullptr || entry->mCommand == nullptr) return std::string();
  BPath scene(entry->mCommand->FileName().c_str(), BPath::kDetectPath);
  BString name;
  scene.GetFileName(&name, false);
  return name.c_str();
}

}  // namespace

int QUServer::SameNamedFrameInUse(const QUEntry* entry, int frame) {
  BCriticalSectionLocker lock(mEntriesSection);
  const std::string stem = FrameFilesStem(entry);
  if (stem.empty()) return -1;
  auto numbered = [frame](const QUFrameTask* task) { return task != nullptr && task->mFrame == frame; };
  for (QUEntry* e = mFirstEntry; e != nullptr; e = e->mNext) {
    if (e == entry || FrameFilesStem(e) != stem) continue;
    if (numbered(e->mLauncherTask)) return e->mID;
    for (long i = 0; i < e->mRunningTasks.GetCount(); ++i)
      if (numbered(e->mRunningTasks[i]->mTask)) return e->mID;
    for (long i = 0; i < e->mRemoteTasks.GetCount(); ++i) {
      const QUFrameTask* task = e->mRemoteTasks[i]->mTask;
      if (numbered(task) && !task->mFilesSent) return e->mID;
    }
  }
  // A frame rendering here or whose files are on their way to another queue
  // holds its files until that ends, also when its job was removed
  // meanwhile: it then removes them, by their names, and would take another
  // job's files of those names.
  for (const FrameHoldingNames& held : mFramesHoldingNames)
    if (held.entryId != entry->mID && held.frame == frame && held.stem == stem) return held.entryId;
  return -1;
}

void QUServer::HoldFrameNames(const QUFrameTask* task) {
  BCriticalSectionLocker lock(mEntriesSection);
  mFramesHoldingNames.push_back(FrameHoldingNames{task->mEntryID, task->mFrame, FrameFilesStem(task->mEntry)});
}

void QUServer::ReleaseFrameNames(const QUFrameTaskId& id) {
  BCriticalSectionLocker lock(mEntriesSection);
  for (auto it = mFramesHoldingNames.begin(); it != mFramesHoldingNames.end(); ++it)
    if (it->entryId == id.mEntryID && it->frame == id.mFrame) {
      mFramesHoldingNames.erase(it);
      return;
    }
}

bool QUServer::HandOffBeingPrepared(QUFrameTaskId* preparing, BString* host) {
  BCriticalSectionLocker lock(mEntriesSection);
  for (QUEntry* e = mFirstEntry; e != nullptr; e = e->mNext) {
    if (e->mIsRemoted) continue;
    e->EnterLauncherTaskCriticalSection();
    // Files reported ready are not yet held: the window thread holds their
    // names when it handles the report, and only then lets the launcher go.
    const QUFrameTask* task = e->LauncherTask();
    const bool found = task != nullptr && task->mState == kQUTaskRunning && !task->mHost.empty() &&
                       task->mHost.Cmp(mQueueName.c_str()) != 0;
    if (found) {
      *preparing = task->Id();
      *host = task->mHost;
    }
    e->LeaveLauncherTaskCriticalSection();
    if (found) return true;
  }
  return false;
}

QUEntry* QUServer::GetEntryByID(int id) {
  BCriticalSectionLocker lock(mEntriesSection);
  for (QUEntry* e = mFirstEntry; e != nullptr; e = e->mNext)
    if (e->mID == id) return e;
  return nullptr;
}

QUFrameTask* QUServer::FrameTaskById(const QUFrameTaskId& id) {
  BCriticalSectionLocker lock(mEntriesSection);
  QUEntry* entry = GetEntryByID(id.mEntryID);
  return entry != nullptr ? entry->mFrameRange.Task(id.mFrame) : nullptr;
}

void QUServer::RemoveEntry(int id, bool destroy) {
  BCriticalSectionLocker lock(mEntriesSection);
  if (QUEntry* entry = GetEntryByID(id)) RemoveEntry(entry, destroy);
}

void QUServer::Unlink(QUEntry* entry) {
  if (entry->mPrev != nullptr)
    entry->mPrev->mNext = entry->mNext;
  else if (mFirstEntry == entry)
    mFirstEntry = entry->mNext;
  if (entry->mNext != nullptr)
    entry->mNext->mPrev = entry->mPrev;
  else if (mLastEntry == entry)
    mLastEntry = entry->mPrev;
  entry->mPrev = nullptr;
  entry->mNext = nullptr;
}

void QUServer::RemoveEntry(QUEntry* entry, bool destroy) {
  if (entry == nullptr) return;
  {
    BCriticalSectionLocker lock(mEntriesSection);
    QURenderFrameThread::AskQuitForEntry(entry);
    ClearHandOffEntry(entry);
    // The slot goes back only when a frame of this job holds it, and only
    // once that frame no longer renders: a render still running gives it
    // back when it ends.
    const bool rendering = mCurrentRunningFrameTask != kNoRunningFrameTask &&
                           static_cast<int32_t>(static_cast<uint32_t>(mCurrentRunningFrameTask)) == entry->mID;
    if (!mLocalProcessAvailable && mLocalSlotHolder.mEntryID == entry->mID && !rendering)
      SetNumAvailableLocalProcs(1);
    ReleaseLauncher(entry);
    Unlink(entry);
    // Its frames' files that no render or hand-out has taken yet are
    // nobody's now; the frame rendering now removes its own as it ends.
    if (destroy && mRunning) {
      const int renderingFrame = static_cast<int32_t>(static_cast<uint32_t>(mCurrentRunningFrameTask >> 32));
      entry->DeleteWaitingFrameFiles(rendering, renderingFrame);
    }
    if (destroy) delete entry;
  }
  SaveState();
}

void QUServer::ClearHandOffEntry(QUEntry* entry) {
  BCriticalSectionLocker lock(mHandOffSection);
  if (entry != nullptr && mHandOffEntry == entry) mHandOffEntry = nullptr;
}

void QUServer::EntryFinished(QUEntry* entry) {
  if (entry == nullptr) return;
  ClearHandOffEntry(entry);
  ReleaseLauncher(entry);
  if (entry->mIsRemoted) {
    RemoveEntry(entry, true);
    return;
  }
  entry->mState = kQUEntryFinished;
  entry->mTimeCompleted = QUNow();
  // The oldest stays at the lowest number: one further down would wrap
  // round to the highest and come back unfinished after a restart.
  for (QUEntry* e = mFirstEntry; e != nullptr; e = e->mNext)
    if (e != entry && e->mPriority < 0 && e->mPriority > INT32_MIN) --e->mPriority;
  entry->mPriority = -1;
}

bool QUServer::SuspendResumeEntry(const int& id, bool resume, bool log) {
  bool found = false;
  {
    BCriticalSectionLocker lock(mEntriesSection);
    if (QUEntry* entry = GetEntryByID(id)) {
      found = true;
      // A frame still rendering keeps the local slot until it ends.
      // A failed job gets its tries afresh, also when it was suspended
      // after it failed (in this run or before a restart): a frame that
      // used up its tries shows that. Else its failing frame would fail
      // the job again after a single try.
      bool failed = entry->mState == kQUEntryFailed;
      for (long i = 0; !failed && i < entry->mFrameRange.mTasks.GetCount(); ++i) {
        const QUFrameTask* task = entry->mFrameRange.mTasks[i];
        failed = task != nullptr && task->mFailures >= kQUMaxFrameAttempts;
      }
      if (resume && failed) entry->ClearFailures();
      entry->mState = resume ? kQUEntryQueued : kQUEntrySuspended;
      if (!resume) {
        // The parse run no longer waits for this job's next frame: the next
        // job gets it at once. A frame it is preparing lets it go when its
        // files are done.
        entry->EnterLauncherTaskCriticalSection();
        const bool preparing = entry->LauncherTask() != nullptr;
        entry->LeaveLauncherTaskCriticalSection();
        if (!preparing) ReleaseLauncher(entry);
        // Nor is its next frame offered to the queue that answers next.
        ClearHandOffEntry(entry);
      }
    }
  }
  if (log) {
    if (!found)
      LogText(110, "  ...suspend/resume failure: Queue entry id %d not found\n", id);
    else if (resume)
      LogText(108, "  ...resuming Queue entry id %d\n", id);
    else
      LogText(109, "  ...suspending Queue entry id %d\n", id);
  }
  SaveState();
  return found;
}

bool QUServer::SetEntryPriority(const int& id, int order) {
  bool found = false;
  {
    BCriticalSectionLocker lock(mEntriesSection);
    if (QUEntry* entry = GetEntryByID(id)) {
      entry->mPriority = order;
      found = true;
    }
  }
  if (found)
    LogText(111, "  ...setting Queue entry id %d order to %d\n", id, order);
  else
    LogText(113, "  ...set entry priority failure: Queue entry id %d not found\n", id);
  return found;
}

bool QUServer::SortEntryIsGreaterThan(QUEntry* a, QUEntry* b) {
  if ((a->mIsRemoted != 0) != (b->mIsRemoted != 0)) return a->mIsRemoted == 0;
  return b->mPriority < a->mPriority;
}

void QUServer::SwapEntries(QUEntry* a, QUEntry* b) {
  if (a == nullptr || b == nullptr || a == b) return;
  QUEntry* first = mFirstEntry == a ? b : (mFirstEntry == b ? a : mFirstEntry);
  QUEntry* last = mLastEntry == a ? b : (mLastEntry == b ? a : mLastEntry);
  if (b->mNext == a) std::swap(a, b);
  if (a->mNext == b) {
    QUEntry* before = a->mPrev;
    QUEntry* after = b->mNext;
    b->mPrev = before;
    b->mNext = a;
    a->mPrev = b;
    a->mNext = after;
    if (before != nullptr) before->mNext = b;
    if (after != nullptr) after->mPrev = a;
  } else {
    QUEntry* ap = a->mPrev;
    QUEntry* an = a->mNext;
    QUEntry* bp = b->mPrev;
    QUEntry* bn = b->mNext;
    a->mPrev = bp;
    a->mNext = bn;
    b->mPrev = ap;
    b->mNext = an;
    if (ap != nullptr) ap->mNext = b;
    if (an != nullptr) an->mPrev = b;
    if (bp != nullptr) bp->mNext = a;
    if (bn != nullptr) bn->mPrev = a;
  }
  mFirstEntry = first;
  mLastEntry = last;
}

void QUServer::SortEntriesByPriority(bool* changed) {
  BCriticalSectionLocker lock(mEntriesSection);
  bool swapped = false;
  QUEntry* atPosition = mFirstEntry;
  while (atPosition != nullptr && atPosition->mNext != nullptr) {
    QUEntry* later = atPosition->mNext;
    while (later != nullptr) {
      if (SortEntryIsGreaterThan(atPosition, later)) {
        QUEntry* moved = atPosition;
        SwapEntries(atPosition, later);
        swapped = true;
        atPosition = later;
        later = moved->mNext;
      } else {
        later = later->mNext;
      }
    }
    atPosition = atPosition->mNext;
  }
  if (changed != nullptr) *changed = swapped;
}

void QUServer::CleanupEntriesOrder() {
  BCriticalSectionLocker lock(mEntriesSection);
  bool changed = false;
  SortEntriesByPriority(&changed);
  mNextOrderNumber = 0;
  for (QUEntry* e = mFirstEntry; e != nullptr; e = e->mNext)
    if (e->mPriority >= 0 && !e->mFrameRange.RangeFinished()) e->mPriority = mNextOrderNumber++;
  if (!changed) return;
  for (QUEntry* e = mFirstEntry; e != nullptr;) {
    QUEntry* next = e->mNext;
    // A frame on offer to another queue holds the launcher until the answer
    // comes. Were it let go now, the frame (still waiting) could be started
    // here or offered again meanwhile, and then be handed out on a yes too.
    if (mOfferInFlight && e->mID == mOffer.entryId) {
      e = next;
      continue;
    }
    // The parse run is ended with the launcher: a frame it was preparing
    // would stay running with nothing left to finish it (holding the local
    // render slot, or out with another queue for good). It waits again; it
    // did not render, so this is no failed try.
    e->EnterLauncherTaskCriticalSection();
    QUFrameTask* preparing = e->LauncherTask();
    if (preparing != nullptr && (preparing->mState != kQUTaskRunning || preparing->mFilesReady || e->mIsRemoted))
      preparing = nullptr;
    e->LeaveLauncherTaskCriticalSection();
    ReleaseLauncher(e);
    if (preparing != nullptr) {
      DoServerMsg(BString::Format("Frame %d of queue entry id %d was being prepared when the order of the jobs "
                                  "changed; it waits again.\n",
                                  static_cast<int>(preparing->mFrame), static_cast<int>(e->mID)));
      e->DoTaskCompleted(preparing, kQUFrameNotRendered);
    }
    e = next;
  }
}

void QUServer::SetCurrentRunningFrameTask(QUFrameTask* task) {
  BCriticalSectionLocker lock(mEntriesSection);
  if (mCurrentRunningFrameTask != kNoRunningFrameTask)
    ReleaseFrameNames(QUFrameTaskId(static_cast<int32_t>(static_cast<uint32_t>(mCurrentRunningFrameTask)),
                                    static_cast<int32_t>(static_cast<uint32_t>(mCurrentRunningFrameTask >> 32))));
  if (task != nullptr) HoldFrameNames(task);
  if (task == nullptr)
    mCurrentRunningFrameTask = kNoRunningFrameTask;
  else
    mCurrentRunningFrameTask =
        (static_cast<uint64_t>(static_cast<uint32_t>(task->mFrame)) << 32) | static_cast<uint32_t>(task->mEntryID);
}

void QUServer::ClearCurrentRunningFrameTask(const QUFrameTaskId& id) {
  BCriticalSectionLocker lock(mEntriesSection);
  const uint64_t packed =
      (static_cast<uint64_t>(static_cast<uint32_t>(id.mFrame)) << 32) | static_cast<uint32_t>(id.mEntryID);
  if (mCurrentRunningFrameTask != packed) return;
  mCurrentRunningFrameTask = kNoRunningFrameTask;
  ReleaseFrameNames(id);
}

QUFrameTask* QUServer::GetCurrentRunningFrameTask() {
  BCriticalSectionLocker lock(mEntriesSection);
  if (mCurrentRunningFrameTask == kNoRunningFrameTask) return nullptr;
  const int entryId = static_cast<int32_t>(static_cast<uint32_t>(mCurrentRunningFrameTask));
  const int frame = static_cast<int32_t>(static_cast<uint32_t>(mCurrentRunningFrameTask >> 32));
  QUEntry* entry = GetEntryByID(entryId);
  return entry != nullptr ? entry->mFrameRange.Task(frame) : nullptr;
}

// ---- processes and launcher ------------------------------------------------------------

void QUServer::SetNumRenderThreads(unsigned n) { mRenderThreads = n == 0 ? 1 : (n > 32 ? 32 : n); }

void QUServer::SetNumAvailableLocalProcs(unsigned long n) {
  mLocalProcessAvailable = n != 0 ? 1 : 0;
  LogText(120, "Queue Procs now available: %ld\n", static_cast<long>(mLocalProcessAvailable));
}

bool QUServer::TakeLocalRenderSlot(const QUFrameTask* task) {
  if (task == nullptr) return false;
  BCriticalSectionLocker lock(mEntriesSection);
  if (!mLocalProcessAvailable) return false;
  mLocalSlotHolder = task->Id();
  SetNumAvailableLocalProcs(0);
  return true;
}

void QUServer::GiveBackLocalRenderSlot(const QUFrameTask* task) {
  if (task != nullptr) GiveBackLocalRenderSlot(task->Id());
}

void QUServer::GiveBackLocalRenderSlot(const QUFrameTaskId& id) {
  BCriticalSectionLocker lock(mEntriesSection);
  if (mLocalProcessAvailable || !(mLocalSlotHolder == id)) return;
  SetNumAvailableLocalProcs(1);
}

bool QUServer::ReserveLauncher(QUEntry* entry) {
  BCriticalSectionLocker lock(mLauncherSection);
  if (mLauncherThread == nullptr) return false;
  if (mLauncherThread->QueueEntry() != nullptr) return mLauncherThread->QueueEntry() == entry;
  try {
    mLauncherThread->SetQueueEntry(entry);
  } catch (const std::exception&) {
    return false;
  }
  return true;
}

void QUServer::ReleaseLauncher(QUEntry* entry) {
  BCriticalSectionLocker lock(mLauncherSection);
  if (mLauncherThread != nullptr && entry != nullptr && mLauncherThread->QueueEntry() == entry)
    mLauncherThread->SetQueueEntry(nullptr);
}

bool QUServer::LauncherAvailableForTask() {
  BCriticalSectionLocker lock(mLauncherSection);
  if (mLauncherThread == nullptr) return false;
  QUEntry* served = mLauncherThread->QueueEntry();
  return served == nullptr || served->LauncherTask() == nullptr;
}

bool QUServer::LauncherAvailableForEntry(QUEntry* entry) {
  BCriticalSectionLocker lock(mLauncherSection);
  if (mLauncherThread == nullptr) return false;
  QUEntry* served = mLauncherThread->QueueEntry();
  if (served == nullptr) return true;
  if (served == entry) return entry->LauncherTask() == nullptr;
  return false;
}

QUEntry* QUServer::LauncherEntry() {
  BCriticalSectionLocker lock(mLauncherSection);
  return mLauncherThread != nullptr ? mLauncherThread->QueueEntry() : nullptr;
}

// ---- the pulse ---------------------------------------------------------------------------

void QUServer::DoPulse() {
  DropLateRemoteJobs();
  CheckVanishedPeers(QUNow());
  CheckFramesNotHeld();
  CheckHandedFrames(QUNow());
  if (++mPulsesSinceProbe >= mProbePulses) {
    mPulsesSinceProbe = 0;
    ProbePeers();
  }
  // The entries lock alone: a job is given the launcher only under it, so
  // the launcher cannot pass to another job between the checks below and
  // the job's reservation. The launcher lock is taken by each check on its
  // own, inside a job's launcher-task lock (see QUServer.h).
  EnterEntriesCriticalSection();
  try {
    if (mRenderNodeFolderPresent && LauncherAvailableForTask()) {
      for (QUEntry* entry = mFirstEntry; entry != nullptr; entry = entry->mNext) {
        if (!entry->NeedsProcs() || !LauncherAvailableForEntry(entry)) continue;
        if (mLocalLaunching && !mQueueSuspended && mLocalProcessAvailable) {
          if (entry->RunNextFrameLocal()) break;
          continue;
        }
        if (!mRemoteLaunching) {
          // Sending to the network may have been switched off since a job
          // was chosen: nobody is asked for it any more.
          ClearHandOffEntry(mHandOffEntry);
          break;
        }
        if (mHandOffEntry == nullptr) {
          BCriticalSectionLocker handOff(mHandOffSection);
          mHandOffEntry = entry;
        }
        DiscoverRemoteQueueAvailability();
        break;
      }
    }
  } catch (const std::exception&) {
    LeaveEntriesCriticalSection();
    return;
  }
  LeaveEntriesCriticalSection();

  // Outside the entries lock: the answer itself is called on a thread of
  // its own (OnDiscoveryEvent), so a peer that never answers stalls nothing.
  // Each pulse takes what waits on the discovery port, damaged datagrams
  // and all: were it one a pulse, a host sending a few a second would keep
  // the queries of real peers waiting behind its own for ever. At most so
  // many are taken, so a flood cannot hold the pulse either.
  if (mNetworkInterface == nullptr) return;
  for (int taken = 0; taken < kDiscoveryDatagramsPerPulse; ++taken) {
    BNetworkMessage message;
    std::memset(&message, 0, sizeof message);
    const unsigned long long dropped = mNetworkInterface->DroppedCount();
    if (!mNetworkInterface->DataReady(&message, nullptr)) {
      if (mNetworkInterface->DroppedCount() != dropped) continue;  // a damaged one, gone
      break;  // nothing more waits
    }
    mNetworkInterface->ClearMessageDelivered();
    if (mAcceptRemote) OnDiscoveryEvent(message, mNetworkInterface->LastSourceAddress());
  }
}

// ---- hand-off to another queue ----------------------------------------------------------

int QUServer::DiscoverRemoteQueueAvailability() {
  if (mAvailabilityWanted < 1) mAvailabilityWanted = 1;
  if (mNetworkInterface == nullptr) return 0;
  BNetworkMessage message;
  std::memset(&message, 0, sizeof message);
  message.type = kQUDiscoveryMessageType;
  message.senderAddress = mNetworkInterface->Address();
  message.broadcastAddress = mNetworkInterface->BroadcastAddress();
  message.parameter = kQUCommandPort;
  snprintf(message.text, sizeof message.text, "Looking For Queue:%ld", static_cast<long>(message.senderAddress));
  if (mDiscoveryPeers.empty()) {
    BNetworkInterface::SendBroadcast(&message, kQUDiscoveryPort, nullptr);
    return 0;
  }
  for (const std::string& peer : mDiscoveryPeers) {
    in_addr to;
    if (inet_pton(AF_INET, peer.c_str(), &to) == 1)
      mNetworkInterface->SendTo(&message, nullptr, ntohl(to.s_addr), kQUDiscoveryPort);
  }
  return 0;
}

int QUServer::RunNextFrameRemote(const BString& address) {
  QUEntry* entry;
  {
    BCriticalSectionLocker lock(mHandOffSection);
    entry = mHandOffEntry;
  }
  // One offer at a time; its answer ends the hand-off in progress.
  if (mOfferInFlight) return -1;
  // The answer was taken while sending to the network was on; it has been
  // switched off since, so no frame goes out.
  if (entry != nullptr && !mRemoteLaunching) {
    ClearHandOffEntry(entry);
    entry = nullptr;
  }
  if (entry == nullptr) {
    SubmittingRenderDone(-1);
    return -1;
  }
  QUFrameOffer offer;
  {
    BCriticalSectionLocker lock(mEntriesSection);
    if (!entry->OfferNextFrame(address, &offer)) {
      ClearHandOffEntry(entry);
      entry = nullptr;
    }
  }
  if (entry == nullptr) {
    SubmittingRenderDone(-1);
    return 0;
  }
  // A call that fails, times out or gets no usable answer is a refusal:
  // taking it as an accepted frame would leave it running nowhere.
  XmlRpc::XmlRpcValue params;
  params.setSize(7);
  params[0] = offer.command;
  params[1] = offer.document;
  params[2] = offer.frame;
  params[3] = offer.entryId;
  params[4] = offer.width;
  params[5] = offer.height;
  params[6] = offer.pathStyle;
  const std::string key = FarmKeyBytes();
  const std::string source = NetworkBindAddress();
  const std::string host = offer.host;
  mOffer = offer;
  mOfferInFlight = true;
  mOfferAnswer = -1;
  const int serial = ++mOfferSerial;
  mOfferThread = std::thread([this, key, host, params, source, serial]() mutable {
    XmlRpc::XmlRpcValue result;
    int remoteId = -1;
    if (QUCallPeer(key, host, kQUCommandPort, "RequestRemoteQueueEntry", params, 15.0, &result, source))
      remoteId = QUFirstInt(result, -1);
    mOfferAnswer = remoteId;
    wxThreadEvent* answered = new wxThreadEvent(wxEVT_QUEUE_SERVER_EVENT, kQUEventOfferAnswered);
    answered->SetInt(serial);
    QueueEvent(answered);
  });
  return 0;
}

void QUServer::OfferAnswered(int serial) {
  // An answer left over from an offer a shutdown ended is no answer.
  if (!mOfferInFlight || serial != mOfferSerial) return;
  if (mOfferThread.joinable()) mOfferThread.join();
  FinishOffer(mOfferAnswer.load());
}

void QUServer::FinishOffer(int remoteId) {
  int result = -1;
  {
    BCriticalSectionLocker lock(mEntriesSection);
    // The job may have gone meanwhile; then so has its hold on the
    // launcher.
    if (QUEntry* entry = GetEntryByID(mOffer.entryId)) {
      result = entry->OfferAnswered(mOffer, remoteId);
      ClearHandOffEntry(entry);
    }
    mOfferInFlight = false;
  }
  SubmittingRenderDone(result);
}

void QUServer::SubmittingRenderDone(int result) {
  {
    BCriticalSectionLocker lock(mEntriesSection);
    mHandOffInProgress = false;
    if (result < 0) mAvailabilityWanted = 1;
  }
  if (result < 0)
    LogText(118, "  ...but failed creating Queue Entry.\n");
  else
    LogText(119, "...new Queue Entry ID %d.\n", result);
}

// ---- the program's server -----------------------------------------------------------------

namespace {
void PostToWindow(wxEvtHandler* window, const wxEventType& type, const BString& text) {
  wxThreadEvent* event = new wxThreadEvent(type, kQUMainWindowId);
  event->SetString(QUWindowText(text.c_str()));
  window->QueueEvent(event);
}
}  // namespace

bool MyQUServer::DoServerPulse() {
  static int sPulseCount = 0;
  if (mMainWindow != nullptr) {
    ++sPulseCount;
    BString status = BString::Format(QUGetLocStrBStr(1, 95, "Cmd port %ld, discovery port %ld").c_str(),
                                     static_cast<long>(kQUCommandPort), static_cast<long>(kQUDiscoveryPort));
    status += BString('.', static_cast<size_t>(sPulseCount));
    status += "\n";
    PostToWindow(mMainWindow, wxEVT_QU_PULSE_EVENT, status);
    if (sPulseCount > 8) sPulseCount = 0;
  }
  QueueEvent(new wxThreadEvent(wxEVT_QUEUE_SERVER_EVENT, kQUEventPulse));
  return true;
}

void MyQUServer::DoHello() {
  if (mMainWindow != nullptr) DoServerMsg(QUGetLocStrBStr(1, 121, "Talking to Dravo.\n"));
}

bool MyQUServer::DoServerMsg(const BString& text) {
  std::lock_guard<std::mutex> lock(mWindowMutex);
  if (mMainWindow != nullptr)
    PostToWindow(mMainWindow, wxEVT_QU_LOG_EVENT, text);
  else if (mEarlyMessages.size() < 1000)
    mEarlyMessages.push_back(text);
  return true;
}

void MyQUServer::SetMainWindow(wxEvtHandler* window) {
  std::lock_guard<std::mutex> lock(mWindowMutex);
  mMainWindow = window;
  if (window == nullptr) return;
  for (const BString& text : mEarlyMessages) PostToWindow(window, wxEVT_QU_LOG_EVENT, text);
  mEarlyMessages.clear();
}
