#pragma once

// A second network namespace joined to the test's own by a virtual cable: a
// machine of its own on the LAN 10.77.0.0/24, where the test's side is
// 10.77.0.1 and the other machine 10.77.0.2. Programs run there through a
// wrapper script (Wrapper), and a thread of the test enters it with Enter
// (a thread's network namespace is its own).
//
// Needs root and `ip`; Ok() says whether it could be made.

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "TempFolder.h"

namespace qunet {

class OtherMachine {
 public:
  static constexpr const char* kOwnAddress = "10.77.0.1";
  static constexpr const char* kAddress = "10.77.0.2";

  OtherMachine() {
    int ready[2];
    if (pipe(ready) != 0) return;
    fHolder = fork();
    if (fHolder == 0) {
      close(ready[0]);
      const char byte = unshare(CLONE_NEWNET) == 0 ? 1 : 0;
      if (write(ready[1], &byte, 1) != 1) _exit(1);
      pause();
      _exit(0);
    }
    close(ready[1]);
    char byte = 0;
    const bool unshared = fHolder > 0 && read(ready[0], &byte, 1) == 1 && byte == 1;
    close(ready[0]);
    if (!unshared) return;
    const std::string ns = "/proc/" + std::to_string(fHolder) + "/ns/net";
    fOk = Run("ip link add farmA type veth peer name farmB netns " + std::to_string(fHolder)) &&
          Run(std::string("ip addr add ") + kOwnAddress + "/24 dev farmA") && Run("ip link set farmA up") &&
          Run("nsenter --net=" + ns + " sh -c 'ip link set lo up && ip addr add " + kAddress +
              "/24 dev farmB && ip link set farmB up'");
    fNamespace = ns;
  }
  ~OtherMachine() {
    Run("ip link del farmA 2>/dev/null");
    if (fHolder > 0) {
      kill(fHolder, SIGKILL);
      waitpid(fHolder, nullptr, 0);
    }
  }
  OtherMachine(const OtherMachine&) = delete;
  OtherMachine& operator=(const OtherMachine&) = delete;

  bool Ok() const { return fOk; }
  // A program that runs program inside the other machine.
  std::string Wrapper(const testsupport::TempFolder& folder, const std::string& program) const {
    const std::string path = folder.File("other-machine-host");
    folder.WriteFile("other-machine-host", "#!/bin/sh\nexec nsenter --net=" + fNamespace + " " + program + " \"$@\"\n");
    chmod(path.c_str(), 0700);
    return path;
  }
  // Moves the calling thread into the other machine; its sockets are made
  // there from now on.
  bool Enter() const {
    const int fd = open(fNamespace.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool entered = setns(fd, CLONE_NEWNET) == 0;
    close(fd);
    return entered;
  }

 private:
  static bool Run(const std::string& command) { return std::system(command.c_str()) == 0; }
  pid_t fHolder = -1;
  bool fOk = false;
  std::string fNamespace;
};

}  // namespace qunet
