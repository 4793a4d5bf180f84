// The Quorvel program itself: one copy per user.

#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "TempFolder.h"

extern char** environ;

namespace {

// Any file in the lock folder: its name carries the login name.
bool HasLockFile(const std::string& folder) {
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return false;
  bool found = false;
  while (dirent* e = readdir(dir))
    if (e->d_name[0] != '.') found = true;
  closedir(dir);
  return found;
}

class QuorvelProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* display = getenv("DISPLAY");
    if (display == nullptr || display[0] == '\0') GTEST_SKIP() << "no display";
    ASSERT_TRUE(fHome.Ok());
    mkdir(fHome.File("data").c_str(), 0700);
    mkdir(fHome.File("run").c_str(), 0700);
  }

  pid_t Start() {
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string entry = *e;
      if (entry.rfind("XDG_DATA_HOME=", 0) == 0 || entry.rfind("XDG_RUNTIME_DIR=", 0) == 0 ||
          entry.rfind("ASAN_OPTIONS=", 0) == 0)
        continue;
      env.push_back(entry);
    }
    env.push_back("XDG_DATA_HOME=" + fHome.File("data"));
    env.push_back("XDG_RUNTIME_DIR=" + fHome.File("run"));
    // The program's exit is abrupt when it is stopped; its leaks are not checked here.
    env.push_back("ASAN_OPTIONS=detect_leaks=0");
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(&e[0]);
    envp.push_back(nullptr);
    std::string exe = DRAVO_QUORVEL_EXE;
    char* argv[] = {&exe[0], nullptr};
    pid_t pid = -1;
    if (posix_spawn(&pid, exe.c_str(), nullptr, nullptr, argv, envp.data()) != 0) return -1;
    return pid;
  }

  testsupport::TempFolder fHome{"dravo_quorvel"};
};

TEST_F(QuorvelProgramTest, SecondCopyForTheSameUserEndsAtOnce) {
  const pid_t first = Start();
  ASSERT_GT(first, 0);
  // The first copy holds the per-user lock once it has started.
  const std::string lock = fHome.File("run/QuorvelSingleInstanceCheck");
  bool locked = false;
  for (int i = 0; i < 600 && !locked && waitpid(first, nullptr, WNOHANG) == 0; ++i) {
    locked = HasLockFile(lock);
    if (!locked) usleep(100000);
  }
  ASSERT_TRUE(locked) << "the first copy took the lock";

  const pid_t second = Start();
  ASSERT_GT(second, 0);
  int status = 0;
  ASSERT_EQ(waitpid(second, &status, 0), second);
  EXPECT_TRUE(WIFEXITED(status)) << "the second copy ended by itself";
  EXPECT_EQ(waitpid(first, nullptr, WNOHANG), 0) << "the first copy still runs";

  kill(first, SIGTERM);
  waitpid(first, &status, 0);
}

}  // namespace
