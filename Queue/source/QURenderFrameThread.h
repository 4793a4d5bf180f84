#pragma once

// The thread that renders one frame here: it renders the frame's render
// descriptions one after the other, each by a render node in render mode
// (a child process answering XML-RPC on localhost 4415), from the last
// description to the first (shadow maps, then pre-passes, the main
// description last), writes the frame's progress into its task and hands
// the outcome to the task's completion step. At most one renders at a time;
// the running child is kept in a class-wide slot so that the queue can stop
// it at shutdown.

#include <cstdint>
#include <string>

#include "BArray.h"
#include "BCriticalSection.h"
#include "BPath.h"
#include "BThread.h"
#include "QUEntry.h"

class BProcess;
class QUServer;

class QURenderFrameThread : public BThread {
 public:
  explicit QURenderFrameThread(QUFrameTask* task);
  ~QURenderFrameThread() override;

  void DoBegin() override;
  bool DoRepeatedly() override;
  void DoDone() override;
  // True after a shutdown, or when the frame's job was removed.
  virtual bool QuitRequested();

  // Shutdown: terminates the running render and reports nothing for it.
  static void AskQuit();
  // The job is being removed: its current render runs to its end and the
  // frame then completes as cancelled.
  static void AskQuitForEntry(QUEntry* entry);
  // A new run of the queue renders again after an earlier shutdown.
  static void ClearQuitRequest();
  // Waits until no render frame thread is left.
  static void WaitForAllThreads();

  // A render node that answers neither "GoForIt" nor "PercentDone" for this
  // long is terminated and the frame fails.
  static double smNoAnswerSeconds;
  // How long a render waits for another program to let go of the render
  // port before its frame fails.
  static double smPortWaitSeconds;

  QUFrameTask* FindFrameTask();
  BPath XMLFileName(long index) const { return mRenderFiles[index]; }

 private:
  void CopyTaskXMLFileNames(QUFrameTask* task);
  // Deletes render file index and its objects file.
  void DeleteRenderFile(int32_t index);
  // The render node found its port taken by another program, which is not
  // ours to stop: after a short wait the file is to be rendered again
  // (true); false after a quit or once the port has been taken for
  // smPortWaitSeconds.
  bool WaitForRenderPort();

  QUFrameTaskId mTaskId;
  QUServer* mServer;
  BArray<BPath> mRenderFiles;
  BPath mImagePath;
  int32_t mIndex;
  int32_t mExitCode;
  float mProgressBase;
  bool mHung;
  double mPortTakenSince = -1.0;  // when the render port was first found taken

  static BCriticalSection smProcessSem;
  static BProcess* smCurrentProcess;
  static bool smQuitRequested;
  static BArray<int> smQuitRequestEntryIdArray;
  static BCriticalSection smQuitRequestEntryIdSection;
};
