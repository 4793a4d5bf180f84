#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "HostMachineId.h"
#include "TempFolder.h"

namespace {

// A scratch folder with a fake interface list and a fake state folder.
class HostMachineIdTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(tmp_.Ok());
    root_ = tmp_.Path();
    net_ = root_ + "/net";
    state_ = root_ + "/state";
    ASSERT_EQ(0, mkdir(net_.c_str(), 0700));
  }

  void AddInterface(const std::string& name, const std::string& address, int index) {
    const std::string dir = net_ + "/" + name;
    ASSERT_EQ(0, mkdir(dir.c_str(), 0700));
    std::ofstream(dir + "/address") << address << "\n";
    if (index > 0) std::ofstream(dir + "/ifindex") << index << "\n";
  }
  std::string IdFile() const { return state_ + "/dravo/machine-id"; }

  testsupport::TempFolder tmp_{"machineid_test"};
  std::string root_, net_, state_;
};

std::string Hex(const unsigned char id[kHostMachineIdSize]) {
  char buf[2 * kHostMachineIdSize + 1];
  for (int i = 0; i < kHostMachineIdSize; ++i) std::snprintf(buf + 2 * i, 3, "%02x", id[i]);
  return buf;
}

}  // namespace

TEST_F(HostMachineIdTest, FirstInterfaceWithARealAddressWins) {
  AddInterface("lo", "00:00:00:00:00:00", 1);
  AddInterface("docker0", "02:42:ac:11:00:01", 5);
  AddInterface("eth0", "52:54:00:12:34:56", 2);
  AddInterface("dummy0", "00:00:00:00:00:00", 3);  // a zero address is no identifier
  AddInterface("tun0", "00:00:00:00", 4);           // not a six-byte address
  unsigned char id[kHostMachineIdSize];
  ASSERT_TRUE(HostMachineIdFrom(net_.c_str(), state_.c_str(), id));
  EXPECT_EQ("525400123456", Hex(id));
  EXPECT_NE(0, access(state_.c_str(), F_OK)) << "no state is written when an interface serves";
}

TEST_F(HostMachineIdTest, WithoutInterfacesARandomIdIsKeptPrivately) {
  AddInterface("lo", "00:00:00:00:00:00", 1);
  AddInterface("ib0", "80:00:02:08:fe:80:00:00:00:00:00:00:00:02:c9:03:00:0f:ef:51", 2);
  AddInterface("gre0", "zz:zz:zz:zz:zz:zz", 3);
  unsigned char first[kHostMachineIdSize], second[kHostMachineIdSize];
  ASSERT_TRUE(HostMachineIdFrom(net_.c_str(), state_.c_str(), first));
  ASSERT_TRUE(HostMachineIdFrom(net_.c_str(), state_.c_str(), second));
  EXPECT_EQ(Hex(first), Hex(second)) << "the identifier stays the same across calls";
  EXPECT_EQ(0x02, first[0] & 0x03) << "locally administered, not a group address";

  struct stat st;
  ASSERT_EQ(0, stat((state_ + "/dravo").c_str(), &st));
  EXPECT_EQ(0u, st.st_mode & 0077) << "the folder is private";
  ASSERT_EQ(0, stat(IdFile().c_str(), &st));
  EXPECT_EQ(0u, st.st_mode & 0077) << "the file is private";
  std::string text;
  std::getline(std::ifstream(IdFile()), text);
  EXPECT_EQ(Hex(first), text);
}

TEST_F(HostMachineIdTest, DamagedStoredIdIsReplacedOnce) {
  ASSERT_EQ(0, mkdir(state_.c_str(), 0700));
  ASSERT_EQ(0, mkdir((state_ + "/dravo").c_str(), 0700));
  const char* damaged[] = {"", "xyz", "000000000000", "0123456789abcdef0123"};
  for (const char* text : damaged) {
    SCOPED_TRACE(text);
    std::ofstream(IdFile(), std::ios::trunc) << text;
    unsigned char first[kHostMachineIdSize], second[kHostMachineIdSize];
    ASSERT_TRUE(HostMachineIdFrom(nullptr, state_.c_str(), first));
    ASSERT_TRUE(HostMachineIdFrom(nullptr, state_.c_str(), second));
    EXPECT_EQ(Hex(first), Hex(second));
    EXPECT_NE(std::string(kHostMachineIdSize * 2, '0'), Hex(first));
  }
}

TEST_F(HostMachineIdTest, StoredIdIsReadBack) {
  ASSERT_EQ(0, mkdir(state_.c_str(), 0700));
  ASSERT_EQ(0, mkdir((state_ + "/dravo").c_str(), 0700));
  std::ofstream(IdFile()) << "0A1b2C3d4E5f\n";
  unsigned char id[kHostMachineIdSize];
  ASSERT_TRUE(HostMachineIdFrom(nullptr, state_.c_str(), id));
  EXPECT_EQ("0a1b2c3d4e5f", Hex(id));
}

TEST_F(HostMachineIdTest, LinkedStateFolderIsNotTrusted) {
  ASSERT_EQ(0, mkdir(state_.c_str(), 0700));
  const std::string elsewhere = root_ + "/elsewhere";
  ASSERT_EQ(0, mkdir(elsewhere.c_str(), 0700));
  ASSERT_EQ(0, symlink(elsewhere.c_str(), (state_ + "/dravo").c_str()));
  unsigned char id[kHostMachineIdSize];
  EXPECT_FALSE(HostMachineIdFrom(nullptr, state_.c_str(), id));
  EXPECT_NE(0, access((elsewhere + "/machine-id").c_str(), F_OK));
}

TEST_F(HostMachineIdTest, MachineIdFollowsTheEnvironmentStateFolder) {
  ASSERT_EQ(0, setenv("XDG_STATE_HOME", state_.c_str(), 1));
  unsigned char a[kHostMachineIdSize], b[kHostMachineIdSize], expected[kHostMachineIdSize];
  ASSERT_TRUE(HostMachineId(a));
  ASSERT_TRUE(HostMachineId(b));
  ASSERT_TRUE(HostMachineIdFrom("/sys/class/net", state_.c_str(), expected));
  unsetenv("XDG_STATE_HOME");
  EXPECT_EQ(Hex(a), Hex(b));
  EXPECT_EQ(Hex(expected), Hex(a));
}
