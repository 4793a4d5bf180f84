// The call a copy of the queue program makes when it starts
// (QUAskRunningQueueToFront: "BringToFront" to whatever holds the command
// port on this machine), answered with the input: another program may hold
// the port and answer anything. The input is everything that program sends
// back on each connection the call makes (the library makes it again when
// a connection ends before its first byte), HTTP header included.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "QURpc.h"

// The XML-RPC library itself loses a few bytes on some malformed values
// (its own parser, not ours); those are not findings here.
extern "C" const char* __lsan_default_suppressions() { return "leak:libflxmlrpc.so\n"; }

namespace {

struct Listener {
  int fd = -1;
  int port = 0;
  Listener() {
    fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof a;
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, 8) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length) != 0)
      std::abort();
    port = ntohs(a.sin_port);
  }
};

// Reads the call (its header and as much body as it announces, bounded),
// then sends the answer and closes.
void Answer(int fd, const uint8_t* data, size_t size) {
  std::string in;
  char buffer[4096];
  for (;;) {
    const size_t end = in.find("\r\n\r\n");
    if (end != std::string::npos) {
      const char* length = strcasestr(in.c_str(), "Content-length:");
      const size_t want = end + 4 + (length != nullptr ? static_cast<size_t>(std::atoi(length + 15)) : 0);
      if (in.size() >= want) break;
    }
    if (in.size() > 65536) break;
    const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    in.append(buffer, static_cast<size_t>(n));
  }
  size_t sent = 0;
  while (sent < size) {
    const ssize_t n = send(fd, data + sent, size - sent, MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += static_cast<size_t>(n);
  }
  close(fd);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Listener listener;
  int wake[2];
  if (pipe2(wake, O_CLOEXEC) != 0) std::abort();
  // Every connection of the call gets the answer, until the call is over.
  std::thread holder([&] {
    for (;;) {
      pollfd p[2] = {{listener.fd, POLLIN, 0}, {wake[0], POLLIN, 0}};
      if (poll(p, 2, -1) < 0) break;
      if (p[1].revents != 0) break;
      const int fd = accept4(listener.fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd >= 0) Answer(fd, data, size);
    }
  });
  volatile bool answered = QUAskRunningQueueToFront("127.0.0.1", listener.port, 10.0);
  (void)answered;
  const char byte = 1;
  if (write(wake[1], &byte, 1) != 1) std::abort();
  holder.join();
  close(wake[0]);
  close(wake[1]);
  return 0;
}
