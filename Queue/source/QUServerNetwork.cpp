// The queue server's side of the network: answering discovery, taking other
// queues' offers and frames, reserving and running file transfers, and the
// results of frames handed out.

#include <arpa/inet.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <iterator>
#include <cstring>
#include <ctime>
#include <vector>

#include <XmlRpc.h>

#include "BNetworkInterface.h"
#include "BThread.h"
#include "EFIExrFits.h"
#include "QUFileTransfer.h"
#include "QUFrameTaskRun.h"
#include "QULocStr.h"
#include "QUServer.h"
#include "QUServerCommands.h"

namespace {

BString Dotted(uint32_t address) {
  return BString::Format("%d.%d.%d.%d", static_cast<int>((address >> 24) & 255), static_cast<int>((address >> 16) & 255),
                         static_cast<int>((address >> 8) & 255), static_cast<int>(address & 255));
}

// The command of a frame handed over by another queue: the peer's scene
// path is shown but never opened or deleted here.
class QURemotedRenderCommand : public QUDravoRenderCommand {
 public:
  explicit QURemotedRenderCommand(const BString& text) : QUDravoRenderCommand(text) {}
  void DeleteFiles() override {}
};

void Escape(BString* out, const char* text) {
  for (const char* p = text; *p != '\0'; ++p) {
    if (*p == '&')
      *out += "&amp;";
    else if (*p == '<')
      *out += "&lt;";
    else if (*p == '>')
      *out += "&gt;";
    else
      out->ConcatSelf(1, p);
  }
}

}  // namespace

std::string QUServer::FarmKeyBytes() const {
  std::lock_guard<std::mutex> lock(mKeyMutex);
  return mFarmKey;
}

void QUServer::SetFarmKeyBytes(const std::string& raw) {
  std::lock_guard<std::mutex> lock(mKeyMutex);
  mFarmKey = raw;
}

// ---- discovery ------------------------------------------------------------------------

bool QUServer::QueueSpaceAvailable() {
  if (mQueueSuspended || !mLocalProcessAvailable) return false;
  BCriticalSectionLocker lock(mEntriesSection);
  for (QUEntry* entry = mFirstEntry; entry != nullptr; entry = entry->mNext)
    if (entry->NeedsProcs()) return false;
  return true;
}

bool QUServer::DiscoveryAnswerAddress(const BNetworkMessage& message, uint32_t source, BString* address) {
  // Only queries are answered, and only to where the datagram came from: the
  // address written inside it is the sender's word alone.
  if (message.type != kQUDiscoveryMessageType) return false;
  const uint32_t own = mNetworkInterface != nullptr ? mNetworkInterface->Address() : 0;
  char ownText[64];
  snprintf(ownText, sizeof ownText, "Looking For Queue:%ld", static_cast<long>(own));
  if (strncmp(message.text, ownText, sizeof message.text) == 0) return false;
  // Nothing answers to a datagram of unknown, broadcast or multicast origin.
  if (source == 0 || source == 0xFFFFFFFFu || (source >> 28) == 0xE) return false;
  if (!QueueSpaceAvailable()) return false;
  *address = Dotted(source);
  return true;
}

namespace {

// Calls answering discovery at once, each to another address; an address
// is answered at most once in this many milliseconds (a queue that looks for
// help asks once a pulse, a second); addresses waiting at most.
constexpr size_t kDiscoveryAnswerThreads = 4;
constexpr int64_t kDiscoveryAnswerMs = 900;
constexpr size_t kDiscoveryWaitingMax = 16;
constexpr size_t kDiscoveryRememberedMax = 256;

void CallServerAvailable(const std::string& key, const std::string& address, const std::string& queueName,
                         const std::string& source) {
  XmlRpc::XmlRpcValue params;
  params.setSize(2);
  params[0] = queueName;
  params[1] = std::string(QUProtocolVersion());
  XmlRpc::XmlRpcValue result;
  QUCallPeer(key, address, kQUCommandPort, "ServerAvailable", params, 5.0, &result, source);
}

}  // namespace

void QUServer::OnDiscoveryEvent(const BNetworkMessage& message, uint32_t source) {
  BString address;
  if (!DiscoveryAnswerAddress(message, source, &address)) return;
  // Any host can send queries, from any address it likes: each source gets
  // at most one answer in flight and one every few seconds, the answers are
  // called on threads of their own, and so a peer that takes its time (or
  // never answers) holds up neither the main thread nor the entries.
  if (!QueueDiscoveryAnswer(address)) return;
  if (mLocalProcessAvailable)
    LogText(114, "Discovery query from %s (port %ld).    %ld Procs available \n", address.c_str(),
            static_cast<long>(kQUCommandPort), static_cast<long>(mLocalProcessAvailable));
}

bool QUServer::QueueDiscoveryAnswer(const BString& address) {
  const std::string to = address.c_str();
  const int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::steady_clock::now().time_since_epoch())
                          .count();
  {
    std::lock_guard<std::mutex> hold(mDiscoveryMutex);
    if (!mDiscoveryThreads.empty()) {
      if (mDiscoveryStop || mDiscoveryBusy.count(to) != 0 || mDiscoveryQueue.size() >= kDiscoveryWaitingMax)
        return false;
      const auto last = mDiscoveryAnswered.find(to);
      if (last != mDiscoveryAnswered.end() && now - last->second < kDiscoveryAnswerMs) return false;
      if (mDiscoveryAnswered.size() >= kDiscoveryRememberedMax) {
        for (auto it = mDiscoveryAnswered.begin(); it != mDiscoveryAnswered.end();)
          it = now - it->second >= kDiscoveryAnswerMs ? mDiscoveryAnswered.erase(it) : std::next(it);
        if (mDiscoveryAnswered.size() >= kDiscoveryRememberedMax) return false;
      }
      mDiscoveryAnswered[to] = now;
      mDiscoveryBusy.insert(to);
      mDiscoveryQueue.push_back(to);
      mDiscoveryWake.notify_one();
      return true;
    }
  }
  // A server that does not run (tests) answers here.
  CallServerAvailable(FarmKeyBytes(), to, mQueueName.c_str(), mBindAddress);
  return true;
}

void QUServer::StartDiscoveryAnswers() {
  std::lock_guard<std::mutex> hold(mDiscoveryMutex);
  if (!mDiscoveryThreads.empty()) return;
  mDiscoveryStop = false;
  for (size_t i = 0; i < kDiscoveryAnswerThreads; ++i) mDiscoveryThreads.emplace_back([this] { DiscoveryAnswerLoop(); });
}

void QUServer::StopDiscoveryAnswers() {
  std::vector<std::thread> threads;
  {
    std::lock_guard<std::mutex> hold(mDiscoveryMutex);
    mDiscoveryStop = true;
    mDiscoveryQueue.clear();
    mDiscoveryWake.notify_all();
    threads.swap(mDiscoveryThreads);
  }
  for (std::thread& t : threads) t.join();
  std::lock_guard<std::mutex> hold(mDiscoveryMutex);
  mDiscoveryBusy.clear();
  mDiscoveryAnswered.clear();
}

void QUServer::DiscoveryAnswerLoop() {
  const std::string name = mQueueName.c_str();
  for (;;) {
    std::string to;
    {
      std::unique_lock<std::mutex> hold(mDiscoveryMutex);
      mDiscoveryWake.wait(hold, [this] { return mDiscoveryStop || !mDiscoveryQueue.empty(); });
      if (mDiscoveryStop) return;
      to = mDiscoveryQueue.front();
      mDiscoveryQueue.pop_front();
    }
    CallServerAvailable(FarmKeyBytes(), to, name, mBindAddress);
    std::lock_guard<std::mutex> hold(mDiscoveryMutex);
    mDiscoveryBusy.erase(to);
  }
}

namespace {

// Whether the frame's image is being received or converted here, or its
// result waits for that image (the entries lock is held).
bool ResultOnItsWay(const QUFrameTask* task) { return task->mFinalImagesArriving > 0 || task->mResultWaiting; }

}  // namespace

bool QUServer::OnAvailable(const BString& address) {
  BCriticalSectionLocker entries(mEntriesSection);
  // A queue that offers itself has none of our frames any more: a frame
  // still counted as out with it waits again.
  for (QUEntry* entry = mFirstEntry; entry != nullptr; entry = entry->mNext) {
    if (entry->mIsRemoted) continue;
    for (long i = entry->mRemoteTasks.GetCount() - 1; i >= 0; --i) {
      QUFrameTask* task = entry->mRemoteTasks[i]->mTask;
      if (task == nullptr || task->mState != kQUTaskRunning || task->mHost.Cmp(address.c_str()) != 0) continue;
      if (entry->LauncherTask() == task) continue;  // still being prepared here
      // Its image or result came before the offer: the queue finished the
      // frame and is free because of it. Taken back now, the frame could be
      // handed to it again, and the result on its way would settle that new
      // hand-out.
      if (ResultOnItsWay(task)) continue;
      DoServerMsg(BString::Format("Frame %d was out with %s, which is free again: it waits again.\n",
                                  static_cast<int>(task->mFrame), address.c_str()));
      // The peer lost the frame (restarted, say): nothing rendered, so this
      // is no failed try of the frame.
      entry->DoTaskCompleted(task, kQUFrameNotRendered);
      break;  // the entry may have changed; one at a time
    }
  }
  BCriticalSectionLocker launcher(mLauncherSection);
  LogText(115, "Available message from %s\n", address.c_str());
  if (mHandOffInProgress || !mRemoteLaunching || !LauncherAvailableForTask() || mAvailabilityWanted < 1) {
    LogText(116, " ...availability REJECTED from %s. No longer needed.\n", address.c_str());
    return false;
  }
  mAvailabilityWanted = 0;
  mHandOffInProgress = true;
  LogText(117, " ...availability ACCEPTED from %s.\n", address.c_str());
  wxThreadEvent* event = new wxThreadEvent(wxEVT_QUEUE_SERVER_EVENT, kQUEventAvailable);
  event->SetString(wxString::FromUTF8(address.c_str()));
  QueueEvent(event);
  return true;
}

// ---- frames from other queues -----------------------------------------------------------

int QUServer::AcceptRemoteFrame(const std::string& command, const std::string& document, int frame,
                                int requesterId, int width, int height, int pathStyle, const std::string& host) {
  BCriticalSectionLocker lock(mEntriesSection);
  if (mLocalProcessAvailable < 1) return -1;
  // "Accept Jobs from Network" may have been switched off after this queue
  // offered itself: the frame is declined and waits for another queue.
  if (!mAcceptRemote) {
    DoServerMsg(BString::Format("Frame %d from %s is declined: this queue does not accept jobs from the network.\n",
                                frame, host.c_str()));
    return -1;
  }
  QUEntry* entry = new QUEntry(frame, frame, 1, width, height);
  entry->mCommand = new QURemotedRenderCommand(BString(command.c_str()));
  entry->mPathStyle = pathStyle;
  entry->mDocumentFile = document.c_str();
  entry->SetRemotedEntryInfo(requesterId, host.c_str());
  entry->mState = kQUEntryHandedOut;
  // Its files would land over those of a frame of the same scene name and
  // number that this queue prepares or sends now.
  const int other = SameNamedFrameInUse(entry, frame);
  if (other >= 0) {
    DoServerMsg(BString::Format("Frame %d from %s is declined: frame %d of queue entry id %d, whose scene has the "
                                "same file name, has its files in the temporary folder.\n",
                                frame, host.c_str(), frame, other));
    delete entry;
    return -1;
  }
  // Taking it gives the texture cache to its job, which empties the cache
  // of every file not on its way yet: the textures of a frame of this
  // queue's own that the parse run is preparing for another queue are
  // there, unsent, and that queue would render the frame without them.
  const bool cacheChangesHands =
      mTextureCacheOwnerId != requesterId || mTextureCacheOwnerHost.Cmp(host.c_str()) != 0;
  QUFrameTaskId preparing;
  BString preparedFor;
  if (cacheChangesHands && HandOffBeingPrepared(&preparing, &preparedFor)) {
    DoServerMsg(BString::Format("Frame %d from %s is declined: frame %d of queue entry id %d is being prepared for "
                                "%s, and its textures wait in the texture cache.\n",
                                frame, host.c_str(), static_cast<int>(preparing.mFrame),
                                static_cast<int>(preparing.mEntryID), preparedFor.c_str()));
    delete entry;
    return -1;
  }
  const int id = AddNewEntry(entry, false);
  if (id < 0) return -1;
  QUFrameTask* task = entry->mFrameRange.Task(frame);
  if (task != nullptr) {
    task->mEntryID = id;  // the slot is held under the frame's handle
    if (!TakeLocalRenderSlot(task)) {
      RemoveEntry(entry, true);
      return -1;
    }
    task->SetRunning();
    task->mEntry = entry;
    task->mHost = mQueueName;
    task->mPort = kQUCommandPort;
    task->mHostEntryID = id;
    task->mEntryID = id;
    entry->AddRunningTask(task);
    entry->mState = kQUEntryHandedOut;
  }
  return id;
}

void QUServer::DropLateRemoteJobs() {
  BCriticalSectionLocker lock(mEntriesSection);
  for (QUEntry* entry = mFirstEntry; entry != nullptr; entry = entry->mNext) {
    // Whatever a local tool made of the job meanwhile (suspended it, or
    // resumed it): its one frame waits for files all the same, and holds
    // the render slot while it waits.
    if (!entry->mIsRemoted) continue;
    QUFrameTask* task = entry->mFrameRange.Task(entry->mFrameRange.mStartFrame);
    if (task == nullptr || task->mState != kQUTaskRunning || task->mFilesReady) continue;
    // Files on their way may take longer than the peer time over a slow
    // network; their conversation ends by its own deadlines when it stalls.
    if (task->mFilesTravelling) continue;
    if (QUNow() - entry->mTimeStarted <= mPeerTimeoutSeconds) continue;
    DoServerMsg(BString::Format("The files of frame %d from %s did not come; the job is dropped.\n",
                                static_cast<int>(task->mFrame), entry->mRemoteHost.c_str()));
    // The queue that handed the frame over gets it back at once, not when
    // it finds out by itself.
    entry->ReturnRemotedResult(task, kQUFrameNotRendered);
    GiveBackLocalRenderSlot(task);
    RemoveEntry(entry, true);
    SaveState();
    return;  // the list changed; the next pulse looks again
  }
}

namespace {

// What a queue answers when asked whether it still has a frame: 1 yes, 0
// no, -1 no answer (no connection, or a queue that does not know the call);
// *silent says whether it took the call and answered nothing in time.
int PeerHoldsFrame(const std::string& key, const std::string& host, const std::string& source, int hostEntryId,
                   int frame, int ownEntryId, bool* silent) {
  XmlRpc::XmlRpcValue params, result;
  params.setSize(3);
  params[0] = hostEntryId;
  params[1] = frame;
  params[2] = ownEntryId;
  if (!QUCallPeer(key, host, kQUCommandPort, "RemotedEntryHeld", params, 5.0, &result, source, silent)) return -1;
  const int held = QUFirstInt(result, -1);
  return held == 0 || held == 1 ? held : -1;
}

// How long a frame a queue said it does not have is given before the
// queue is asked again: a frame it has just finished is gone from there
// before its completion is settled here.
constexpr unsigned kAskAgainMilliseconds = 2000;

}  // namespace

void QUServer::ProbePeers() {
  if (mTransferHandler == nullptr) return;
  std::vector<std::string> hosts;
  std::vector<FrameNotHeld> frames;  // the frames out, to ask about
  {
    BCriticalSectionLocker lock(mEntriesSection);
    for (QUEntry* entry = mFirstEntry; entry != nullptr; entry = entry->mNext)
      for (long i = 0; i < entry->mRemoteTasks.GetCount(); ++i) {
        QUFrameTask* task = entry->mRemoteTasks[i]->mTask;
        if (task == nullptr || task->mState != kQUTaskRunning) continue;
        const std::string host = task->mHost.c_str();
        if (std::find(hosts.begin(), hosts.end(), host) == hosts.end()) hosts.push_back(host);
        // Until its files have gone, a frame that does not reach the peer
        // comes back by the transfer's failure. One whose image or result
        // is on its way here is held: the peer drops its copy once it has
        // reported.
        if (!entry->mIsRemoted && task->mFilesSent && task->mHostEntryID > 0 && !ResultOnItsWay(task))
          frames.push_back({host, task->Id(), task->mHostEntryID});
      }
  }
  if (hosts.empty()) return;
  const std::string source = mBindAddress;
  const std::string key = FarmKeyBytes();
  mTransferHandler->StartThread([this, hosts, frames, source, key] {
    for (const std::string& host : hosts) {
      const int fd = QUConnectTcp(host, kQUCommandPort, source, 5.0);
      if (fd >= 0) close(fd);
      // A connection alone is no answer: the system takes connections for
      // a queue that is stopped (its machine hangs), which then answers no
      // call. One that is asked about its frames and answers none of them
      // in time answers nothing.
      bool answered = fd >= 0;
      for (const FrameNotHeld& f : frames) {
        if (!answered) break;
        if (f.host != host) continue;
        bool silent = false;
        auto ask = [&] {
          return PeerHoldsFrame(key, host, source, f.hostEntryId, f.task.mFrame, f.task.mEntryID, &silent);
        };
        const int held = ask();
        if (silent) answered = false;
        if (held != 0) continue;
        BThread::Sleep(kAskAgainMilliseconds);
        if (ask() == 0) NoteFrameNotHeld(host, f.task, f.hostEntryId);
        if (silent) answered = false;
      }
      NotePeerAnswer(host, answered, QUNow());
    }
  });
}

void QUServer::NoteFrameNotHeld(const std::string& host, const QUFrameTaskId& task, int hostEntryId) {
  std::lock_guard<std::mutex> lock(mPeerMutex);
  mFramesNotHeld.push_back({host, task, hostEntryId});
}

void QUServer::CheckFramesNotHeld() {
  std::vector<FrameNotHeld> lost;
  {
    std::lock_guard<std::mutex> lock(mPeerMutex);
    lost.swap(mFramesNotHeld);
  }
  if (lost.empty()) return;
  BCriticalSectionLocker lock(mEntriesSection);
  for (const FrameNotHeld& f : lost) {
    // Only the very hand-off that was asked about: the frame may have come
    // back, or gone out again, since.
    QUEntry* entry = GetEntryByID(f.task.mEntryID);
    if (entry == nullptr || entry->mIsRemoted) continue;
    QUFrameTask* task = entry->mFrameRange.Task(f.task.mFrame);
    if (task == nullptr || task->mState != kQUTaskRunning || task->mHost.Cmp(f.host.c_str()) != 0 ||
        task->mHostEntryID != f.hostEntryId || entry->LauncherTask() == task || ResultOnItsWay(task))
      continue;
    DoServerMsg(BString::Format("The queue at %s no longer has frame %d (it was restarted?); it waits again.\n",
                                f.host.c_str(), static_cast<int>(task->mFrame)));
    // The peer lost the frame: nothing rendered, so this is no failed try.
    entry->DoTaskCompleted(task, kQUFrameNotRendered);
  }
}

bool QUServer::HoldsRemotedFrame(int entryId, int frame, int requesterEntryId, const BString& host) {
  BCriticalSectionLocker lock(mEntriesSection);
  QUEntry* entry = GetEntryByID(entryId);
  return entry != nullptr && entry->mIsRemoted && entry->mRemoteHost.Cmp(host.c_str()) == 0 &&
         entry->mRemoteEntryID == requesterEntryId && entry->mFrameRange.Task(frame) != nullptr;
}

void QUServer::NotePeerAnswer(const std::string& host, bool answered, int64_t now) {
  std::lock_guard<std::mutex> lock(mPeerMutex);
  if (answered)
    mPeerFailingSince.erase(host);
  else if (mPeerFailingSince.count(host) == 0)
    mPeerFailingSince[host] = now;
}

void QUServer::CheckVanishedPeers(int64_t now) {
  std::vector<std::string> gone;
  {
    std::lock_guard<std::mutex> lock(mPeerMutex);
    for (auto it = mPeerFailingSince.begin(); it != mPeerFailingSince.end();) {
      if (now - it->second >= mPeerTimeoutSeconds) {
        gone.push_back(it->first);
        it = mPeerFailingSince.erase(it);
      } else {
        ++it;
      }
    }
  }
  if (gone.empty()) return;
  BCriticalSectionLocker lock(mEntriesSection);
  for (const std::string& host : gone) {
    bool again = true;
    while (again) {
      again = false;
      for (QUEntry* entry = mFirstEntry; entry != nullptr && !again; entry = entry->mNext) {
        for (long i = entry->mRemoteTasks.GetCount() - 1; i >= 0; --i) {
          QUFrameTask* task = entry->mRemoteTasks[i]->mTask;
          if (task == nullptr || task->mState != kQUTaskRunning || task->mHost.Cmp(host.c_str()) != 0) continue;
          if (entry->LauncherTask() == task) continue;
          // A frame whose image or result is on its way here is held, as
          // every other way back holds it: its image arriving for a frame
          // that waits again would be dropped, and a frame that rendered
          // would be rendered again. The image's own deadlines end a
          // transfer that stalls.
          if (ResultOnItsWay(task)) continue;
          DoServerMsg(BString::Format("The queue at %s has not answered for two minutes; frame %d waits again.\n",
                                      host.c_str(), static_cast<int>(task->mFrame)));
          // The peer went, not the frame: this is no failed attempt.
          entry->DoTaskCompleted(task, kQUFrameNotRendered);  // may change the list
          again = true;
          break;
        }
      }
    }
  }
}

void QUServer::CheckHandedFrames(int64_t now) {
  BCriticalSectionLocker lock(mEntriesSection);
  bool again = true;
  while (again) {
    again = false;
    for (QUEntry* entry = mFirstEntry; entry != nullptr && !again; entry = entry->mNext) {
      if (entry->mIsRemoted) continue;
      for (long i = entry->mRemoteTasks.GetCount() - 1; i >= 0; --i) {
        QUFrameTask* task = entry->mRemoteTasks[i]->mTask;
        if (task == nullptr || task->mState != kQUTaskRunning || task->mFilesSent) continue;
        if (entry->LauncherTask() == task) continue;  // still being prepared here
        // They are being sent: over a slow network that may take longer than
        // the peer time. The transfer's own deadlines end one that stalls,
        // and its failure puts the frame back.
        if (task->mFilesTravelling) continue;
        if (now - task->mHandedAt <= mPeerTimeoutSeconds) continue;
        DoServerMsg(BString::Format("The files of frame %d were not sent to %s within %lld s; it waits again.\n",
                                    static_cast<int>(task->mFrame), task->mHost.c_str(),
                                    static_cast<long long>(mPeerTimeoutSeconds)));
        entry->DoTaskCompleted(task, kQUFrameNotRendered);  // may change the list
        again = true;
        break;
      }
    }
  }
}

bool QUServer::ReserveIncomingTransfer(QUFrameTask* task, const BString& host) {
  if (task == nullptr || task->mEntry == nullptr || mTransferHandler == nullptr) return false;
  BCriticalSectionLocker lock(mTransferSection);
  mTransferHandler->ReserveTransfer(host, task->mEntryID, task->mFrame);
  return true;
}

void QUServer::JobFilesArriving(const QUFrameTaskId& id) {
  BCriticalSectionLocker lock(mEntriesSection);
  QUFrameTask* task = FrameTaskById(id);
  if (task != nullptr && task->mState == kQUTaskRunning) task->mFilesTravelling = true;
}

void QUServer::JobFilesReceived(const QUFrameTaskId& id, int result, const QUReceivedJobFiles& files) {
  BCriticalSectionLocker lock(mEntriesSection);
  QUFrameTask* task = FrameTaskById(id);
  if (task != nullptr) task->mFilesTravelling = false;
  // Files of a frame that will not render here are nobody's: left in the
  // folder, a later frame whose files have the same names and sizes (the
  // same scene name, another job) would be rendered from them.
  const bool renders = task != nullptr && task->mState == kQUTaskRunning && result == kQUTransferOk;
  if (!renders)
    for (const BPath& file : files.frameFiles) BPath(file).DeleteThisFile(true);
  if (task == nullptr || task->mState != kQUTaskRunning) return;
  if (result != kQUTransferOk) {
    QUEntry* entry = task->mEntry;
    const char* from = entry != nullptr ? entry->mRemoteHost.c_str() : "?";
    // The conversation went to its end but a file of the frame could not be
    // kept here (no room for it, a name this queue refuses, a failed
    // write): that happens again on every hand-out, so it is a failed try
    // of the frame there, as a render that fails here would be. Told that
    // nothing rendered, the other queue would hand the frame back here
    // again and again, for ever.
    const bool notKept = result == kQUTransferCannotCreate;
    if (notKept)
      DoServerMsg(BString::Format("A file of frame %d from %s could not be kept here; the frame failed.\n",
                                  static_cast<int>(task->mFrame), from));
    else
      DoServerMsg(BString::Format("Could not receive the files of frame %d from %s (network transfer failed, "
                                  "result %d); it goes back there unrendered.\n",
                                  static_cast<int>(task->mFrame), from, result));
    task->SetFailed();
    // A transfer that broke off failed, not the frame: the queue it came
    // from is told that nothing rendered, which costs the frame no try there.
    QUFrameTaskCommandEvent* event = new QUFrameTaskCommandEvent(kQUEventTaskCompleted, id);
    event->SetInt(notKept ? -1 : kQUFrameNotRendered);
    QueueEvent(event);
    return;
  }
  BArray<BPath> renderFiles(8, 4);
  for (const BPath& p : files.renderFiles) renderFiles.Append(p);
  task->SetFiles(files.assetList, renderFiles);
}

// ---- frames handed to other queues --------------------------------------------------------

bool QUServer::ReserveFileTransferThread(QUFrameTask* task, QUTransferRole role) {
  if (task == nullptr || task->mEntry == nullptr) return false;
  if (role != kTransferSend) return ReserveIncomingTransfer(task, task->mHost);
  if (mTransferHandler == nullptr) return false;
  // The frame's files keep their names until the send has ended, also when
  // its job is removed meanwhile: a same-named frame of another job
  // prepared before that would have its files sent, or removed, by it.
  HoldFrameNames(task);
  BCriticalSectionLocker lock(mTransferSection);
  const QUFrameTaskId id = task->Id();
  const std::string host = task->mHost.c_str();
  const int remoteId = task->mHostEntryID;
  const int frame = task->mFrame;
  const BPath assetList = task->mAssetListFile;
  const std::string key = FarmKeyBytes();
  const std::string source = mBindAddress;
  // Held here, on the thread that clears the texture cache, before anything
  // could clear it meanwhile.
  const std::vector<std::string> sending = HoldNamesToSend(assetList);
  // The reservation and the transfer run on their own thread: the window
  // thread never waits for another queue.
  mTransferHandler->StartThread([this, id, host, remoteId, frame, assetList, key, source, sending] {
    if (smBeforeSendingFrameFiles != nullptr) smBeforeSendingFrameFiles(id);
    XmlRpc::XmlRpcValue params;
    params.setSize(2);
    params[0] = remoteId;
    params[1] = frame;
    XmlRpc::XmlRpcValue result;
    QUCallPeer(key, host, kQUCommandPort, "ReserveTransferThread", params, 15.0, &result, source);
    if (QUFirstInt(result, 0) < 1)
      DoServerMsg(BString("Remote Queue at ") + host.c_str() + " did not accept file transfer.\nTrying anyway.\n");
    LogText(146, "Starting file transfer to %s\n", host.c_str());
    int code = -1;
    const int fd = QUConnectTcp(host, kQUFileTransferPort, source, 10.0);
    // Whether this very hand-out still waits for its files (the frame may
    // have been taken back, or gone out again, meanwhile).
    auto travelling = [this, id, &host](bool on) {
      BCriticalSectionLocker entries(mEntriesSection);
      QUFrameTask* task = FrameTaskById(id);
      if (task != nullptr && task->mState == kQUTaskRunning && task->mHost.Cmp(host.c_str()) == 0)
        task->mFilesTravelling = on;
    };
    if (fd >= 0) {
      travelling(true);
      mTransferHandler->Track(fd, true);
      QUSocketStream stream(fd, 60.0);
      QUTransferSettings settings;
      settings.folder = QUServerTempPath(true, nullptr);
      settings.key = key;
      settings.log = [this](const BString& text) { DoServerMsg(text); };
      code = QUSendJobFiles(stream, assetList, settings);
      mTransferHandler->Track(fd, false);
    }
    ReleaseSentNames(sending);
    BPath(assetList).DeleteThisFile(true);
    ReleaseFrameNames(id);
    if (code == 0) {
      LogText(147, "Done with file transfer to %s\n", host.c_str());
      BCriticalSectionLocker sent(mEntriesSection);
      QUFrameTask* task = FrameTaskById(id);
      // Sent, and no longer on their way, at once: a pulse between the two
      // would take the frame back from the queue that has its files.
      if (task != nullptr && task->mState == kQUTaskRunning && task->mHost.Cmp(host.c_str()) == 0) {
        task->mFilesSent = true;
        task->mFilesTravelling = false;
      }
    } else {
      travelling(false);
      // The frame waits again: it goes to the next queue that offers itself.
      // Nothing rendered, so the failed transfer is no failed try.
      DoServerMsg(BString::Format("File transfer to %s failed; frame %d waits again.\n", host.c_str(), frame));
      QUFrameTaskCommandEvent* event = new QUFrameTaskCommandEvent(kQUEventTaskCompleted, id);
      event->SetInt(kQUFrameNotRendered);
      event->mOutWithHost = host.c_str();
      QueueEvent(event);
    }
  });
  return true;
}

QUFrameTask* QUServer::TaskOutWith(QUEntry* entry, int frame, const BString& host) {
  if (entry == nullptr || entry->mIsRemoted) return nullptr;
  QUFrameTask* task = entry->mFrameRange.Task(frame);
  if (task == nullptr || task->mState != kQUTaskRunning || task->mHost.Cmp(host.c_str()) != 0) return nullptr;
  for (long i = 0; i < entry->mRemoteTasks.GetCount(); ++i)
    if (entry->mRemoteTasks[i]->mTask == task) return task;
  return nullptr;
}

bool QUServer::FinalImageExpected(int entryId, int frame, const BString& host) {
  BCriticalSectionLocker lock(mEntriesSection);
  return TaskOutWith(GetEntryByID(entryId), frame, host) != nullptr;
}

bool QUServer::FinalImageArriving(int entryId, int frame, const BString& host) {
  BCriticalSectionLocker lock(mEntriesSection);
  QUFrameTask* task = TaskOutWith(GetEntryByID(entryId), frame, host);
  if (task == nullptr) return false;
  ++task->mFinalImagesArriving;
  return true;
}

void QUServer::FinalImageEnded(const QUFrameTaskId& id, bool written) {
  QUEntry* entry = GetEntryByID(id.mEntryID);
  QUFrameTask* task = entry != nullptr ? entry->mFrameRange.Task(id.mFrame) : nullptr;
  if (task == nullptr) return;
  if (task->mFinalImagesArriving > 0) --task->mFinalImagesArriving;
  task->mOutputFailed = !written;
  if (written) task->mImageWritten = true;
  if (task->mFinalImagesArriving > 0 || !task->mResultWaiting) return;
  task->mResultWaiting = false;
  const BString host = task->mWaitingHost;
  // The frame may have been reclaimed while its image was written.
  if (TaskOutWith(entry, id.mFrame, host) != task) {
    task->mOutputFailed = false;
    return;
  }
  FinishRemotedFrame(entry, task, task->mWaitingCode, host);
}

void (*QUServer::smBeforeFinalImageConversion)(const QUFrameTaskId&) = nullptr;
void (*QUServer::smBeforeSendingFrameFiles)(const QUFrameTaskId&) = nullptr;

void QUServer::FinalImageReceived(const QUFrameTaskId& id, const BPath& received) {
  BPath output;
  int compression = -1;
  {
    BCriticalSectionLocker lock(mEntriesSection);
    QUEntry* entry = GetEntryByID(id.mEntryID);
    if (entry == nullptr) {
      BPath(received).DeleteThisFile(true);
      return;
    }
    output = QUFrameOutputPath(entry->mOutputFile, id.mFrame);
    compression = entry->mOutputCompression;
  }
  if (smBeforeFinalImageConversion != nullptr) smBeforeFinalImageConversion(id);
  // A frame's image is an OpenEXR file: anything else that came (a helper's
  // damaged or empty file) would pass into an OpenEXR output as it is, and
  // the frame would be done with no picture.
  if (!EFIExrFitsFile(received.GetFullPath(), false)) {
    DoServerMsg(BString::Format("The image received for frame %d is no whole OpenEXR image; it is not taken.\n",
                                static_cast<int>(id.mFrame)));
    BPath(received).DeleteThisFile(true);
    BCriticalSectionLocker lock(mEntriesSection);
    FinalImageEnded(id, false);
    return;
  }
  const bool converted = ConvertFile(received, output, compression) == 0;
  if (converted) {
    BPath(received).DeleteThisFile(true);
  } else {
    // As for a frame rendered here: the frame fails, the render is kept.
    std::string notKept;
    const BPath kept = QUKeepRender(received, output, &notKept);
    DoServerMsg(QUOutputNotWrittenText(output, static_cast<int>(id.mFrame), kept, notKept));
  }
  BCriticalSectionLocker lock(mEntriesSection);
  FinalImageEnded(id, converted);
}

void QUServer::FinalImageLost(const QUFrameTaskId& id) {
  BCriticalSectionLocker lock(mEntriesSection);
  // Nothing was written: a success reported for it is no success.
  FinalImageEnded(id, false);
}

void QUServer::FinalImageNotKept(const QUFrameTaskId& id) {
  BCriticalSectionLocker lock(mEntriesSection);
  if (QUFrameTask* task = FrameTaskById(id)) task->mImageNotKept = true;
  FinalImageEnded(id, false);
}

void QUServer::RemotedFrameComplete(int entryId, int frame, int code, const BString& host) {
  BCriticalSectionLocker lock(mEntriesSection);
  QUEntry* entry = GetEntryByID(entryId);
  if (entry == nullptr) {
    LogText(154, "RemotedEntryCompleteMethod called but Entry not found, entry:  %d\n", entryId);
    return;
  }
  QUFrameTask* task = TaskOutWith(entry, frame, host);
  // A result for a frame that is no longer out with that queue is late.
  if (task == nullptr) {
    LogText(155, "RemotedEntryCompleteMethod called but Frame not found, frame:  %d\n", frame);
    return;
  }
  // The image that queue sent is still being written here: whether the
  // frame is done is known only once it is.
  if (task->mFinalImagesArriving > 0) {
    task->mResultWaiting = true;
    task->mWaitingCode = code;
    task->mWaitingHost = host;
    return;
  }
  FinishRemotedFrame(entry, task, code, host);
}

void QUServer::FinishRemotedFrame(QUEntry* entry, QUFrameTask* task, int code, const BString& host) {
  const int frame = static_cast<int>(task->mFrame);
  // A frame whose image came back but could not be written is not done.
  if (code == 0 && task->mOutputFailed) code = -1;
  // Nor is one reported rendered whose image never came: it would be done
  // with no output at all.
  if (code == 0 && !task->mImageWritten) {
    DoServerMsg(BString::Format("The queue at %s reported frame %d rendered, but its image did not come; the frame "
                                "is not done.\n",
                                host.c_str(), frame));
    code = -1;
  }
  // The other queue could not send its image because this queue could not
  // keep it: that is no network fault but this queue's own, as for an
  // image rendered here that cannot be written, so it is a failed try
  // (else the frame would be rendered elsewhere again and again while
  // this queue has no room for its image).
  if (code == kQUFrameNotRendered && task->mImageNotKept) {
    DoServerMsg(BString::Format("The image of frame %d from %s could not be kept here; the frame failed.\n", frame,
                                host.c_str()));
    code = -1;
  }
  task->mOutputFailed = false;
  task->mImageWritten = false;
  task->mImageNotKept = false;
  if (code == kQUFrameNotRendered)
    DoServerMsg(BString::Format("The queue at %s did not render frame %d; it waits again.\n", host.c_str(), frame));
  else if (code != 0)
    LogText(157, "Remoted frame failed: frame %d\n", frame);
  else
    LogText(156, "Remoted frame completed successfully: frame %d\n", frame);
  entry->DoTaskCompleted(task, code);  // may destroy the entry
  SaveState();
}

int QUServer::SendFinalImage(const BPath& image, const BString& host, int frame, int remoteEntryId) {
  LogText(131, "Starting final image transfer to %s\n", host.c_str());
  int result = -1;
  const int fd = QUConnectTcp(host.c_str(), kQUFileTransferPort, mBindAddress, 10.0);
  if (fd < 0) {
    LogText(133, "could not connect\n");
  } else {
    QUSocketStream stream(fd, 60.0);
    QUTransferSettings settings;
    settings.folder = QUServerTempPath(true, nullptr);
    settings.key = FarmKeyBytes();
    settings.log = [this](const BString& text) { DoServerMsg(text); };
    result = QUSendFinalImage(stream, image, remoteEntryId, frame, settings);
  }
  BPath(image).DeleteThisFile(true);
  if (result == 0)
    LogText(132, "Done with final image transfer to %s\n", host.c_str());
  else
    DoServerMsg(BString::Format("Final image transfer of frame %d to %s failed\n", frame, host.c_str()));
  return result;
}

// ---- the queue's description --------------------------------------------------------------

BString QUQueueInfoText(QUServer* server) {
  BString info("<queueInfo>");
  if (server == nullptr) return info + "</queueInfo>";
  BCriticalSectionLocker lock(server->EntriesSection());
  for (QUEntry* e = server->FirstEntry(); e != nullptr; e = e->mNext) {
    info += "<queueEntry>";
    info += BString::Format("<entryID>%d</entryID>", static_cast<int>(e->mID));
    if (e->mCommand != nullptr) {
      info += "<cmdString>";
      Escape(&info, e->mCommand->GetCmdStr().c_str());
      info += "</cmdString>";
    }
    info += "<status>";
    Escape(&info, e->GetStatusAsBString().c_str());
    info += "</status>";
    const QUFrameRange& r = e->mFrameRange;
    const int next = r.NextNeededFrame();
    int current;
    if (next == r.mStartFrame)
      current = 0;
    else if (next - r.mIncrement > 0)
      current = next - r.mIncrement;
    else
      current = r.mEndFrame;
    info += BString::Format("<startFrame>%d</startFrame>", static_cast<int>(r.mStartFrame));
    info += BString::Format("<currentFrame>%d</currentFrame>", current);
    info += BString::Format("<endFrame>%d</endFrame>", static_cast<int>(r.mEndFrame));
    info += BString::Format("<inc>%d</inc>", static_cast<int>(r.mIncrement));
    info += BString::Format("<priority>%d</priority>", static_cast<int>(e->mPriority));
    info += "</queueEntry>";
  }
  info += server->LocalLaunching() ? "<launchLocal>1</launchLocal>" : "<launchLocal>0</launchLocal>";
  info += server->RemoteLaunching() ? "<launchRemote>1</launchRemote>" : "<launchRemote>0</launchRemote>";
  info += "</queueInfo>";
  return info;
}

BString QUUnescapeInfoText(const BString& text) {
  BString out;
  const char* p = text.c_str();
  while (*p != '\0') {
    if (strncmp(p, "&amp;", 5) == 0) {
      out += "&";
      p += 5;
    } else if (strncmp(p, "&lt;", 4) == 0) {
      out += "<";
      p += 4;
    } else if (strncmp(p, "&gt;", 4) == 0) {
      out += ">";
      p += 4;
    } else {
      out.ConcatSelf(1, p);
      ++p;
    }
  }
  return out;
}
