#include <gtest/gtest.h>

#include "CPB_Globals.h"
#include "CPB_Rect.h"
#include "PB_Window.h"

namespace {

float Two(void*) { return 2.0f; }
float OneAndHalf(void*) { return 1.5f; }
// Answers the context as a scale, to show the context is passed through.
float FromContext(void* ctx) { return *static_cast<float*>(ctx); }

class ScaleTest : public ::testing::Test {
 protected:
  void TearDown() override {
    PB_SetDPIBackingScaleProc(nullptr);
    PB_SetDPIUserScaleProc(nullptr);
    PB_SetDPIWindowScaleProc(nullptr);
  }
};

TEST_F(ScaleTest, ScalesMultiplyAndDefaultToOne) {
  struct Case {
    PB_DPIScaleProcPtr backing, user, window;
    float total, visual, userScale;
  } cases[] = {
      {nullptr, nullptr, nullptr, 1.0f, 1.0f, 1.0f},
      {Two, OneAndHalf, nullptr, 3.0f, 1.5f, 1.5f},
      {Two, nullptr, OneAndHalf, 3.0f, 1.5f, 1.0f},
      {Two, OneAndHalf, Two, 6.0f, 3.0f, 1.5f},
      {nullptr, Two, Two, 4.0f, 4.0f, 2.0f},
  };
  for (const Case& c : cases) {
    PB_SetDPIBackingScaleProc(c.backing);
    PB_SetDPIUserScaleProc(c.user);
    PB_SetDPIWindowScaleProc(c.window);
    EXPECT_EQ(c.user, PB_DPIUserScaleProc());
    EXPECT_EQ(c.window, PB_DPIWindowScaleProc());
    EXPECT_FLOAT_EQ(c.total, PB_GetDPITotalScale(nullptr));
    EXPECT_FLOAT_EQ(c.visual, PB_GetDPIVisualScale(nullptr));
    EXPECT_FLOAT_EQ(c.userScale, PB_GetDPIUserScale(nullptr));
  }
  float ctx = 1.25f;
  PB_SetDPIBackingScaleProc(nullptr);
  PB_SetDPIWindowScaleProc(nullptr);
  PB_SetDPIUserScaleProc(FromContext);
  EXPECT_FLOAT_EQ(1.25f, PB_GetDPIUserScale(&ctx));
  EXPECT_FLOAT_EQ(1.25f, PB_GetDPITotalScale(&ctx));
}

TEST(HeadlessInput, NothingIsPressedOrPending) {
  for (int k : {0, 53, 55, 56, 57, 58, 59, 127}) {
    EXPECT_FALSE(PB_KeyDown(k)) << k;
    EXPECT_FALSE(PB_KeyStillDown(k)) << k;
    EXPECT_FALSE(PB_QueueKeyDown(k)) << k;
  }
  EXPECT_FALSE(PB_ShiftKeyDown() || PB_ControlKeyDown() || PB_AltKeyDown() ||
               PB_CommandKeyDown() || PB_EscapeKeyDown() || PB_CapsLockToggled() ||
               PB_NumLockToggled() || PB_ScrollLockToggled());
  for (unsigned b : {0u, 1u, 2u}) {
    EXPECT_FALSE(PB_MouseDown(b));
    EXPECT_FALSE(PB_MouseStillDown(b));
  }
  EXPECT_FALSE(PB_AnyMessagesPending() || PB_MouseDownsPending(0) || PB_MouseUpsPending(0) ||
               PB_KeyDownsPending() || PB_KeyUpsPending() || PB_PaintsPending());
  PB_FlushMouseAndKeyboard();

  CPB_Point p{5, 6};
  EXPECT_FALSE(PB_GetMouse(nullptr, &p));
  EXPECT_EQ(0, p.x);
  EXPECT_EQ(0, p.y);
  p = {5, 6};
  EXPECT_FALSE(PB_GetMouseNoPoll(nullptr, &p));
  EXPECT_EQ(0, p.x);
  EXPECT_FALSE(PB_GetMouse(nullptr, nullptr));
  EXPECT_FALSE(PB_IsPollingMouse());
  EXPECT_FLOAT_EQ(1.0f, PB_GetTabletPressure());

  EXPECT_EQ(-3, PB_KeyCharToVirtual(static_cast<char>(-3))) << "sign-extended";
  EXPECT_EQ('A', PB_KeyVirtualToChar(0x141)) << "low byte";
}

TEST(HeadlessScreens, NoDisplayAnswers) {
  EXPECT_EQ(0, PB_GetScreenDepth());
  int r = 0, g = 0, b = 0;
  EXPECT_EQ(0, PB_GetScreenDepthShift(r, g, b));
  EXPECT_EQ(8, r);
  EXPECT_EQ(8, g);
  EXPECT_EQ(8, b);
  CPB_Rect v{1, 2, 3, 4};
  EXPECT_TRUE(PB_GetVirtualScreenRect(&v));
  EXPECT_EQ(0, v.left);
  EXPECT_EQ(0, v.right);
  EXPECT_EQ(0, v.bottom);
  EXPECT_FALSE(PB_GetVirtualScreenRect(nullptr));
  EXPECT_EQ(0, PB_GetMenuBarRect(0, 0));
  EXPECT_EQ(4, PB_GetCurrentOS());
  EXPECT_EQ(1, PB_GetNumProcessors());
  EXPECT_EQ(nullptr, PB_GetMainCommandLine());
  char msg[4] = "xyz";
  EXPECT_TRUE(GetMessageDescription(7, msg, sizeof msg));
  EXPECT_STREQ("", msg);
  EXPECT_TRUE(GetMessageDescription(7, nullptr, 0));
}

// The cursor state and procedure live in the globals.
class CursorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(PlatformBasics_Create());
    ASSERT_TRUE(PlatformBasicsOS_Create(0));
    sCalls = 0;
    sNested = true;
  }
  void TearDown() override {
    CPB_InitializeOS::Destroy();
    PlatformBasics_Destroy();
  }
  static CPB_GlobalsOSData* OS() { return CPB_Globals::Get_()->mOS; }
  static void Proc(HostUIObject*, CPB_Point* where) {
    ++sCalls;
    sLast = *where;
    sNested = PB_CallCursorProc(nullptr, where);
  }
  static int sCalls;
  static bool sNested;
  static CPB_Point sLast;
};
int CursorTest::sCalls = 0;
bool CursorTest::sNested = true;
CPB_Point CursorTest::sLast{0, 0};

TEST_F(CursorTest, ShowAndHideDoNotNest) {
  ASSERT_NE(nullptr, OS());
  EXPECT_EQ(0, OS()->mCursorHidden);
  PB_HideCursor();
  PB_HideCursor();
  EXPECT_EQ(-1, OS()->mCursorHidden);
  PB_ShowCursor();
  EXPECT_EQ(0, OS()->mCursorHidden) << "one show undoes any number of hides";
}

TEST_F(CursorTest, CursorProcedureRunsOnceAndNotReentrantly) {
  CPB_Point where{3, 4};
  EXPECT_FALSE(PB_CallCursorProc(nullptr, &where)) << "no procedure stored";
  ASSERT_TRUE(PB_Setup_CursorProc(Proc));
  EXPECT_FALSE(PB_CallCursorProc(nullptr, nullptr));
  EXPECT_EQ(0, sCalls);
  EXPECT_TRUE(PB_CallCursorProc(nullptr, &where));
  EXPECT_EQ(1, sCalls);
  EXPECT_EQ(3, sLast.x);
  EXPECT_EQ(4, sLast.y);
  EXPECT_FALSE(sNested) << "a call from inside the procedure is refused";
  EXPECT_EQ(0, OS()->mInCursorProc);
  EXPECT_TRUE(PB_CallCursorProc());
  EXPECT_EQ(2, sCalls);
  EXPECT_EQ(0, sLast.x) << "the (absent) pointer's default position";
}

}  // namespace
