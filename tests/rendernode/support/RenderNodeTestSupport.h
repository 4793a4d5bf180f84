#pragma once

// Helpers of the render node tests: free ports, XML-RPC calls as the render
// queue makes them, raw socket exchanges and child processes.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <XmlRpc.h>

#include "BNetworkInterface.h"

extern char** environ;

namespace rnsupport {

// A loopback TCP port nothing listens on right now; -1 when none can be had.
inline int FreePort() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return -1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  int port = -1;
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
    port = ntohs(address.sin_port);
  close(fd);
  return port;
}

// A socket listening on the loopback port (holds it busy); -1 on failure.
inline int HoldPort(int port) { return BListenTcp("127.0.0.1", port, false, nullptr); }

// One XML-RPC call to "localhost", as the render queue makes it. ok tells
// whether an answer came that is not a fault.
inline XmlRpc::XmlRpcValue Call(int port, const char* method, const XmlRpc::XmlRpcValue& params, bool* ok,
                                double timeout = 2.0, bool* fault = nullptr) {
  XmlRpc::XmlRpcClient client("localhost", port);
  XmlRpc::XmlRpcValue result;
  bool answered = client.execute(method, params, result, timeout);
  if (fault) *fault = answered && client.isFault();
  if (ok) *ok = answered && !client.isFault();
  client.close();
  return result;
}

inline XmlRpc::XmlRpcValue Call(int port, const char* method, bool* ok, double timeout = 2.0) {
  XmlRpc::XmlRpcValue none;
  return Call(port, method, none, ok, timeout);
}

inline XmlRpc::XmlRpcValue IntParam(int value) {
  XmlRpc::XmlRpcValue params;
  params.setSize(1);
  params[0] = value;
  return params;
}

// Connects to the loopback port; -1 on failure.
inline int Connect(int port, const char* address = "127.0.0.1") {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a;
  memset(&a, 0, sizeof a);
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  inet_pton(AF_INET, address, &a.sin_addr);
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// The whole content of the file at path; "" when it cannot be read.
inline std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Reads until the peer closes or nothing comes for timeoutMs. closed tells
// whether the peer closed the connection.
inline std::string ReadAll(int fd, int timeoutMs, bool* closed) {
  std::string out;
  *closed = false;
  for (;;) {
    pollfd p = {fd, POLLIN, 0};
    if (poll(&p, 1, timeoutMs) <= 0) return out;
    char buffer[4096];
    ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) {
      *closed = true;
      return out;
    }
    out.append(buffer, static_cast<size_t>(n));
  }
}

// Sends bytes on a fresh connection (then ends the sending side when
// endSending), and returns what comes back before the server closes or goes
// quiet.
inline std::string RawExchange(int port, const std::string& bytes, bool endSending, bool* closed,
                               int timeoutMs = 3000) {
  int fd = Connect(port);
  if (fd < 0) {
    *closed = true;
    return std::string();
  }
  size_t sent = 0;
  while (sent < bytes.size()) {
    ssize_t n = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += static_cast<size_t>(n);
  }
  if (endSending) shutdown(fd, SHUT_WR);
  std::string answer = ReadAll(fd, timeoutMs, closed);
  close(fd);
  return answer;
}

inline std::string HttpPost(const std::string& body, const std::string& extraHeader = "") {
  return "POST /RPC2 HTTP/1.0\r\nUser-Agent: test\r\nHost: localhost\r\nContent-Type: text/xml\r\n" + extraHeader +
         "Content-length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// Polls condition every stepMs until it holds or timeoutMs pass.
inline bool WaitUntil(const std::function<bool()>& condition, int timeoutMs, int stepMs = 20) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (std::chrono::steady_clock::now() < end) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(stepMs));
  }
  return condition();
}

// A child process with its standard output and error in files.
class Child {
 public:
  Child(const std::string& exe, const std::vector<std::string>& args, const std::vector<std::string>& extraEnv,
        const std::string& outFile, const std::string& errFile)
      : fOut(outFile), fErr(errFile) {
    std::vector<std::string> argStore;
    argStore.push_back(exe);
    argStore.insert(argStore.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : argStore) argv.push_back(&a[0]);
    argv.push_back(nullptr);
    std::vector<std::string> envStore;
    for (char** e = environ; *e; ++e) envStore.push_back(*e);
    envStore.insert(envStore.end(), extraEnv.begin(), extraEnv.end());
    std::vector<char*> envp;
    for (std::string& e : envStore) envp.push_back(&e[0]);
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (posix_spawn(&fPid, exe.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0) fPid = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~Child() {
    if (fPid > 0 && !fExited) {
      kill(fPid, SIGKILL);
      waitpid(fPid, nullptr, 0);
    }
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  bool Started() const { return fPid > 0; }
  pid_t Pid() const { return fPid; }
  // Waits for the exit; false when it does not come within timeoutMs.
  bool Wait(int timeoutMs) {
    if (fExited) return true;
    return WaitUntil(
        [this] {
          int status = 0;
          if (waitpid(fPid, &status, WNOHANG) != fPid) return false;
          fExited = true;
          fStatus = status;
          return true;
        },
        timeoutMs, 10);
  }
  bool Running() {
    if (fExited) return false;
    return !Wait(0);
  }
  // The exit status, or -1000 when it did not exit normally.
  int ExitCode() const { return WIFEXITED(fStatus) ? WEXITSTATUS(fStatus) : -1000; }

 private:
  pid_t fPid = -1;
  bool fExited = false;
  int fStatus = 0;
  std::string fOut;
  std::string fErr;
};

}  // namespace rnsupport
