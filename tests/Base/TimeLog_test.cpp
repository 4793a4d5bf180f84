/*
 * Checks the text that TimeLog writes, its elapsed times, and the microsecond clock helpers. Each
 * log test gets its own temporary folder, lets the log object go out of scope, then matches the
 * whole file against a pattern, because dates and durations vary from run to run.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

#include "TimeLog.h"
#include "TempFolder.h"

namespace {

class TimeLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(tmp_.Ok());
    dir_ = tmp_.Path();
    path_ = dir_ + "/timing.log";
  }
  std::string Contents() const {
    std::ifstream in(path_, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

  testsupport::TempFolder tmp_{"timelog_test"};
  std::string dir_;
  std::string path_;
};

// A date such as "Mon Jan  5 09:03:07 2015" with its newline; a one-digit day is padded with a
// space.
const char* const kStamp = "[A-Z][a-z]{2} [A-Z][a-z]{2} [ 1-3][0-9] [0-9]{2}:[0-9]{2}:[0-9]{2} [0-9]{4}\n";
const char* const kSeconds = "[0-9]+\\.[0-9]{6}    seconds\n\n\n";

}  // namespace

TEST_F(TimeLogTest, WritesStartAndNowLines) {
  {
    // The inner scope destroys the log before Contents() reads the file.
    TimeLog log(path_.c_str());
    log.Start("render");
    log.Now("lap one");
    log.Now("lap two");
  }
  const std::string want = std::string("render\t") + kStamp + "\n" + "lap one\t" + kSeconds +
                           "lap two\t" + kSeconds;
  EXPECT_TRUE(std::regex_match(Contents(), std::regex(want))) << Contents();
}

TEST_F(TimeLogTest, AppendsToExistingFile) {
  {
    std::ofstream out(path_);
    out << "earlier\n";
  }
  {
    TimeLog log(path_.c_str());
    log.Start("a");
  }
  {
    TimeLog log(path_.c_str());
    log.Start("b");
    log.Now(nullptr);  // a missing label prints as empty
  }
  const std::string want = std::string("earlier\na\t") + kStamp + "\nb\t" + kStamp + "\n\t" + kSeconds;
  EXPECT_TRUE(std::regex_match(Contents(), std::regex(want))) << Contents();
}

TEST_F(TimeLogTest, UnopenableFileStillTimes) {
  const std::string missing = dir_ + "/no/such/folder/log.txt";
  // A null path must behave like one that cannot be opened.
  const char* const paths[] = {missing.c_str(), nullptr};
  for (const char* p : paths) {
    TimeLog log(p);
    log.Start("x");
    log.Now("y");
    const float first = log.SecondsElasped();
    EXPECT_GE(first, 0.0f);
    EXPECT_GE(log.SecondsElasped(), first);
  }
  struct stat st;
  // Opening the log must not have created the absent folders.
  EXPECT_NE(0, stat((dir_ + "/no").c_str(), &st));
}

TEST(MicrosecondCount, ToDoubleCombinesHalves) {
  struct Case {
    // The low half comes first: {5, 1} is 1 * 4294967296 + 5 = 4294967301.
    UnsignedWide w;
    double want;
  };
  const Case cases[] = {
      {{0, 0}, 0.0},
      {{5, 0}, 5.0},
      {{0, 1}, 4294967296.0},
      {{5, 1}, 4294967301.0},
      {{0xFFFFFFFFu, 0}, 4294967295.0},
      {{0xFFFFFFFFu, 0xFFFFFFFFu}, 18446744073709551615.0},
  };
  // Exact comparison works even for the largest value, whose literal is rounded to a double too.
  for (const Case& c : cases) EXPECT_EQ(c.want, MicrosecondToDouble(&c.w));
}

TEST(MicrosecondCount, ClockNeverGoesBack) {
  UnsignedWide a{}, b{};
  BReadMicroseconds(&a);
  BReadMicroseconds(&b);
  const uint64_t x = (static_cast<uint64_t>(a.hi) << 32) | a.lo;
  const uint64_t y = (static_cast<uint64_t>(b.hi) << 32) | b.lo;
  EXPECT_GT(x, 0u);
  // Equal readings are allowed, as both calls may fall within one clock tick.
  EXPECT_LE(x, y);
}
