#include "QUOwnNodes.h"

#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

#include "BPath.h"
#include "BProcess.h"
#include "QUServer.h"

namespace {

std::string NoteFile(QUNodeKind kind) {
  return QueueStateFilePath(kind == QUNodeKind::kRender ? "RenderNode.pid" : "ParseNode.pid").GetFullPath();
}

std::string WithoutTrailingSlash(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

std::string Resolved(const std::string& path) {
  char buffer[PATH_MAX];
  return realpath(path.c_str(), buffer) != nullptr ? std::string(buffer) : path;
}

std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Alive and not a zombie waiting to be reaped (which holds no port).
bool Alive(long pid) {
  if (kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) return false;
  const std::string stat = ReadText("/proc/" + std::to_string(pid) + "/stat");
  const size_t close = stat.rfind(')');
  if (close == std::string::npos || close + 2 >= stat.size()) return false;
  return stat[close + 2] != 'Z' && stat[close + 2] != 'X';
}

// The parent process of pid, or -1.
long ParentOf(long pid) {
  const std::string stat = ReadText("/proc/" + std::to_string(pid) + "/stat");
  const size_t close = stat.rfind(')');
  long parent = -1;
  if (close != std::string::npos && sscanf(stat.c_str() + close + 1, " %*c %ld", &parent) != 1) parent = -1;
  return parent;
}

// Whether process pid runs program with queueTemp among its arguments.
bool RunsOurNode(long pid, const std::string& program, const std::string& queueTemp) {
  const std::string proc = "/proc/" + std::to_string(pid);
  char target[PATH_MAX];
  const ssize_t n = readlink((proc + "/exe").c_str(), target, sizeof target - 1);
  if (n <= 0) return false;
  std::string exe(target, static_cast<size_t>(n));
  const std::string deleted = " (deleted)";  // the program was replaced since
  if (exe.size() > deleted.size() && exe.compare(exe.size() - deleted.size(), deleted.size(), deleted) == 0)
    exe.resize(exe.size() - deleted.size());
  if (exe != Resolved(program)) return false;
  const std::string cmdline = ReadText(proc + "/cmdline");
  const std::string temp = WithoutTrailingSlash(queueTemp);
  size_t start = 0;
  bool first = true;
  while (start < cmdline.size()) {
    size_t end = cmdline.find('\0', start);
    if (end == std::string::npos) end = cmdline.size();
    if (!first && WithoutTrailingSlash(cmdline.substr(start, end - start)) == temp) return true;
    first = false;
    start = end + 1;
  }
  return false;
}

double Seconds() {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// A descriptor that names process pid itself, not whatever later gets its
// number (-1 with errno set when there is none).
int OpenProcess(long pid) { return static_cast<int>(syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0)); }

bool SignalProcess(int process, int signal) {
  return syscall(SYS_pidfd_send_signal, process, signal, nullptr, 0) == 0;
}

// Whether the process ended within that many milliseconds.
bool WaitGone(int process, int milliseconds) {
  const double deadline = Seconds() + milliseconds / 1000.0;
  for (;;) {
    const double left = deadline - Seconds();
    struct pollfd ended = {process, POLLIN, 0};
    const int n = poll(&ended, 1, left > 0.0 ? static_cast<int>(left * 1000.0) + 1 : 0);
    if (n > 0) return true;
    if (n == 0 && Seconds() >= deadline) return false;
    if (n < 0 && errno != EINTR) return false;
  }
}

}  // namespace

void QUNoteOwnNode(QUNodeKind kind, long processId) {
  if (processId <= 0) return;
  const std::string file = NoteFile(kind);
  // Without a state folder there is nowhere to keep the note.
  if (file.empty()) return;
  const std::string partial = file + ".partial";
  FILE* out = fopen(partial.c_str(), "w");
  if (out == nullptr) return;
  const bool written = fprintf(out, "%ld\n", processId) > 0;
  if (fclose(out) == 0 && written && rename(partial.c_str(), file.c_str()) == 0) return;
  unlink(partial.c_str());
}

void QUForgetOwnNode(QUNodeKind kind) { unlink(NoteFile(kind).c_str()); }

bool QUEndOwnLeftoverNode(QUNodeKind kind, const std::string& nodeProgram, const std::string& queueTemp,
                          std::string* what) {
  const std::string file = NoteFile(kind);
  const std::string text = ReadText(file);
  unlink(file.c_str());
  char* end = nullptr;
  const long pid = strtol(text.c_str(), &end, 10);
  if (pid <= 1 || end == text.c_str() || pid == static_cast<long>(getpid())) return false;
  // The process is held before it is looked at: if it ends and its number
  // goes to another program meanwhile, the signals below reach nobody.
  const int process = OpenProcess(pid);
  if (process < 0) return false;
  // A child of this very process is a node of a queue running now, not a
  // leftover.
  if (!Alive(pid) || ParentOf(pid) == static_cast<long>(getpid()) || !RunsOurNode(pid, nodeProgram, queueTemp)) {
    close(process);
    return false;
  }
  // Nobody waits for what it does any more.
  SignalProcess(process, SIGTERM);
  if (!WaitGone(process, 5000)) {
    SignalProcess(process, SIGKILL);
    WaitGone(process, 2000);
  }
  close(process);
  if (what != nullptr)
    *what = std::string(kind == QUNodeKind::kRender ? "render" : "parse") + " node " + std::to_string(pid);
  return true;
}

BString QUNodeLastWords(const BProcess* node) {
  if (node == nullptr) return BString();
  const std::string tail = node->OutputTail().c_str();
  if (tail.empty()) return BString();
  std::string text = "; its last output:";
  size_t from = 0;
  while (from < tail.size()) {
    size_t to = tail.find('\n', from);
    if (to == std::string::npos) to = tail.size();
    text += "\n    " + tail.substr(from, to - from);
    from = to + 1;
  }
  return BString(text.c_str());
}
