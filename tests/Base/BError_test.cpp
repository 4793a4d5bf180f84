/*
 * Checks that the static calls of BError, and the free warning functions, are forwarded to the one
 * installed BAlert and that its answer comes back. The fixture clears BError::msAlert before each
 * test and restores it afterwards. The tests cover no alert, the base class's default answers,
 * replacing the alert, and a recording subclass that shows exactly which arguments arrive.
 */
#include "BError.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Records what it was asked and answers with a chosen value.
class RecordingAlert : public BAlert {
 public:
  explicit RecordingAlert(BError::RESPONSE answer) : fAnswer(answer) {}
  BError::RESPONSE Show(BError::TYPE type, long id, const char* text) override {
    // The type is written as its number, so the expected texts also fix the enum values: kError is
    // 1 and kNote is 2. A null text is spelled out because appending a null pointer to a string is
    // undefined.
    fCalls.push_back("Show " + std::to_string(type) + " " + std::to_string(id) + " " + (text ? text : "<null>"));
    return fAnswer;
  }
  BError::RESPONSE Show(BError::TYPE type, long a, long b, long c) override {
    fCalls.push_back("Show " + std::to_string(type) + " " + std::to_string(a) + " " + std::to_string(b) + " " +
                     std::to_string(c));
    return fAnswer;
  }
  BError::RESPONSE SimpleYesNo(long a, long b) override {
    fCalls.push_back("YesNo " + std::to_string(a) + " " + std::to_string(b));
    return fAnswer;
  }
  BError::RESPONSE SimpleOkCancel(long a, long b) override {
    fCalls.push_back("OkCancel " + std::to_string(a) + " " + std::to_string(b));
    return fAnswer;
  }
  void SimpleOk(long a, long b) override { fCalls.push_back("Ok " + std::to_string(a) + " " + std::to_string(b)); }

  BError::RESPONSE fAnswer;
  // One text per call, in order, so a single comparison covers the method, its arguments, the
  // order and any surplus call.
  std::vector<std::string> fCalls;
};

// The installed alert object is process-wide: each test starts without one
// and leaves things as it found them.
class BErrorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = BError::msAlert;
    BError::msAlert = nullptr;
  }
  // The tests install alerts that live on their own stack, so the pointer must not stay installed
  // once a test body has ended.
  void TearDown() override { BError::msAlert = saved_; }

  BAlert* saved_ = nullptr;
};

TEST_F(BErrorTest, WithoutAlertObjectEveryCallAnswersZero) {
  EXPECT_EQ(BError::Show(BError::kError, 5, "text"), 0);
  EXPECT_EQ(BError::Show(BError::kError, 1, 2, 3), 0);
  EXPECT_EQ(BError::SimpleYesNo(1, 2), 0);
  EXPECT_EQ(BError::SimpleOkCancel(1, 2), 0);
  EXPECT_EQ(BError::SimpleOk(1, 2), 0);
  char text[] = "nobody listens";
  berrorPutWarning(text);
  bWarning("nobody listens");
  // The first byte is the length. The literal is split because a, b and c are hex digits and would
  // otherwise be read as part of the \x03 escape.
  PutWarning(reinterpret_cast<const unsigned char*>("\x03" "abc"));
  EXPECT_EQ(BError::msAlert, nullptr);
}

TEST_F(BErrorTest, BaseAlertAnswersOne) {
  BAlert alert;
  EXPECT_EQ(BError::SetAlertObject(&alert), nullptr);
  EXPECT_EQ(BError::Show(BError::kWarning, 0, "text"), 1);
  EXPECT_EQ(BError::Show(BError::kWarning, 1, 2, 3), 1);
  EXPECT_EQ(BError::SimpleYesNo(1, 2), 1);
  EXPECT_EQ(BError::SimpleOkCancel(1, 2), 1);
  // SimpleOk of an alert returns nothing, so this call gives 0 with or without an alert, unlike
  // the others, which pass on the base class's 1.
  EXPECT_EQ(BError::SimpleOk(1, 2), 0);
}

TEST_F(BErrorTest, SetAlertObjectReturnsThePreviousAndIgnoresNull) {
  BAlert first, second;
  EXPECT_EQ(BError::SetAlertObject(&first), nullptr);
  // Passing null changes nothing and still returns the current alert, so it serves as a way to
  // query it.
  EXPECT_EQ(BError::SetAlertObject(nullptr), &first);
  EXPECT_EQ(BError::msAlert, &first);
  EXPECT_EQ(BError::SetAlertObject(&second), &first);
  EXPECT_EQ(BError::msAlert, &second);
}

// The answer is one that the base class does not give, and the negative numbers show that signs
// survive the forwarding.
TEST_F(BErrorTest, CallsAndAnswersPassThroughUnchanged) {
  RecordingAlert alert(BError::kResponseNoCancel);
  BError::SetAlertObject(&alert);
  EXPECT_EQ(BError::Show(BError::kNote, -7, "disk full"), BError::kResponseNoCancel);
  EXPECT_EQ(BError::Show(BError::kError, 300, 12, -1), BError::kResponseNoCancel);
  EXPECT_EQ(BError::SimpleYesNo(300, 4), BError::kResponseNoCancel);
  EXPECT_EQ(BError::SimpleOkCancel(301, 5), BError::kResponseNoCancel);
  EXPECT_EQ(BError::SimpleOk(302, 6), 0);
  const std::vector<std::string> expected = {"Show 2 -7 disk full", "Show 1 300 12 -1", "YesNo 300 4",
                                             "OkCancel 301 5", "Ok 302 6"};
  EXPECT_EQ(alert.fCalls, expected);
}

TEST_F(BErrorTest, WarningsReachTheAlertAsTypeZero) {
  RecordingAlert alert(BError::kResponseYesOk);
  BError::SetAlertObject(&alert);
  char text[] = "careful";
  berrorPutWarning(text);
  bWarning("plain");
  bWarning(nullptr);  // nothing
  PutWarning(reinterpret_cast<const unsigned char*>("\x05" "hello world"));  // only the counted bytes
  // A zero count is still a warning and arrives as an empty text, whereas a null pointer makes no
  // call. Six calls therefore leave four records.
  PutWarning(reinterpret_cast<const unsigned char*>("\x00"));
  PutWarning(nullptr);  // nothing
  const std::vector<std::string> expected = {"Show 0 0 careful", "Show 0 0 plain", "Show 0 0 hello",
                                             "Show 0 0 "};
  EXPECT_EQ(alert.fCalls, expected);
}

}  // namespace
