#pragma once

#include "BPath.h"
#include "BString.h"

class HostChildProcess;

// A launched child process, in a process group of its own (a Ctrl-C meant
// for the program does not reach its children). Objects come only from
// CreateBProcess (or the implementation's constructor): making one starts the
// child, and there is no separate start. The owner deletes the object; deleting waits until the
// child has ended, so owners that do not want to wait call Terminate first.
// One thread at a time uses an object.
class BProcess {
 public:
  virtual ~BProcess() {}

  // True while the child runs. Never blocks.
  virtual bool IsRunning() const = 0;
  // 0 while the child runs; afterwards the code it passed to exit, or the
  // number of the signal that ended it. -1 when the system refused to start
  // it. Never blocks.
  virtual int ReturnCode() const = 0;
  // Blocks until the child has ended, then returns ReturnCode().
  virtual int WaitUntilFinished() = 0;
  // Waits at most that long for the end; whether the child has ended.
  virtual bool WaitUntilFinished(double seconds) = 0;
  // Asks the child to terminate (the terminate signal, once); does not
  // wait. A child that has not ended a few seconds later is killed, so
  // deleting a terminated process never waits long.
  virtual void Terminate() = 0;
  // The child's standard output as text, when it was captured: blocks until
  // the child closes its output (normally when it exits) and returns what was
  // not handed out before. Empty when the output was not captured or is not
  // valid UTF-8.
  virtual BString Output() const;
  // When the process was started keeping its output's tail: the last lines
  // (at most kOutputTailLines, from the last 4 KiB) it wrote on its standard
  // output and standard error, for saying why a child failed. Bytes that are
  // not UTF-8 text and control characters other than tabs read as "?".
  // Empty otherwise. Once the child has ended, waits at most a second for
  // its last words to be read.
  virtual BString OutputTail() const;
  static constexpr int kOutputTailLines = 20;
  // The child's process id, -1 when it never started (or is not known).
  virtual long ProcessId() const { return -1; }

  // Starts `executable` with the argc strings of argv as its arguments (the
  // program path is not repeated among them) when it names an existing file;
  // null, starting nothing, otherwise. The fourth argument is not used. With
  // inheritOutput false the child's standard output is captured for Output.
  // With keepOutputTail the end of what it writes is kept for OutputTail
  // (what is not captured still reaches this program's own outputs).
  // The caller owns the result.
  // With endsWithParent the child is told to end when the thread that
  // started it ends, however that happens (see HostChildProcess).
  static BProcess* CreateBProcess(BPath& executable, int argc, const char** argv, int unused,
                                  bool inheritOutput, bool keepOutputTail = false, bool endsWithParent = false);

  // Process names by id are not available here: always the empty text.
  static BString ProcessNameFromID(long const& processId);
  // Looking processes up by name is not available here: always false, and
  // processId is left as it is.
  static bool ProcessWithBaseNameExists(const char* baseName, long* processId);
};

// The child process over the system's process services. Arguments are handed
// to the program verbatim; no shell ever sees them. The child shares the
// parent's working folder, environment, standard input and standard error.
class BProcessCocoa : public BProcess {
 public:
  // Starts the child. The argument strings are copied; argc 0 with a null
  // argv starts the program without arguments. When the system refuses the
  // start, the object exists but IsRunning is false at once.
  BProcessCocoa(const BPath& executable, int argc, const char** argv, bool inheritOutput,
                bool keepOutputTail = false, bool endsWithParent = false);
  ~BProcessCocoa() override;
  BProcessCocoa(const BProcessCocoa&) = delete;
  BProcessCocoa& operator=(const BProcessCocoa&) = delete;

  bool IsRunning() const override;
  int ReturnCode() const override;
  int WaitUntilFinished() override;
  bool WaitUntilFinished(double seconds) override;
  void Terminate() override;
  BString Output() const override;
  BString OutputTail() const override;
  long ProcessId() const override;

 private:
  HostChildProcess* fTask;  // owned
};

// Starts the named application (a program name looked up along the search
// path, or a path) without arguments and without waiting for it. 0 on
// success; -1 after writing "BLaunchExternalApplication failed to launch
// application" to the system log.
int BLaunchExternalApplication(const char* application);

// Whether the process with this id listens on TCP port port (any address).
bool BProcessListensOnTcpPort(long pid, int port);
