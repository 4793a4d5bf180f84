#pragma once

// The render queue's server: the job list, the one-second pulse that hands
// frames out (here, or to another queue on the network), the queue's state
// files and its temporary folders. It lives on the main thread as an event
// handler; worker threads take its locks and post events to it.

#include <sys/stat.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <wx/event.h>
#include <wx/timer.h>

#include "BCriticalSection.h"
#include "BPath.h"
#include "BString.h"
#include "QUEntry.h"

class BNetworkInterface;
#include "BNetworkMessage.h"
class QUServerLauncherThread;
class QUServerCommands;
class QUFileTransferHandler;
struct QUReceivedJobFiles;
class IXML_TreeNode;

// Events are thread events: they may be posted from any thread, and their
// texts are copied for the thread that handles them.
wxDECLARE_EVENT(wxEVT_QUEUE_SERVER_EVENT, wxThreadEvent);
// Events to the main window: a log line, and the status line of a pulse.
wxDECLARE_EVENT(wxEVT_QU_LOG_EVENT, wxThreadEvent);
wxDECLARE_EVENT(wxEVT_QU_PULSE_EVENT, wxThreadEvent);
// Event to the main window: end the program.
wxDECLARE_EVENT(wxEVT_QU_QUIT_EVENT, wxThreadEvent);
// Id of the main window's events.
constexpr int kQUMainWindowId = 111;

// Ids of the server's own events of wxEVT_QUEUE_SERVER_EVENT.
// 7: calls have come in on the command port (QUServerCommands::Work).
// 8: a job whose state could not be saved is taken off the list again (its
// id in the event's int). New jobs from the command port are added where
// their call runs, and answered once saved (QUServerCommands).
// 9: the other queue answered for the frame on offer (the offer's serial
// number in the event's int).
enum {
  kQUEventPulse = 1,
  kQUEventAvailable = 6,
  kQUEventCommands = 7,
  kQUEventDropUnsaved = 8,
  kQUEventOfferAnswered = 9
};

// Ports of the queue protocol.
constexpr int kQUDiscoveryPort = 11523;
constexpr int kQUParseNodePort = 11525;
constexpr int kQURenderNodePort = 4415;
constexpr int kQUFileTransferPort = 11527;
// Seconds a frame taken from another queue waits for its files.
constexpr int64_t kQULateFilesSeconds = 120;
// Discovery query: message type and text.
constexpr uint32_t kQUDiscoveryMessageType = 678;

// Folders and files of the queue (the folders are made private to the user).
// Without the user's data folder (not set as an absolute folder, or not to be
// made) the queue has no folder for its state: the base and every file in it
// are the empty path, never one relative to the working folder.
BPath QueueStateAndPrefsBasePath();
// A file or folder of that name in the state folder; empty without one.
BPath QueueStateFilePath(const char* name);
BPath QueueStatePath();
BPath QueuePrefsPath();
// " in " and the path of a file the queue could not save, for its messages;
// nothing without a state folder, whose files have the empty path.
inline std::string QUSavedInText(const char* path) {
  return path != nullptr && *path != '\0' ? std::string(" in ") + path : std::string();
}
BPath QUServerTempPath(bool create, bool* exists);
// Where the converted textures of the jobs rendered here live: the folder
// "DravoTextureCache" of the queue temporary folder (not created). The
// parse node puts them there (it is given the queue temporary folder as its
// output folder), a job's descriptions name them there, a peer's are
// received there, and the render node reads them there (it is given the
// queue temporary folder as its temporary folder).
BPath QUTextureCachePath(const BPath& queueTemp);
// Whether a job file of that name (as received from a peer) is one of the
// job's textures rather than a description, objects file, asset list or
// shadow map.
bool QUIsJobTextureFile(const std::string& name);
// Whether a file of that name in the queue temporary folder is one the
// queue makes itself (its job file, a frame's rendered image, received files
// and images, the texture cache folder): nothing a description names may
// take such a name there.
bool QUIsQueueOwnFileName(const std::string& name);
// The job file in the queue temporary folder.
BPath QueueJobPath();
// The job file's name: no file a peer sends may take it (the next start
// would queue what it holds).
extern const char kQUJobFileName[];
// Moves a file into the state folder as stem.xml, or stem-2.xml, stem-3.xml
// ... when that name is taken: a copy kept earlier is never replaced. The
// path it is kept at; empty when it could not be kept (the file is then
// where it was).
BPath QUKeepFileAside(const BPath& file, const char* stem);

// The wall-clock second the queue keeps its times in (entries, peers,
// transfers).
int64_t QUNow();

class QUServer : public wxEvtHandler {
 public:
  enum QUTransferRole { kTransferSend = 1, kTransferReceive = 2 };

  QUServer();
  ~QUServer() override;
  QUServer(const QUServer&) = delete;
  QUServer& operator=(const QUServer&) = delete;

  // --- hooks ------------------------------------------------------------------
  virtual bool DoServerPulse();
  virtual void DoHello() {}
  virtual bool DoServerMsg(const BString& text);
  virtual bool CanAddNewEntry(QUEntry* entry, bool restoring);
  // Broadcasts one discovery query; returns 0.
  virtual int DiscoverRemoteQueueAvailability();

  // --- start and stop -----------------------------------------------------------
  int InitServer();
  void Shutdown();
  void OnTimer(wxTimerEvent& event);
  void OnServerEvent(wxThreadEvent& event);
  static BString TDRenderPath();
  static BString ParserPath();
  // Replaces both program paths under their lock (null clears them).
  static void SetProgramPaths(BPath* renderNode, BPath* parser);

  // --- job list -------------------------------------------------------------------
  int AddNewEntry(QUEntry* entry, bool restoring);
  QUEntry* GetEntryByID(int id);
  QUFrameTask* FrameTaskById(const QUFrameTaskId& id);
  void RemoveEntry(int id, bool destroy);
  void RemoveEntry(QUEntry* entry, bool destroy);
  void EntryFinished(QUEntry* entry);
  bool SuspendResumeEntry(const int& id, bool resume, bool log);
  bool SetEntryPriority(const int& id, int order);
  void SortEntriesByPriority(bool* changed);
  static bool SortEntryIsGreaterThan(QUEntry* a, QUEntry* b);
  void SwapEntries(QUEntry* a, QUEntry* b);
  void CleanupEntriesOrder();
  void SetCurrentRunningFrameTask(QUFrameTask* task);
  // Forgets the frame rendering here when it is that one (its render ended).
  void ClearCurrentRunningFrameTask(const QUFrameTaskId& id);
  QUFrameTask* GetCurrentRunningFrameTask();
  QUEntry* FirstEntry() const { return mFirstEntry; }
  QUEntry* LastEntry() const { return mLastEntry; }
  // The entry added last, while it is on the list (ids are given in order;
  // the list itself is reordered by priority).
  QUEntry* LastAddedEntry() { return GetEntryByID(mNextEntryID - 1); }

  // --- processes and launcher ---------------------------------------------------------
  void SetNumRenderThreads(unsigned n);
  unsigned NumRenderThreads() const { return mRenderThreads; }
  void SetNumAvailableLocalProcs(unsigned long n);
  uint64_t NumAvailableLocalProcs() const { return mLocalProcessAvailable; }
  // The one local render slot: taken by a frame that starts rendering here
  // (false when another frame holds it) and given back only by that frame,
  // so two local renders never overlap and a slot is never returned twice.
  bool TakeLocalRenderSlot(const QUFrameTask* task);
  void GiveBackLocalRenderSlot(const QUFrameTask* task);
  void GiveBackLocalRenderSlot(const QUFrameTaskId& id);
  // A frame's files in the temporary folder are named after its scene
  // file (without its extension) and its number. The id of another job
  // whose frame of that number and scene name has its files there now
  // (rendering or about to render here, being prepared, or on its way to
  // another queue), so that entry's frame must not be prepared or received
  // yet; -1 when there is none.
  int SameNamedFrameInUse(const QUEntry* entry, int frame);
  // Whether the parse run prepares a frame of this queue's own jobs for
  // another queue now (its files are not yet held for sending, also when
  // the parse run has reported them ready); which frame, and for which queue.
  bool HandOffBeingPrepared(QUFrameTaskId* preparing, BString* host);
  // Which job the launcher serves. A job is given it only under the entries
  // lock. The launcher lock these take comes last: the entries lock, then a
  // job's launcher-task lock, then the launcher lock, never the other way
  // round, so neither of the first two is ever taken while it is held.
  bool ReserveLauncher(QUEntry* entry);
  void ReleaseLauncher(QUEntry* entry);
  bool LauncherAvailableForTask();
  bool LauncherAvailableForEntry(QUEntry* entry);
  QUEntry* LauncherEntry();

  void EnterEntriesCriticalSection() { mEntriesSection.Enter(); }
  void LeaveEntriesCriticalSection() { mEntriesSection.Leave(); }
  void EnterLauncherCriticalSection() { mLauncherSection.Enter(); }
  void LeaveLauncherCriticalSection() { mLauncherSection.Leave(); }
  void EnterHandOffCriticalSection() { mHandOffSection.Enter(); }
  void LeaveHandOffCriticalSection() { mHandOffSection.Leave(); }
  void EnterTransferCriticalSection() { mTransferSection.Enter(); }
  void LeaveTransferCriticalSection() { mTransferSection.Leave(); }
  void EnterFinalImageTransferCriticalSection() { mFinalImageSection.Enter(); }
  void LeaveFinalImageTransferCriticalSection() { mFinalImageSection.Leave(); }

  // One pulse: at most one local frame start or one discovery query.
  void DoPulse();

  // --- hand-off to another queue --------------------------------------------------------
  QUEntry* HandOffEntry() const { return mHandOffEntry; }
  void ClearHandOffEntry(QUEntry* entry);
  // Offers the hand-off job's next frame to the queue at address. The call
  // runs on a thread of its own: the queue goes on answering however long
  // the other queue takes, and the answer is taken on this thread
  // (OfferAnswered).
  int RunNextFrameRemote(const BString& address);
  void SubmittingRenderDone(int result);
  // Whether a frame is on offer, its answer not yet taken.
  bool OfferInFlight() const { return mOfferInFlight; }
  bool ReserveFileTransferThread(QUFrameTask* task, QUTransferRole role);
  // The receiving side of a reservation: the next job-file connection from
  // host belongs to the task.
  bool ReserveIncomingTransfer(QUFrameTask* task, const BString& host);
  // Answers one discovery datagram; source is the address it came from
  // (host order), to which the answer goes.
  void OnDiscoveryEvent(const BNetworkMessage& message, uint32_t source);
  // Whether a datagram from source is a query this queue answers, and the
  // dotted address the answer goes to.
  bool DiscoveryAnswerAddress(const BNetworkMessage& message, uint32_t source, BString* address);
  void OnDiscoveryEvent(const BNetworkMessage& message) { OnDiscoveryEvent(message, message.senderAddress); }
  // Another queue offers to take a frame: whether its offer is taken.
  bool OnAvailable(const BString& address);
  bool QueueSpaceAvailable();
  bool HandOffInProgress() const { return mHandOffInProgress; }
  int32_t AvailabilityWanted() const { return mAvailabilityWanted; }

  // A frame handed over by the queue at host: makes the one-frame job,
  // takes the local render slot for it; the new job's id, or -1 when no
  // local process is free.
  int AcceptRemoteFrame(const std::string& command, const std::string& document, int frame, int requesterId,
                        int width, int height, int pathStyle, const std::string& host);
  // The queue at host reports the result of a frame handed to it.
  void RemotedFrameComplete(int entryId, int frame, int code, const BString& host);
  // Drops a frame taken from another queue whose files are late (the other
  // queue went away), giving its render slot back.
  void DropLateRemoteJobs();
  // Frames out with a queue whose command port has not answered for two
  // minutes wait again. ProbePeers tests the command ports of the queues
  // that have frames out (on a transfer thread); CheckVanishedPeers acts on
  // what the probes found.
  //
  // A queue that answers is also asked ("RemotedEntryHeld") whether it still
  // has each frame: one that was restarted at once (killed, say) answers
  // its port but knows nothing of the frame, which would otherwise be
  // waited for for ever. A frame it says twice, seconds apart, that it does
  // not have is noted (NoteFrameNotHeld), and CheckFramesNotHeld lets it
  // wait again, as a frame that was not rendered (no failed try).
  void ProbePeers();
  void NotePeerAnswer(const std::string& host, bool answered, int64_t now);
  void CheckVanishedPeers(int64_t now);
  void NoteFrameNotHeld(const std::string& host, const QUFrameTaskId& task, int hostEntryId);
  void CheckFramesNotHeld();
  // Whether this queue has the frame of the job entryId here that the queue
  // at host handed it as the frame of its own job requesterEntryId (the
  // entries lock is taken).
  bool HoldsRemotedFrame(int entryId, int frame, int requesterEntryId, const BString& host);
  // Frames handed to another queue whose files did not go within the peer
  // time wait again (that queue drops them by then).
  void CheckHandedFrames(int64_t now);
  // A job-file conversation for the frame began (transfer thread): while it
  // runs, the frame is not dropped for files that did not come; the
  // conversation's own deadlines end one that stalls.
  void JobFilesArriving(const QUFrameTaskId& task);
  // A job-file conversation ended (transfer thread).
  void JobFilesReceived(const QUFrameTaskId& task, int result, const QUReceivedJobFiles& files);
  // Whether a final image of that frame may come from host (transfer thread).
  bool FinalImageExpected(int entryId, int frame, const BString& host);
  // As FinalImageExpected, and when it may, notes the image as arriving: a
  // result host reports before the image is written waits for it. Every
  // true answer is followed by FinalImageReceived or FinalImageLost.
  bool FinalImageArriving(int entryId, int frame, const BString& host);
  // A final image arrived: converted into the job's output (transfer thread).
  void FinalImageReceived(const QUFrameTaskId& task, const BPath& received);
  // Called before a received final image is converted (null: nothing), so
  // that tests can hold a conversion as long as a huge frame's takes.
  static void (*smBeforeFinalImageConversion)(const QUFrameTaskId& task);
  // Called as a send of a frame's files to another queue begins, on its
  // thread (null: nothing), so that tests can hold a send as long as a slow
  // network's takes.
  static void (*smBeforeSendingFrameFiles)(const QUFrameTaskId& task);
  // A final image that was arriving did not come whole (transfer thread).
  void FinalImageLost(const QUFrameTaskId& task);
  // As FinalImageLost, for an image this queue could not keep (no room for
  // it, no file could be made or written) (transfer thread).
  void FinalImageNotKept(const QUFrameTaskId& task);

  // Sends a frame's final image back to the queue that handed the frame
  // over (port 11527) and waits for the end; the transfer's result.
  virtual int SendFinalImage(const BPath& image, const BString& host, int frame, int remoteEntryId);

  // --- network ------------------------------------------------------------------------
  // The farm key as raw bytes (empty: none). Any thread.
  std::string FarmKeyBytes() const;
  void SetFarmKeyBytes(const std::string& raw);
  // The local address that the command server and the transfer listener bind
  // and that outgoing transfers leave from ("" any). Before InitServer.
  void SetNetworkBindAddress(const std::string& address) { mBindAddress = address; }
  // The ports this queue listens on (0: any free one; tests). Before InitServer.
  void SetListenPorts(int command, int transfer) {
    mCommandListenPort = command;
    mTransferListenPort = transfer;
  }
  const std::string& NetworkBindAddress() const { return mBindAddress; }
  // Where this queue's render nodes listen: its bind address, or this
  // machine's loopback when it binds none.
  std::string NodeHost() const { return mBindAddress.empty() ? std::string("localhost") : mBindAddress; }
  // Tests: queues on loopback addresses cannot broadcast, so discovery
  // queries go to these addresses one by one, from a socket on the bind
  // address. Empty (the default): the queue broadcasts. Before InitServer.
  void SetDiscoveryPeers(const std::vector<std::string>& peers) { mDiscoveryPeers = peers; }
  // Tests: how long a peer may stay silent (its command port, or the files
  // of a frame it handed over) before its frames are taken back, and every
  // how many pulses the peers' command ports are tested. Defaults: two
  // minutes, 15 pulses.
  void SetPeerTimeouts(int64_t seconds, int probePulses) {
    mPeerTimeoutSeconds = seconds;
    mProbePulses = probePulses < 1 ? 1 : probePulses;
  }
  void SetQueueName(const BString& name) { mQueueName = name; }
  QUServerCommands* CommandServer() const { return mCommandServer; }
  QUFileTransferHandler* TransferHandler() const { return mTransferHandler; }
  BCriticalSection& EntriesSection() { return mEntriesSection; }

  // --- state and job files ------------------------------------------------------------
  // Writes the state file now, on the calling thread: 1 saved, 0 not saved,
  // -1 no state file. A save never puts an older state in the place of a
  // newer one that another thread wrote meanwhile. When not saved, *why
  // (when given) says why: the system's reason, or why this run does not
  // write the file.
  int SaveState(std::string* why = nullptr);
  // Asks the state saver for a save that holds everything done so far and
  // returns at once; done(saved, why) runs on the saver's thread once that
  // save is on disk (or failed, why saying why). Saves are grouped: one save
  // covers every request that came while the one before it was written.
  // Without a running saver the save is made here and done runs before the
  // return.
  void RequestStateSave(std::function<void(bool saved, const std::string& why)> done);
  // Removes the leftovers of saves cut off by a kill (".QueueState.xml.*"
  // and ".QueuePrefs.xml.*" beside the state file); how many were removed.
  int RemoveUnfinishedStateSaves();
  // 0, or -1 when the file exists but cannot be read whole; then it is kept
  // aside (or, when that fails, never replaced in this run) and the jobs that
  // can still be read of it are restored.
  int ReadState();
  // The jobs of one read "DravoQueueServer" element; how many were added.
  int ReadStateEntries(IXML_TreeNode* top);
  int ReadJob();
  void ClearTemp();
  void ClearTextureCache(QUEntry* entry);
  void ClearOldTextures(BPath* assetList);
  int32_t TextureCacheOwnerId() const { return mTextureCacheOwnerId; }
  const BString& TextureCacheOwnerHost() const { return mTextureCacheOwnerHost; }

  // --- settings ---------------------------------------------------------------------
  const BString& QueueName() const { return mQueueName; }
  bool IsRunning() const { return mRunning; }
  bool RenderNodeFolderPresent() const { return mRenderNodeFolderPresent; }
  bool QueueSuspended() const { return mQueueSuspended; }
  // The queue-wide suspension; a running queue keeps it in its state file.
  void SetQueueSuspended(bool on);
  void SetLocalLaunching(bool on) { mLocalLaunching = on; }
  void SetRemoteLaunching(bool on) { mRemoteLaunching = on; }
  void SetAcceptRemote(bool on) { mAcceptRemote = on; }
  bool LocalLaunching() const { return mLocalLaunching; }
  bool RemoteLaunching() const { return mRemoteLaunching; }
  bool AcceptRemote() const { return mAcceptRemote; }
  bool BringToFrontRequested() const { return mBringToFront; }
  void SetBringToFrontRequested(bool on) { mBringToFront = on; }

 protected:
  // Logs localised text of group 1 (printf-style).
  void LogText(int id, const char* english, ...) __attribute__((format(printf, 3, 4)));

 private:
  // The answer for the offer of that serial number has come: its call's
  // thread is joined and the answer taken.
  void OfferAnswered(int serial);
  // Ends the offer in flight with the other queue's answer (its entry id
  // for the frame, or -1).
  void FinishOffer(int remoteId);
  // The task of that frame when it is out with host (entries lock held).
  QUFrameTask* TaskOutWith(QUEntry* entry, int frame, const BString& host);
  // Ends a frame out with another queue with that queue's result; the entry
  // may be gone afterwards (entries lock held).
  void FinishRemotedFrame(QUEntry* entry, QUFrameTask* task, int code, const BString& host);
  // One final image of the frame is no longer arriving; a result that waited
  // for it is taken now (entries lock held).
  void FinalImageEnded(const QUFrameTaskId& id, bool written);
  // The state as the text of the state file, and the order number of that
  // snapshot (entries lock taken while it is made).
  bool StateSnapshot(std::string* text, uint64_t* order);
  // Writes a snapshot unless a newer one is on disk already.
  // *why (when given) gets the reason of a failed write.
  bool WriteStateSnapshot(const std::string& text, uint64_t order, std::string* why = nullptr);
  void StartStateSaver();
  // Writes what was asked for and ends the saver's thread.
  void StopStateSaver();
  void StateSaverLoop();
  // Answers "Looking For Queue" off the main thread (QUServerNetwork.cpp).
  void StartDiscoveryAnswers();
  void StopDiscoveryAnswers();
  void DiscoveryAnswerLoop();
  // Whether an answer to address is taken (not one in flight or too recent).
  bool QueueDiscoveryAnswer(const BString& address);
  bool TextureCacheFolder(BPath* folder, bool create);
  void ClearTextureCacheFolder();
  void Unlink(QUEntry* entry);
  // The file names an asset list names, which a transfer of its frame's
  // files to another queue still has to send: the texture cache keeps the
  // files of those names until the transfer has ended (ReleaseSentNames).
  std::vector<std::string> HoldNamesToSend(const BPath& assetList);
  void ReleaseSentNames(const std::vector<std::string>& names);
  // A frame's own files (named after its scene and number) are held while
  // its render here or its send to another queue runs, whether or not its
  // job is still there (SameNamedFrameInUse); under mEntriesSection.
  void HoldFrameNames(const QUFrameTask* task);
  void ReleaseFrameNames(const QUFrameTaskId& id);
  bool NameBeingSent(const std::string& name);
  std::mutex mSendingMutex;
  std::multiset<std::string> mNamesBeingSent;  // under mSendingMutex

  QUServerCommands* mCommandServer;
  QUServerLauncherThread* mLauncherThread;
  QUFileTransferHandler* mTransferHandler;
  std::string mBindAddress;
  std::mutex mPeerMutex;
  std::map<std::string, int64_t> mPeerFailingSince;
  struct FrameNotHeld {
    std::string host;
    QUFrameTaskId task;
    int hostEntryId;
  };
  std::vector<FrameNotHeld> mFramesNotHeld;  // under mPeerMutex
  int mPulsesSinceProbe = 0;
  int mProbePulses = 15;
  int64_t mPeerTimeoutSeconds = kQULateFilesSeconds;
  std::vector<std::string> mDiscoveryPeers;
  int mCommandListenPort = kQUCommandPort;
  int mTransferListenPort = kQUFileTransferPort;
  mutable std::mutex mKeyMutex;
  std::string mFarmKey;
  uint64_t mLocalProcessAvailable;
  BString mQueueName;
  QUEntry* mFirstEntry;
  QUEntry* mLastEntry;
  QUEntry* mHandOffEntry;
  BCriticalSection mEntriesSection;
  BCriticalSection mHandOffSection;
  BCriticalSection mLauncherSection;
  BCriticalSection mTransferSection;
  BCriticalSection mFinalImageSection;
  int32_t mNextEntryID;
  bool mQueueSuspended;
  BNetworkInterface* mNetworkInterface;
  int32_t mAvailabilityWanted;
  bool mHandOffInProgress;
  // The frame on offer (this thread's), the call's thread and its answer.
  QUFrameOffer mOffer;
  std::thread mOfferThread;
  std::atomic<int> mOfferAnswer{-1};
  int mOfferSerial = 0;
  bool mOfferInFlight = false;
  int32_t mNextOrderNumber;
  wxTimer* mPulseTimer;
  wxTimer* mCommandTimer;
  uint64_t mCurrentRunningFrameTask;
  // The frames rendering here or whose files are being sent to another
  // queue now, with the scene name of those files: a render or a send goes
  // on after its job is removed, and when it ends it removes the files by
  // their names.
  struct FrameHoldingNames {
    int entryId;
    int frame;
    std::string stem;
  };
  std::vector<FrameHoldingNames> mFramesHoldingNames;  // under mEntriesSection
  uint32_t mRenderThreads;
  bool mLocalLaunching;
  bool mRemoteLaunching;
  bool mAcceptRemote;
  bool mRunning;
  bool mRenderNodeFolderPresent;
  bool mBringToFront;
  int32_t mTextureCacheOwnerId;
  BString mTextureCacheOwnerHost;
  // The frame that holds the local render slot (valid while the slot is taken).
  QUFrameTaskId mLocalSlotHolder;
  // The state file was damaged and could not be kept aside: it is not
  // replaced.
  bool mKeepStateFile = false;
  // The last save of the state file failed (told once, until one succeeds).
  std::atomic<bool> mStateSaveFailing{false};
  // Snapshots are numbered under the entries lock; the newest written one
  // (under mStateFileMutex) is never replaced by an older.
  uint64_t mNextSnapshotOrder = 1;
  std::mutex mStateFileMutex;
  uint64_t mWrittenSnapshotOrder = 0;
  // A job file whose accepted jobs could not be saved at the start: it stays
  // (read again at the next start) until a save holds them, and then goes,
  // unless it has been replaced or written to meanwhile (under
  // mStateFileMutex).
  std::string mUnsavedJobFile;
  struct stat mUnsavedJobFileInfo {};
  // The refused jobs of that file, when they could not be kept aside: the
  // file is then left holding them alone instead of going.
  std::string mUnsavedJobRefused;
  // The state saver: requests wait in mSaveWaiters until a save made after
  // them is written.
  std::mutex mSaveMutex;
  std::condition_variable mSaveWake;
  std::vector<std::function<void(bool, const std::string&)>> mSaveWaiters;
  bool mSaverStop = false;
  bool mSaverRunning = false;
  std::thread mSaver;
  // Discovery answers: addresses waiting for their "ServerAvailable" call,
  // those waiting or in flight (one each), and when each was last answered.
  std::mutex mDiscoveryMutex;
  std::condition_variable mDiscoveryWake;
  std::deque<std::string> mDiscoveryQueue;
  std::set<std::string> mDiscoveryBusy;
  std::map<std::string, int64_t> mDiscoveryAnswered;
  bool mDiscoveryStop = false;
  std::vector<std::thread> mDiscoveryThreads;

  static BPath* smTDRenderPath;
  static BPath* smParserPath;

};

// The names a job's fields go by where the job came from (the parameters of
// "NewQueueEntry", the attributes of a job file), for the refusal's text.
struct QUJobFieldNames {
  const char* scene;
  const char* start;
  const char* end;
  const char* width;
  const char* height;
  const char* output;
};
// Why a job can never render (its scene file missing, no frame to render,
// no picture, an output no saver writes), naming the field; empty when it
// can. output may be null (the queue's own default).
// Whether a name can be kept in the queue's state file (an XML file): UTF-8
// text without control characters other than tab and line ends.
bool QUStateFileCanKeep(const char* text);
BString QUJobRefusal(const QUJobFieldNames& names, const BString& scene, int start, int end, int width, int height,
                     const BPath* output);

// "GetInfo"'s description of the queue: every job and the launch flags.
// Texts inside it are escaped (&, <, >).
BString QUQueueInfoText(QUServer* server);
// Undoes that escaping.
BString QUUnescapeInfoText(const BString& text);

// The main window's preferences, kept by the program's server.
struct QUServerFramePrefs {
  uint32_t mFrameWidth = 800;
  uint32_t mFrameHeight = 600;
  uint32_t mFramePosX = 100;
  uint32_t mFramePosY = 100;
  bool mShowLog = true;
  bool mTimeStampLog = false;
  BString mLanguage = BString("English");
  // The farm key as 64 hex digits, or empty for none.
  BString mFarmKey;
  bool mFarmKeyRead = false;
};

// The main window's place on the screen, as the window reports it.
struct QUWindowGeometry {
  int x = 100;
  int y = 100;
  int width = 800;
  int height = 600;
};

// The program's server: log lines and the pulse's status line go to the main
// window (any event handler) as posted events. It also keeps the program's
// preferences file.
class MyQUServer : public QUServer {
 public:
  MyQUServer() : mMainWindow(nullptr) {}

  bool DoServerPulse() override;
  void DoHello() override;
  bool DoServerMsg(const BString& text) override;
  bool CanAddNewEntry(QUEntry*, bool) override { return true; }

  // Log lines that come while there is no window (the preferences are read
  // before it is made) are kept and posted to the next window set here.
  void SetMainWindow(wxEvtHandler* window);
  wxEvtHandler* MainWindow() const { return mMainWindow; }

  // --- preferences ----------------------------------------------------------------
  // Defaults: render threads from the processor count, the window at
  // 100, 100 sized 800 x 600, the language of the system.
  void InitPrefs();
  // 0, or -1 when the file exists but cannot be read or parsed (the values
  // read so far stay; absent keys leave their fields alone).
  int ReadPrefs();
  // Writes every preference, replacing the file; -1 when it has no name.
  // When not saved, *why (when given) says why.
  int SavePrefs(std::string* why = nullptr);
  // Takes the main window's geometry (from the geometry source) into the
  // preferences; without a source the default geometry.
  void UpdatePrefs();
  void UseSystemLanguage();
  // "German", "French", "Japanese" or "English" for a language's canonical
  // name ("de_DE", "fr", ...).
  static const char* LanguageForCanonicalName(const char* name);

  QUServerFramePrefs& Prefs() { return mPrefs; }
  // Takes a farm key as text (64 hex digits, or empty for none) into the
  // preferences and the server; false, nothing changed, for anything else.
  bool SetFarmKeyText(const BString& text);
  // Asked for the window's geometry by UpdatePrefs; false: no window.
  void SetGeometrySource(bool (*source)(void* context, QUWindowGeometry* out), void* context) {
    mGeometrySource = source;
    mGeometryContext = context;
  }

 private:
  // *damaged: the file exists but could not be read as preferences.
  int ReadPrefsFile(bool* damaged);
  // The key read, or a new one when the preferences had none (unreadable:
  // they were damaged, and the user is told that the key was replaced).
  void UseFarmKey(bool unreadable);

  wxEvtHandler* mMainWindow;
  std::mutex mWindowMutex;
  std::vector<BString> mEarlyMessages;
  // Damaged preferences that could not be kept aside: not replaced.
  bool mKeepPrefsFile = false;
  QUServerFramePrefs mPrefs;
  bool (*mGeometrySource)(void*, QUWindowGeometry*) = nullptr;
  void* mGeometryContext = nullptr;
};
