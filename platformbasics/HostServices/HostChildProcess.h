#pragma once

#include <sys/types.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// A child process started straight from a program path and an argument
// vector (never through a shell), in the parent's working folder and
// environment. Standard input is the parent's; standard output is either the
// parent's or a pipe that a reader thread drains into memory, so a child
// that writes a lot never stalls on a full pipe.
//
// With keepTail, the last kTailBytes the child wrote on its standard output
// and standard error (in the order they came) are kept as well, for a parent
// that wants to say why a child failed: what it would have written to the
// parent's own outputs still goes there, passed on by the reader thread,
// which reads everything as it comes.
//
// The child is reaped only under the state lock, so a terminate request can
// never reach an unrelated process that was given the same id later.
//
// Each child leads a process group of its own: a Ctrl-C in the terminal
// reaches the program that started it, which ends its children in its own
// time, not the children first. Signals go to that whole group.
class HostChildProcess {
 public:
  // How long a child told to end has before it is killed (a child that was
  // stopped, or that ignores the terminate signal, never acts on it).
  static constexpr double kKillGraceSeconds = 5.0;
  // How much of the end of the child's output keepTail keeps.
  static constexpr size_t kTailBytes = 4096;

  // Starts `program` with `args` as its arguments (the program path itself is
  // passed as the child's argv[0]). The child starts with no blocked signals
  // and the default action for the terminate signal, whatever the calling
  // thread had, so that Terminate always reaches it.
  // With endsWithParent the child is sent the terminate signal when the
  // thread that started it ends (a parent killed outright included): a
  // child that serves its parent alone, such as a render node of a queue,
  // does not live on without it. The thread that starts such a child
  // outlives it, waiting for it or ending it.
  HostChildProcess(const char* program, const std::vector<std::string>& args, bool captureOutput,
                   bool keepTail = false, bool endsWithParent = false);
  // Waits until the child has ended (a child told to end is killed after the
  // grace time, so that wait is bounded), then stops the reader and closes
  // the pipe.
  ~HostChildProcess();
  HostChildProcess(const HostChildProcess&) = delete;
  HostChildProcess& operator=(const HostChildProcess&) = delete;

  // False when the child could not be started: the system refused it, or no
  // thread could be made to take its captured output or tail.
  bool Started() const { return fPid > 0; }
  // The child's process id (-1 when it never started).
  pid_t Pid() const { return fPid; }
  // The system's reason when the start failed, 0 otherwise.
  int StartError() const { return fStartError; }

  // Never blocks.
  bool IsRunning();
  // 0 while the child runs; afterwards its exit code, or the number of the
  // signal that ended it. -1 when it never started (or was reaped elsewhere).
  int ExitCode();
  // Blocks until the child has ended; returns ExitCode().
  int Wait();
  // Waits at most `seconds` for the end; whether the child has ended.
  bool WaitFor(double seconds);
  // Tells a child that has not been reaped to end: the terminate signal
  // (with the continue signal, so a stopped child acts on it) the first time,
  // and the kill signal once kKillGraceSeconds have passed without its end.
  // Later calls add nothing. Returns at once.
  void Terminate();

  // With captured output: blocks until the child's output is closed (normally
  // when it exits) and hands over every byte collected since the last call.
  // Without: the empty text at once.
  std::string TakeOutput();

  // With keepTail: the last bytes (at most kTailBytes) the child wrote on its
  // standard output and standard error. Once the child has ended, waits a
  // moment for what it wrote last to be read (not for outputs held open by
  // something it started). Empty without keepTail.
  std::string Tail();

 private:
  // One of the child's outputs that the reader thread drains.
  struct Stream {
    int fd = -1;        // our end of the pipe
    int passTo = -1;    // the parent's descriptor it is passed on to, or -1
    bool collect = false;  // kept whole for TakeOutput
  };
  void ReadOutput();
  // Passes on, collects and keeps the tail of bytes read from stream.
  void TakeBytes(const Stream& stream, const char* bytes, size_t n);
  // Takes what is in the still open outputs' pipes now, without waiting.
  void TakeWhatIsLeft(const bool open[2], char* buf, size_t size);
  void AddToTail(const char* bytes, size_t n);  // under fOutLock
  void NoteStatus(int status);  // under fStateLock
  void Signal(int signal);      // under fStateLock, to an unreaped child
  bool HasEnded();              // under fStateLock; never reaps
  void KillAfterGrace();        // the thread Terminate starts

  pid_t fPid = -1;
  int fStartError = 0;

  std::mutex fStateLock;
  std::condition_variable fStateChanged;
  bool fReaped = false;
  int fExitCode = -1;
  bool fTerminateSent = false;
  std::thread fKiller;

  // Output capture: standard output, then standard error.
  Stream fStreams[2];
  int fWakeFds[2] = {-1, -1};  // written by the destructor to stop the reader
  std::thread fReader;
  std::mutex fOutLock;
  std::condition_variable fOutDone;
  bool fOutClosed = true;      // the collected standard output has ended
  bool fStreamsClosed = true;  // every drained output has ended
  bool fKeepTail = false;
  std::string fOutput;
  std::string fTail;
};

// How HostSpawn starts a child.
struct HostSpawnOptions {
  int stdoutFd = -1;          // becomes the child's standard output when given
  int stderrFd = -1;          // becomes its standard error when given
  bool ownGroup = false;      // the child leads a process group of its own
  bool resetSignals = true;   // no blocked signals, the default terminate action
  bool endsWithParent = false;  // the terminate signal when the starting thread ends
};

// Starts program with argv and envp as posix_spawn does (its answer: 0 with
// *pid set, or the system's error number, a program that cannot be run
// included).
int HostSpawn(pid_t* pid, const char* program, char* const argv[], char* const envp[],
              const HostSpawnOptions& options);

// Starts the application `name` (looked up along PATH unless it holds a "/")
// with no arguments, without waiting for it; it is reaped when it ends.
// False when it could not be started.
bool HostLaunchApplication(const char* name);

// Whether process pid holds a socket listening on TCP port port (IPv4 or
// IPv6, any address), from the kernel's socket tables under /proc. Lets a
// parent make sure that what answers on a port is its own child before it
// talks to it, and not another program that took the port first.
bool HostProcessListensOnTcpPort(pid_t pid, int port);
