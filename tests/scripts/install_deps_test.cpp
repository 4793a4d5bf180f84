#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "TempFolder.h"

namespace {

const std::string kScript = std::string(DRAVO_TEST_DATA_DIR) + "/../../scripts/install-deps.sh";

// Runs the install script with a PATH that holds only stand-ins: package
// queries that find nothing installed, an apt-get and (when asked) a sudo
// that record their calls, and an id that reports the given user.
class InstallDeps : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(mFolder.Ok());
    ASSERT_EQ(0, mkdir(Bin().c_str(), 0755));
    ASSERT_EQ(0, symlink("/bin/grep", (Bin() + "/grep").c_str()));
    Tool("dpkg-query", "exit 1\n");
    Tool("apt-get", "echo \"apt-get $*\" >> '" + mFolder.File("calls") + "'\n");
  }

  std::string Bin() const { return mFolder.File("bin"); }

  void Tool(const std::string& name, const std::string& body) {
    mFolder.WriteFile("bin/" + name, "#!/bin/bash\n" + body);
    ASSERT_EQ(0, chmod((Bin() + "/" + name).c_str(), 0755));
  }

  // The exit status of the script; its error output goes to "err".
  int Run(int uid, bool withSudo) {
    Tool("id", "[ \"$1\" = -u ] && echo " + std::to_string(uid) + "\n");
    if (withSudo) Tool("sudo", "echo sudo >> '" + mFolder.File("calls") + "'\nexec \"$@\"\n");
    const std::string command = "env -i PATH='" + Bin() + "' /bin/bash '" + kScript + "' > '" +
                                mFolder.File("out") + "' 2> '" + mFolder.File("err") + "'";
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  testsupport::TempFolder mFolder{"installdeps"};
};

TEST_F(InstallDeps, WithoutRootOrSudoSaysWhatIsMissingAndFails) {
  EXPECT_NE(0, Run(1000, false));
  const std::string err = mFolder.ReadFile("err");
  EXPECT_NE(std::string::npos, err.find("run this script as root, or install sudo")) << err;
  EXPECT_NE(std::string::npos, err.find("libgtest-dev")) << "names the missing packages: " << err;
  EXPECT_EQ("", mFolder.ReadFile("calls")) << "nothing is installed";
}

TEST_F(InstallDeps, InstallsThroughSudoOrDirectlyAsRoot) {
  struct Case {
    int uid;
    bool withSudo;
    const char* prefix;  // what each apt-get call is preceded by
  } cases[] = {
      {1000, true, "sudo\n"},
      {0, false, ""},
      {0, true, ""},  // root does not need it
  };
  for (const Case& c : cases) {
    mFolder.WriteFile("calls", "");
    ASSERT_EQ(0, Run(c.uid, c.withSudo)) << c.uid << ": " << mFolder.ReadFile("err");
    const std::string calls = mFolder.ReadFile("calls");
    EXPECT_EQ(0u, calls.find(std::string(c.prefix) + "apt-get update -qq\n" + c.prefix +
                             "apt-get install -y -qq --no-install-recommends build-essential"))
        << c.uid << ": " << calls;
    unlink((Bin() + "/sudo").c_str());
  }
}

}  // namespace
