#include "HostChildProcess.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <dirent.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <system_error>

extern char** environ;

namespace {

void CloseFd(int& fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}

// Spawn attributes: with resetSignals the child begins with no blocked
// signals and the default terminate action, so a start from a worker thread
// that blocks signals still gives a child that can be terminated. With
// ownGroup it leads a process group of its own.
struct SpawnAttr {
  posix_spawnattr_t attr;
  explicit SpawnAttr(bool ownGroup = false, bool resetSignals = true) {
    posix_spawnattr_init(&attr);
    short flags = 0;
    if (resetSignals) {
      sigset_t none;
      sigemptyset(&none);
      posix_spawnattr_setsigmask(&attr, &none);
      sigset_t defaults;
      sigemptyset(&defaults);
      sigaddset(&defaults, SIGTERM);
      posix_spawnattr_setsigdefault(&attr, &defaults);
      flags |= POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    }
    if (ownGroup) {
      posix_spawnattr_setpgroup(&attr, 0);
      flags |= POSIX_SPAWN_SETPGROUP;
    }
    posix_spawnattr_setflags(&attr, flags);
  }
  ~SpawnAttr() { posix_spawnattr_destroy(&attr); }
};

// Makes from the child's own descriptor target (dup2 leaves a descriptor
// that already is target as it is, close-on-exec flag included). Safe
// between fork and exec.
bool Redirect(int from, int target) {
  if (from < 0) return true;
  if (from == target) return fcntl(target, F_SETFD, 0) == 0;
  return dup2(from, target) == target;
}

// A start that cannot be made through posix_spawn: the child must ask for
// its end with its parent before it runs the program. Between fork and exec
// the child of a threaded program makes system calls only. Whether the
// program could be run comes back through a pipe the exec closes.
int SpawnEndingWithParent(pid_t* pid, const char* program, char* const argv[], char* const envp[],
                          const HostSpawnOptions& options) {
  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) return errno;
  const pid_t parent = getpid();
  const pid_t child = fork();
  if (child < 0) {
    const int error = errno;
    close(report[0]);
    close(report[1]);
    return error;
  }
  if (child == 0) {
    int error = 0;
    // A parent that died before the request was made sends no signal:
    // the child, handed on to another process, sees a parent of another id.
    if (prctl(PR_SET_PDEATHSIG, SIGTERM) != 0)
      error = errno;
    else if (getppid() != parent)
      error = ESRCH;
    if (error == 0 && options.ownGroup && setpgid(0, 0) != 0) error = errno;
    if (error == 0 && options.resetSignals) {
      sigset_t none;
      sigemptyset(&none);
      struct sigaction action = {};
      action.sa_handler = SIG_DFL;
      if (sigprocmask(SIG_SETMASK, &none, nullptr) != 0 || sigaction(SIGTERM, &action, nullptr) != 0) error = errno;
    }
    if (error == 0 && (!Redirect(options.stdoutFd, STDOUT_FILENO) || !Redirect(options.stderrFd, STDERR_FILENO)))
      error = errno;
    if (error == 0) {
      execve(program, argv, envp);
      error = errno;
    }
    ssize_t ignored = write(report[1], &error, sizeof error);
    (void)ignored;
    _exit(127);
  }
  close(report[1]);
  int error = 0;
  ssize_t n;
  while ((n = read(report[0], &error, sizeof error)) < 0 && errno == EINTR) {
  }
  close(report[0]);
  if (n == static_cast<ssize_t>(sizeof error)) {
    while (waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
    }
    return error != 0 ? error : ECHILD;
  }
  *pid = child;
  return 0;
}

}  // namespace

int HostSpawn(pid_t* pid, const char* program, char* const argv[], char* const envp[],
              const HostSpawnOptions& options) {
  if (options.endsWithParent) return SpawnEndingWithParent(pid, program, argv, envp, options);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (options.stdoutFd >= 0) posix_spawn_file_actions_adddup2(&actions, options.stdoutFd, STDOUT_FILENO);
  if (options.stderrFd >= 0) posix_spawn_file_actions_adddup2(&actions, options.stderrFd, STDERR_FILENO);
  SpawnAttr attr(options.ownGroup, options.resetSignals);
  const int rc = posix_spawn(pid, program, &actions, &attr.attr, argv, envp);
  posix_spawn_file_actions_destroy(&actions);
  return rc;
}

HostChildProcess::HostChildProcess(const char* program, const std::vector<std::string>& args,
                                   bool captureOutput, bool keepTail, bool endsWithParent)
    : fKeepTail(keepTail) {
  if (!program || !*program) {
    fStartError = ENOENT;
    return;
  }

  std::vector<char*> argv;
  argv.reserve(args.size() + 2);
  argv.push_back(const_cast<char*>(program));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  // Every pipe is close-on-exec so that children started at the same time
  // from other threads do not keep them open (which would hold off the end
  // of our child's output).
  const bool pipeOut = captureOutput || keepTail;
  const bool pipeErr = keepTail;
  int outPipe[2] = {-1, -1};
  int errPipe[2] = {-1, -1};
  auto closeAll = [&] {
    CloseFd(outPipe[0]);
    CloseFd(outPipe[1]);
    CloseFd(errPipe[0]);
    CloseFd(errPipe[1]);
    CloseFd(fWakeFds[0]);
    CloseFd(fWakeFds[1]);
  };
  if (pipeOut || pipeErr) {
    if (pipe2(fWakeFds, O_CLOEXEC) != 0 || (pipeOut && pipe2(outPipe, O_CLOEXEC) != 0) ||
        (pipeErr && pipe2(errPipe, O_CLOEXEC) != 0)) {
      fStartError = errno;
      closeAll();
      return;
    }
  }

  // The reader starts before the child: when no thread can be started, the
  // start fails as a whole, rather than the child running with nobody to
  // take its output (lost, or its writes failing part way through its work).
  auto stopReader = [&] {
    // With our write ends closed the reader sees the end of every output.
    CloseFd(outPipe[1]);
    CloseFd(errPipe[1]);
    if (fReader.joinable()) fReader.join();
    for (Stream& stream : fStreams) CloseFd(stream.fd);
    fOutClosed = true;
    fStreamsClosed = true;
    closeAll();
  };
  if (pipeOut || pipeErr) {
    fStreams[0].fd = outPipe[0];
    fStreams[0].collect = captureOutput;
    fStreams[0].passTo = captureOutput ? -1 : STDOUT_FILENO;
    fStreams[1].fd = errPipe[0];
    fStreams[1].passTo = STDERR_FILENO;
    outPipe[0] = -1;  // the streams own the read ends now
    errPipe[0] = -1;
    fOutClosed = !captureOutput;
    fStreamsClosed = false;
    try {
      fReader = std::thread(&HostChildProcess::ReadOutput, this);
    } catch (const std::system_error& e) {
      fStartError = e.code().value() != 0 ? e.code().value() : EAGAIN;
      stopReader();
      return;
    }
  }

  HostSpawnOptions options;
  options.stdoutFd = pipeOut ? outPipe[1] : -1;
  options.stderrFd = pipeErr ? errPipe[1] : -1;
  options.ownGroup = true;
  options.endsWithParent = endsWithParent;
  pid_t pid = -1;
  int rc = HostSpawn(&pid, program, argv.data(), environ, options);
  CloseFd(outPipe[1]);
  CloseFd(errPipe[1]);

  if (rc != 0) {
    fStartError = rc;
    stopReader();
    return;
  }
  fPid = pid;
}

HostChildProcess::~HostChildProcess() {
  Wait();
  if (fKiller.joinable()) {
    {
      std::lock_guard<std::mutex> lock(fStateLock);
      fStateChanged.notify_all();
    }
    fKiller.join();
  }
  if (fReader.joinable()) {
    // Output still held open (by something the child started) must not keep
    // us here once the child itself has ended.
    char byte = 1;
    ssize_t n;
    do {
      n = write(fWakeFds[1], &byte, 1);
    } while (n < 0 && errno == EINTR);
    fReader.join();
  }
  for (Stream& stream : fStreams) CloseFd(stream.fd);
  CloseFd(fWakeFds[0]);
  CloseFd(fWakeFds[1]);
}

namespace {

// Passes bytes on to one of our own outputs; what it does not take (closed,
// say) is dropped.
void PassOn(int fd, const char* bytes, size_t n) {
  while (n > 0) {
    const ssize_t written = write(fd, bytes, n);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;
    bytes += written;
    n -= static_cast<size_t>(written);
  }
}

}  // namespace

void HostChildProcess::TakeBytes(const Stream& stream, const char* bytes, size_t n) {
  if (stream.passTo >= 0) PassOn(stream.passTo, bytes, n);
  std::lock_guard<std::mutex> lock(fOutLock);
  if (stream.collect) fOutput.append(bytes, n);
  if (fKeepTail) AddToTail(bytes, n);
}

void HostChildProcess::TakeWhatIsLeft(const bool open[2], char* buf, size_t size) {
  for (int s = 0; s < 2; ++s) {
    if (!open[s]) continue;
    // Only what is in the pipe now: something the child started may go on
    // writing to it for ever.
    int left = 0;
    if (ioctl(fStreams[s].fd, FIONREAD, &left) != 0) continue;
    while (left > 0) {
      const ssize_t n = read(fStreams[s].fd, buf, static_cast<size_t>(left) < size ? static_cast<size_t>(left) : size);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      TakeBytes(fStreams[s], buf, static_cast<size_t>(n));
      left -= static_cast<int>(n);
    }
  }
}

void HostChildProcess::ReadOutput() {
  char buf[65536];
  bool open[2] = {fStreams[0].fd >= 0, fStreams[1].fd >= 0};
  while (open[0] || open[1]) {
    pollfd fds[3] = {{fWakeFds[0], POLLIN, 0}, {-1, 0, 0}, {-1, 0, 0}};
    int which[3] = {-1, -1, -1};
    nfds_t count = 1;
    for (int s = 0; s < 2; ++s) {
      if (!open[s]) continue;
      fds[count] = {fStreams[s].fd, POLLIN, 0};
      which[count++] = s;
    }
    int r = poll(fds, count, -1);
    if (r < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[0].revents) {
      // The child has ended and its owner is done with it; what it wrote
      // last may still be in the pipes, and is taken before the reader goes.
      TakeWhatIsLeft(open, buf, sizeof buf);
      break;
    }
    for (nfds_t k = 1; k < count; ++k) {
      if (!fds[k].revents) continue;
      Stream& stream = fStreams[which[k]];
      const ssize_t n = read(stream.fd, buf, sizeof buf);
      if (n > 0) {
        TakeBytes(stream, buf, static_cast<size_t>(n));
        continue;
      }
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      // End of this output, or an error that ends it.
      open[which[k]] = false;
      if (stream.collect) {
        std::lock_guard<std::mutex> lock(fOutLock);
        fOutClosed = true;
        fOutDone.notify_all();
      }
    }
  }
  std::lock_guard<std::mutex> lock(fOutLock);
  fOutClosed = true;
  fStreamsClosed = true;
  fOutDone.notify_all();
}

void HostChildProcess::AddToTail(const char* bytes, size_t n) {
  if (n >= kTailBytes) {
    fTail.assign(bytes + (n - kTailBytes), kTailBytes);
    return;
  }
  fTail.append(bytes, n);
  if (fTail.size() > kTailBytes) fTail.erase(0, fTail.size() - kTailBytes);
}

void HostChildProcess::NoteStatus(int status) {
  fReaped = true;
  fStateChanged.notify_all();
  if (WIFEXITED(status))
    fExitCode = WEXITSTATUS(status);
  else if (WIFSIGNALED(status))
    fExitCode = WTERMSIG(status);
  else
    fExitCode = -1;
}

bool HostChildProcess::IsRunning() {
  std::lock_guard<std::mutex> lock(fStateLock);
  if (fPid <= 0 || fReaped) return false;
  int status = 0;
  pid_t r = waitpid(fPid, &status, WNOHANG);
  if (r == 0) return true;
  if (r == fPid) {
    NoteStatus(status);
  } else if (errno == ECHILD) {
    // Reaped behind our back (the process ignores child signals): the child
    // is gone and its status is lost.
    fReaped = true;
    fExitCode = -1;
    fStateChanged.notify_all();
  } else {
    return true;
  }
  return false;
}

int HostChildProcess::ExitCode() {
  if (IsRunning()) return 0;
  std::lock_guard<std::mutex> lock(fStateLock);
  return fExitCode;
}

int HostChildProcess::Wait() {
  if (fPid <= 0) return -1;
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(fStateLock);
      if (fReaped) return fExitCode;
    }
    // Wait for the end without reaping, so the id stays ours (and Terminate
    // stays safe) until the reaping below, which happens under the lock.
    siginfo_t info;
    if (waitid(P_PID, static_cast<id_t>(fPid), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) continue;
    if (!IsRunning()) break;
  }
  std::lock_guard<std::mutex> lock(fStateLock);
  return fExitCode;
}

bool HostChildProcess::WaitFor(double seconds) {
  if (fPid <= 0) return true;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  for (;;) {
    if (!IsRunning()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::unique_lock<std::mutex> lock(fStateLock);
    fStateChanged.wait_for(lock, std::chrono::milliseconds(20));
  }
}

void HostChildProcess::Signal(int signal) {
  if (fPid <= 0 || fReaped) return;
  // The group id is the child's own id, which stays ours until it is reaped.
  if (kill(-fPid, signal) != 0) kill(fPid, signal);
}

bool HostChildProcess::HasEnded() {
  if (fReaped) return true;
  siginfo_t info;
  info.si_pid = 0;
  return waitid(P_PID, static_cast<id_t>(fPid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid != 0;
}

void HostChildProcess::Terminate() {
  std::lock_guard<std::mutex> lock(fStateLock);
  if (fPid <= 0 || fReaped || fTerminateSent) return;
  fTerminateSent = true;
  Signal(SIGTERM);
  Signal(SIGCONT);
  try {
    fKiller = std::thread(&HostChildProcess::KillAfterGrace, this);
  } catch (const std::system_error&) {
    // Nobody could wait out the grace time: the child is killed now.
    Signal(SIGKILL);
  }
}

void HostChildProcess::KillAfterGrace() {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(kKillGraceSeconds);
  std::unique_lock<std::mutex> lock(fStateLock);
  while (!HasEnded()) {
    if (std::chrono::steady_clock::now() >= deadline) {
      Signal(SIGKILL);
      return;
    }
    fStateChanged.wait_for(lock, std::chrono::milliseconds(50));
  }
}

std::string HostChildProcess::TakeOutput() {
  std::unique_lock<std::mutex> lock(fOutLock);
  fOutDone.wait(lock, [this] { return fOutClosed; });
  std::string out;
  out.swap(fOutput);
  return out;
}

std::string HostChildProcess::Tail() {
  if (!fKeepTail) return std::string();
  const bool ended = !IsRunning();
  std::unique_lock<std::mutex> lock(fOutLock);
  // The reader may not have taken the child's last words from the pipes yet.
  if (ended) fOutDone.wait_for(lock, std::chrono::seconds(1), [this] { return fStreamsClosed; });
  return fTail;
}

bool HostLaunchApplication(const char* name) {
  if (!name || !*name) return false;
  char* argv[] = {const_cast<char*>(name), nullptr};
  SpawnAttr attr;
  pid_t pid = -1;
  if (posix_spawnp(&pid, name, nullptr, &attr.attr, argv, environ) != 0) return false;
  // The application lives on by itself; only its exit status is collected.
  try {
    std::thread([pid] {
      int status = 0;
      while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
    }).detach();
  } catch (const std::system_error&) {
  }
  return true;
}

bool HostProcessListensOnTcpPort(pid_t pid, int port) {
  if (pid <= 0 || port <= 0 || port > 65535) return false;
  // The inodes of the sockets listening on the port.
  std::set<unsigned long> listening;
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    FILE* f = std::fopen(table, "r");
    if (f == nullptr) continue;
    char line[512];
    if (std::fgets(line, sizeof line, f) != nullptr) {  // the heading
      while (std::fgets(line, sizeof line, f) != nullptr) {
        // "sl: local_address:port rem_address:port st ... uid timeout inode"
        char local[128], remote[128];
        unsigned state = 0, localPort = 0;
        unsigned long inode = 0;
        if (std::sscanf(line, " %*s %127s %127s %x %*s %*s %*s %*s %*s %lu", local, remote, &state, &inode) != 4)
          continue;
        const char* colon = std::strrchr(local, ':');
        if (colon == nullptr || std::sscanf(colon + 1, "%x", &localPort) != 1) continue;
        if (state == 0x0A && static_cast<int>(localPort) == port && inode != 0) listening.insert(inode);
      }
    }
    std::fclose(f);
  }
  if (listening.empty()) return false;
  const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
  DIR* dir = opendir(fds.c_str());
  if (dir == nullptr) return false;
  bool found = false;
  while (!found) {
    const dirent* e = readdir(dir);
    if (e == nullptr) break;
    char target[64];
    const ssize_t n = readlink((fds + "/" + e->d_name).c_str(), target, sizeof target - 1);
    if (n <= 0) continue;
    target[n] = 0;
    unsigned long inode = 0;
    if (std::sscanf(target, "socket:[%lu]", &inode) == 1 && listening.count(inode) != 0) found = true;
  }
  closedir(dir);
  return found;
}
