#pragma once

// The one thread that runs the queue's parse-mode render node: for the job
// it is reserved for it starts the node (the parse run) on demand, asks it
// over XML-RPC on localhost 11525 for one frame at a time, and hands the
// frame's render files to the frame task. The parse run lives across the
// frames of one job and is ended when the launcher passes to another job,
// when it stops answering, or at shutdown.

#include <cstdint>
#include <string>

#include <wx/thread.h>

#include "BArray.h"
#include "BPath.h"
#include "BString.h"
#include "BThread.h"
#include "QUEntry.h"

class BProcess;
class QURpcClient;
class QUServer;

class QUServerLauncherThread : public BThread {
 public:
  explicit QUServerLauncherThread(QUServer* server);
  ~QUServerLauncherThread() override;
  QUServerLauncherThread(const QUServerLauncherThread&) = delete;
  QUServerLauncherThread& operator=(const QUServerLauncherThread&) = delete;

  // The job the launcher serves (null: none); it becomes current on the
  // thread's next turn. The server holds its launcher lock around both.
  void SetQueueEntry(QUEntry* entry);
  QUEntry* QueueEntry() const;

  // Asks the thread to end and wakes it when it waits for a job.
  void Stop();

  void DoBegin() override;
  bool DoRepeatedly() override;
  void DoDone() override;

  int LaunchParser(QUEntry* entry);
  bool ParserProcessReady();
  int RequestLauncherAssets(int frame);
  bool RequestLauncherAssetsReady();
  bool EndProcess(bool kill);
  bool ProcessRunning() const;

  // A parse run that answers no call for this long, or has not reported a
  // requested frame's files after the second limit, is ended and the frame
  // fails (it is handed out again).
  static double smNoAnswerSeconds;
  static double smFrameFilesSeconds;
  // A parse port held by another program is waited out this long before
  // the frame fails.
  static double smPortWaitSeconds;

 private:
  // Runs fn on the current job's launcher task while the job still holds
  // the launcher and the task is still the one in hand; false otherwise.
  template <class Fn>
  bool WithLauncherTask(const QUFrameTaskId& id, Fn fn);
  void WaitForEntry();
  void Log(int id, const char* english);
  void FailFrame(const QUFrameTaskId& id);
  // Whether the parse run of ours runs and listens on the parse port: only
  // then is it called.
  bool OwnNodeHoldsPort() const;
  // Waits a while for a parse port another program holds; false once it
  // has been held too long.
  bool WaitForParsePort();

  QUServer* mServer;
  QUEntry* mCurrentEntry;
  int32_t mCurrentEntryId;
  QUEntry* mRequestedEntry;
  mutable wxMutex mMutex;
  wxCondition mCondition;
  QURpcClient* mClient;
  BPath mParserPath;
  BProcess* mProcess;
  BPath mAssetListFile;
  BArray<BPath> mRenderFiles;
  // The parse run's reason when "AssetsReady" said the frame will not come.
  std::string mAssetsFailure;
  double mLastAnswer;
  double mFrameRequestedAt;
  // Since when the parse port was found held by another program (-1: not).
  double mPortTakenSince;
  // Where the parse-mode node listens (the server's node host).
  std::string mNodeHost;
};
