#pragma once

// Queues as separate processes, each on its own loopback address 127.0.0.k
// with its own stand-in render node, for the multi-process tests and the
// network benchmark. A queue process is a process group of its own, and so
// is each render node it starts; a kill takes them all.
//
// The queues use the protocol's fixed ports on their own addresses; whoever
// runs them holds the machine-wide port lock.

#include <arpa/inet.h>
#include <sys/socket.h>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <XmlRpc.h>

#include "BNetworkInterface.h"
#include "QUFileTransfer.h"
#include "QUServer.h"
#include "QUServerCommands.h"
#include "TransferConversation.h"

namespace qunet {

inline double Seconds() {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// The file's bytes ("" when it cannot be opened). What a failed read leaves
// is what came before it: a /proc file of a process that ends while it is
// read fails with ESRCH, which a stream iterator throws, and a throw from a
// destructor that reads /proc (Kill) ends the test program.
inline std::string ReadAll(const std::string& path) {
  std::string text;
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return text;
  char buffer[65536];
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buffer, static_cast<size_t>(n));
  }
  close(fd);
  return text;
}

inline size_t CountOf(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

// Bytes that arrived at address:port over connections made to it and wait
// there unread (from this network's /proc/net/tcp).
inline size_t BytesWaitingAt(const std::string& address, int port) {
  in_addr want{};
  if (inet_pton(AF_INET, address.c_str(), &want) != 1) return 0;
  const std::string table = ReadAll("/proc/net/tcp");
  size_t waiting = 0;
  for (size_t from = table.find('\n'); from != std::string::npos && from + 1 < table.size();) {
    const size_t end = table.find('\n', from + 1);
    const std::string line = table.substr(from + 1, end == std::string::npos ? std::string::npos : end - from - 1);
    from = end;
    // "sl: local:port remote:port state tx_queue:rx_queue ..."
    unsigned local = 0, localPort = 0, state = 0;
    unsigned long sent = 0, received = 0;
    if (std::sscanf(line.c_str(), " %*d: %8X:%4X %*8X:%*4X %2X %8lX:%8lX", &local, &localPort, &state, &sent,
                    &received) != 5)
      continue;
    // The kernel writes the address in the machine's byte order.
    if (local == want.s_addr && static_cast<int>(localPort) == port && state == 0x01) waiting += received;
  }
  return waiting;
}

// The k-th test address, 127.0.0.(k + 2): 127.0.0.1 stays with other tests.
inline std::string Address(int k) { return "127.0.0." + std::to_string(k + 2); }

// Whether this machine lets a program listen on 127.0.0.2.
inline bool LoopbackAddressesUsable() {
  const int fd = BListenTcp("127.0.0.2", 0, false, nullptr);
  if (fd < 0) return false;
  close(fd);
  return true;
}

struct QueueSettings {
  std::string hostExe;            // the headless queue host
  std::string nodeExe;            // the stand-in render node
  double renderSeconds = 0.5;     // each render of the stand-in node
  std::vector<std::string> behaviour;  // the stand-in node's keywords
  long peerTimeout = 0;           // 0: the program's own
  int probePulses = 1;
  std::string key;                // farm key as hex, "" none
  double noAnswerSeconds = 0;     // 0: the program's own node watchdog
  std::string strings;            // a string table to install, "" none
  std::string holdConversions;    // while this file exists, received images wait ("" never)
};

// The processes whose parent is pid (from /proc).
inline std::vector<pid_t> ChildrenOf(pid_t pid) {
  std::vector<pid_t> children;
  DIR* proc = opendir("/proc");
  if (proc == nullptr) return children;
  while (dirent* e = readdir(proc)) {
    const pid_t child = static_cast<pid_t>(std::atol(e->d_name));
    if (child <= 0) continue;
    const std::string text = ReadAll("/proc/" + std::string(e->d_name) + "/stat");
    // "pid (name) state ppid ...": the name may hold blanks and brackets.
    const size_t close = text.rfind(')');
    if (close == std::string::npos) continue;
    char state = 0;
    long parent = 0;
    if (std::sscanf(text.c_str() + close + 1, " %c %ld", &state, &parent) == 2 && parent == pid)
      children.push_back(child);
  }
  closedir(proc);
  return children;
}

class QueueProcess {
 public:
  // folder: an existing private folder for this queue's files.
  QueueProcess(const std::string& folder, const std::string& address, const std::vector<std::string>& peers,
               const QueueSettings& settings)
      : fFolder(folder), fAddress(address), fPeers(peers), fSettings(settings) {}
  ~QueueProcess() { Kill(); }
  QueueProcess(const QueueProcess&) = delete;
  QueueProcess& operator=(const QueueProcess&) = delete;

  const std::string& Address() const { return fAddress; }
  std::string NodeFolder() const { return fFolder + "/node"; }
  std::string LogPath() const { return fFolder + "/queue.log"; }
  std::string Log() const { return ReadAll(LogPath()); }
  std::string NodeLog() const { return ReadAll(NodeFolder() + "/log"); }
  pid_t Pid() const { return fPid; }

  // Starts the queue and waits until its command port answers.
  bool Start() {
    for (const char* sub : {"/home", "/app", "/app/Runtime", "/node"}) mkdir((fFolder + sub).c_str(), 0700);
    const std::string node = fFolder + "/app/TDRender";
    unlink(node.c_str());
    if (symlink(fSettings.nodeExe.c_str(), node.c_str()) != 0) return false;
    {
      std::ofstream behaviour(NodeFolder() + "/behaviour");
      for (const std::string& b : fSettings.behaviour) behaviour << b << "\n";
    }
    std::vector<std::string> args = {fSettings.hostExe, "--address", fAddress, "--home", fFolder + "/home",
                                     "--app", fFolder + "/app"};
    for (const std::string& p : fPeers) {
      args.push_back("--peer");
      args.push_back(p);
    }
    if (fSettings.peerTimeout > 0) {
      args.insert(args.end(), {"--peer-timeout", std::to_string(fSettings.peerTimeout), "--probe-pulses",
                               std::to_string(fSettings.probePulses)});
    }
    if (!fSettings.key.empty()) args.insert(args.end(), {"--key", fSettings.key});
    if (fSettings.noAnswerSeconds > 0) {
      char seconds[32];
      std::snprintf(seconds, sizeof seconds, "%g", fSettings.noAnswerSeconds);
      args.insert(args.end(), {"--no-answer-seconds", seconds});
    }
    if (!fSettings.strings.empty()) args.insert(args.end(), {"--strings", fSettings.strings});
    if (!fSettings.holdConversions.empty())
      args.insert(args.end(), {"--hold-conversions", fSettings.holdConversions});
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(&a[0]);
    argv.push_back(nullptr);
    // Everything the child needs is made before it is forked: it only
    // redirects its output and executes the host.
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%g", fSettings.renderSeconds);
    std::vector<std::string> env = {"DRAVO_FAKE_NODE_DIR=" + NodeFolder(), "DRAVO_FAKE_NODE_ADDRESS=" + fAddress,
                                    std::string("DRAVO_FAKE_NODE_RENDER_SECONDS=") + seconds};
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string entry = *e;
      if (entry.rfind("DRAVO_FAKE_NODE_", 0) != 0) env.push_back(entry);
    }
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(&e[0]);
    envp.push_back(nullptr);
    const int out = open(LogPath().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (out < 0) return false;
    fPid = fork();
    if (fPid < 0) {
      close(out);
      return false;
    }
    if (fPid == 0) {
      setpgid(0, 0);
      if (dup2(out, STDOUT_FILENO) < 0 || dup2(out, STDERR_FILENO) < 0) _exit(126);
      execve(argv[0], argv.data(), envp.data());
      _exit(127);
    }
    close(out);
    setpgid(fPid, fPid);
    const double start = Seconds();
    // Ready when the host says so, once its start is over: the command port
    // listens before the transfer port does, so a command port that answers
    // is not enough.
    while (Seconds() - start < 20.0) {
      if (!Alive()) return false;
      if (Log().find("Queue host ready on ") != std::string::npos) return true;
      usleep(50000);
    }
    return false;
  }

  bool Alive() {
    if (fPid <= 0) return false;
    int status = 0;
    if (waitpid(fPid, &status, WNOHANG) == fPid) {
      fExit = status;
      fPid = -1;
      return false;
    }
    return true;
  }
  // The wait status once the queue ended, -1 before.
  int ExitStatus() const { return fExit; }

  // The queue, its render nodes and anything they started, at once.
  void Kill() {
    if (fPid <= 0) return;
    // Stopped first, the queue starts no node while its nodes are found.
    kill(-fPid, SIGSTOP);
    for (pid_t node : ChildrenOf(fPid)) {
      kill(-node, SIGKILL);
      kill(node, SIGKILL);
    }
    kill(-fPid, SIGKILL);
    waitpid(fPid, &fExit, 0);
    fPid = -1;
  }
  // Ends the queue with SIGTERM; whether it ended by itself within seconds
  // (else it is killed).
  bool Terminate(double seconds) {
    if (fPid <= 0) return false;
    kill(fPid, SIGTERM);
    const double start = Seconds();
    while (Seconds() - start < seconds) {
      if (!Alive()) return true;
      usleep(50000);
    }
    Kill();
    return false;
  }
  // The queue and its render nodes stop where they are.
  void Pause() {
    if (fPid <= 0) return;
    kill(-fPid, SIGSTOP);
    for (pid_t node : ChildrenOf(fPid)) kill(-node, SIGSTOP);
  }

  // A paused queue and its render nodes go on.
  void Resume() {
    if (fPid <= 0) return;
    for (pid_t node : ChildrenOf(fPid)) kill(-node, SIGCONT);
    kill(-fPid, SIGCONT);
  }

  // Waits until part shows in the queue's log (or its node's); false after
  // seconds.
  bool WaitForLog(const std::string& part, double seconds, bool nodeLog = false) const {
    const double start = Seconds();
    do {
      if ((nodeLog ? NodeLog() : Log()).find(part) != std::string::npos) return true;
      usleep(20000);
    } while (Seconds() - start < seconds);
    return false;
  }

  // Waits until part shows in the queue's description ("GetInfo"); false
  // after seconds.
  bool WaitForInfo(const std::string& part, double seconds) const {
    const double start = Seconds();
    do {
      if (Info().find(part) != std::string::npos) return true;
      usleep(100000);
    } while (Seconds() - start < seconds);
    return false;
  }

  // A call from a local program (this machine's loopback).
  bool Call(const char* method, XmlRpc::XmlRpcValue& params, XmlRpc::XmlRpcValue* result) const {
    try {
      XmlRpc::XmlRpcClient client(fAddress.c_str(), kQUCommandPort);
      const bool ok = client.execute(method, params, *result, 10.0) && !client.isFault();
      client.close();
      return ok;
    } catch (const XmlRpc::XmlRpcException&) {
      return false;
    }
  }

  // The text of the fault a call from a local program is answered with;
  // "" when it is answered without one, or not at all.
  std::string FaultOf(const char* method, XmlRpc::XmlRpcValue& params) const {
    try {
      XmlRpc::XmlRpcClient client(fAddress.c_str(), kQUCommandPort);
      XmlRpc::XmlRpcValue result;
      const bool fault = client.execute(method, params, result, 10.0) && client.isFault();
      client.close();
      if (!fault || result.getType() != XmlRpc::XmlRpcValue::TypeStruct || !result.hasMember("faultString"))
        return std::string();
      return static_cast<std::string&>(result["faultString"]);
    } catch (const XmlRpc::XmlRpcException&) {
      return std::string();
    }
  }

  // The parameters of "NewQueueEntry" for a job of frames first..last of
  // scene into output, sized 64 x 48.
  static XmlRpc::XmlRpcValue JobParams(const std::string& scene, int first, int last, const std::string& output) {
    XmlRpc::XmlRpcValue params;
    params.setSize(8);
    params[0] = scene;
    params[1] = scene;
    params[2] = first;
    params[3] = last;
    params[4] = 1;
    params[5] = 64;
    params[6] = 48;
    params[7] = output;
    return params;
  }

  // A job of frames first..last of scene into output, sized 64 x 48.
  bool Submit(const std::string& scene, int first, int last, const std::string& output) const {
    XmlRpc::XmlRpcValue params = JobParams(scene, first, last, output), result;
    return Call("NewQueueEntry", params, &result);
  }

  std::string Info() const {
    XmlRpc::XmlRpcValue none, result;
    if (!Call("GetInfo", none, &result) || result.getType() != XmlRpc::XmlRpcValue::TypeString) return std::string();
    return static_cast<std::string&>(result);
  }

 private:
  std::string fFolder, fAddress;
  std::vector<std::string> fPeers;
  QueueSettings fSettings;
  pid_t fPid = -1;
  int fExit = -1;
};

// Hands the queue at `address` a frame of `scene` (frame 7 of a 64 x 48
// job) as the queue at 127.0.0.1 would, reserves its transfer for the
// frame's files and connects to its transfer port: the socket, or -1 with
// why in *error.
inline int OpenFrameTransfer(const std::string& address, const std::string& scene, std::string* error) {
  XmlRpc::XmlRpcValue params, result;
  params[0] = scene;
  params[1] = std::string("doc");
  params[2] = 1;
  params[3] = 7;
  params[4] = 64;
  params[5] = 48;
  params[6] = 2;
  if (!QUCallPeer("", address, kQUCommandPort, "RequestRemoteQueueEntry", params, 10.0, &result, "127.0.0.1")) {
    *error = "the frame was not handed over";
    return -1;
  }
  const int id = QUFirstInt(result, -1);
  if (id <= 0) {
    *error = "the frame was refused";
    return -1;
  }
  XmlRpc::XmlRpcValue reserve;
  reserve[0] = id;
  reserve[1] = 1;
  if (!QUCallPeer("", address, kQUCommandPort, "ReserveTransferThread", reserve, 10.0, &result, "127.0.0.1") ||
      QUFirstInt(result, 0) != 1) {
    *error = "no transfer was reserved";
    return -1;
  }
  const int fd = QUConnectTcp(address, kQUFileTransferPort, "127.0.0.1", 5.0);
  if (fd < 0) *error = "the transfer port did not answer";
  return fd;
}

// The queue at from (a test's own address, no farm key) offers itself to
// the queue at address, as its answer to a discovery query would: whether
// the offer was taken.
inline bool OfferItself(const std::string& address, const std::string& from) {
  XmlRpc::XmlRpcValue params, result;
  params.setSize(2);
  params[0] = from;
  params[1] = std::string(QUProtocolVersion());
  return QUCallPeer("", address, kQUCommandPort, "ServerAvailable", params, 20.0, &result, from) &&
         QUFirstInt(result, 0) == 1;
}

inline std::string RawCall(const std::string& address, const std::string& body) {
  const int fd = QUConnectTcp(address, kQUCommandPort, "", 5.0);
  if (fd < 0) return std::string();
  const std::string request = "POST /RPC2 HTTP/1.0\r\nHost: " + address +
                              "\r\nContent-Type: text/xml\r\nContent-length: " + std::to_string(body.size()) +
                              "\r\n\r\n" + body;
  size_t sent = 0;
  while (sent < request.size()) {
    const ssize_t n = send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += static_cast<size_t>(n);
  }
  std::string answer;
  const double start = Seconds();
  char buffer[4096];
  while (Seconds() - start < 10.0) {
    const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    if (n > 0) {
      answer.append(buffer, static_cast<size_t>(n));
      continue;
    }
    if (n == 0) break;
    if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) break;
    usleep(20000);
  }
  close(fd);
  return answer;
}

// Answers the one XML-RPC call waiting on listener with an array of one
// integer; whether a call came within seconds.
inline bool AnswerOneCall(int listener, int value, double seconds) {
  pollfd waiting{listener, POLLIN, 0};
  if (poll(&waiting, 1, static_cast<int>(seconds * 1000)) != 1) return false;
  const int call = accept(listener, nullptr, nullptr);
  if (call < 0) return false;
  std::string request;
  char buffer[4096];
  const double start = Seconds();
  while (request.find("</methodCall>") == std::string::npos && Seconds() - start < seconds) {
    const ssize_t n = recv(call, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    request.append(buffer, static_cast<size_t>(n));
  }
  const std::string body = "<?xml version=\"1.0\"?><methodResponse><params><param><value><array><data><value><i4>" +
                           std::to_string(value) + "</i4></value></data></array></value></param></params></methodResponse>";
  const std::string answer = "HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\nContent-length: " +
                             std::to_string(body.size()) + "\r\n\r\n" + body;
  const bool sent = send(call, answer.data(), answer.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(answer.size());
  close(call);
  return sent;
}

// The "%s_%04d" output of frame of a job whose output is base + extension.
inline std::string FrameOutput(const std::string& base, int frame, const std::string& extension) {
  char number[16];
  std::snprintf(number, sizeof number, "_%04d", frame);
  return base + number + extension;
}

// Waits until every frame's output exists; false after seconds.
inline bool WaitForOutputs(const std::string& base, int first, int last, const std::string& extension,
                           double seconds) {
  const double start = Seconds();
  for (;;) {
    bool all = true;
    for (int f = first; f <= last && all; ++f) all = access(FrameOutput(base, f, extension).c_str(), F_OK) == 0;
    if (all) return true;
    if (Seconds() - start > seconds) return false;
    usleep(100000);
  }
}

// Settings for test queues: a vanished peer is noticed within seconds, not
// minutes, and every queue holds the same farm key.
inline QueueSettings TestQueueSettings(const std::string& hostExe, const std::string& nodeExe) {
  QueueSettings settings;
  settings.hostExe = hostExe;
  settings.nodeExe = nodeExe;
  settings.peerTimeout = 5;
  settings.probePulses = 1;
  settings.key = std::string(64, 'a');
  return settings;
}

using QueueList = std::vector<std::unique_ptr<QueueProcess>>;

// A queue with its files in folder (made here) on address, knowing peers;
// queues keeps it.
inline QueueProcess* AddQueue(QueueList& queues, const std::string& folder, const std::string& address,
                              const std::vector<std::string>& peers, const QueueSettings& settings) {
  mkdir(folder.c_str(), 0700);
  queues.emplace_back(new QueueProcess(folder, address, peers, settings));
  return queues.back().get();
}

// Queue k (0 = A) among n, each knowing all the others, with its files in
// folder; behaviour for its stand-in node.
inline QueueProcess* AddPeerQueue(QueueList& queues, const std::string& folder, int k, int n,
                                  QueueSettings settings, const std::vector<std::string>& behaviour = {}) {
  std::vector<std::string> peers;
  for (int i = 0; i < n; ++i)
    if (i != k) peers.push_back(Address(i));
  settings.behaviour = behaviour;
  return AddQueue(queues, folder, Address(k), peers, settings);
}

// Every queue's log, each under its address, and with nodeLogs its render
// node's log after it.
inline std::string QueueLogs(const QueueList& queues, bool nodeLogs) {
  std::string all;
  for (const auto& q : queues) {
    all += "---- " + q->Address() + "\n" + q->Log();
    if (nodeLogs) all += "---- node\n" + q->NodeLog();
  }
  return all;
}

}  // namespace qunet
