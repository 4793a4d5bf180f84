/*
 * Checks the platform layer as it behaves with no display: calls are made directly and their
 * answers compared with fixed expectations. The scale and cursor tests use fixtures, because the
 * procedures they store outlive a single call. ScaleTest puts the scale procedures back to null,
 * while CursorTest creates the globals before each test and destroys them afterwards. The other
 * tests need no setup and mostly fill an output with non-zero values first, so that an expected
 * zero shows the call wrote it.
 */
#include <gtest/gtest.h>
#include <cstring>

#include "CPB_Globals.h"
#include "CPB_Rect.h"
#include "PB_Window.h"

namespace {

// Ignores its argument, so the table can ask for scales with a null context.
float Two(void*) { return 2.0f; }
float OneAndHalf(void*) { return 1.5f; }
// Answers the context as a scale, to show the context is passed through.
float FromContext(void* ctx) { return *static_cast<float*>(ctx); }

// The scale procedures stay stored between tests, so TearDown sets all three back to null;
// otherwise a later test would start with a scale other than 1.
class ScaleTest : public ::testing::Test {
 protected:
  void TearDown() override {
    PB_SetDPIBackingScaleProc(nullptr);
    PB_SetDPIUserScaleProc(nullptr);
    PB_SetDPIWindowScaleProc(nullptr);
  }
};

// Total is backing * user * window, visual leaves out the backing scale, and the user scale stands
// alone. In the fourth case 2 * 1.5 * 2 gives a total of 6, 1.5 * 2 a visual scale of 3, and the
// user scale is 1.5.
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
    // All three are set in every round, null included, so nothing carries over from the case
    // before.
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
  // The last case left a window scale of 2; kept, it would make the total below 2.5 instead of
  // 1.25.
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
  // One expectation covers the whole chain: a single true answer fails it, without telling which
  // call gave it.
  EXPECT_FALSE(PB_ShiftKeyDown() || PB_ControlKeyDown() || PB_AltKeyDown() ||
               PB_CommandKeyDown() || PB_EscapeKeyDown() || PB_CapsLockToggled() ||
               PB_NumLockToggled() || PB_ScrollLockToggled());
  for (unsigned b : {0u, 1u, 2u}) {
    EXPECT_FALSE(PB_MouseDown(b));
    EXPECT_FALSE(PB_MouseStillDown(b));
  }
  EXPECT_FALSE(PB_AnyMessagesPending() || PB_MouseDownsPending(0) || PB_MouseUpsPending(0) ||
               PB_KeyDownsPending() || PB_KeyUpsPending() || PB_PaintsPending());
  // Has no result to compare; it only has to return when there is nothing to flush.
  PB_FlushMouseAndKeyboard();

  // Starts away from the origin, so that the zeros show the call stored a position even though it
  // answers false.
  CPB_Point p{5, 6};
  EXPECT_FALSE(PB_GetMouse(nullptr, &p));
  EXPECT_EQ(0, p.x);
  EXPECT_EQ(0, p.y);
  p = {5, 6};
  EXPECT_FALSE(PB_GetMouseNoPoll(nullptr, &p));
  EXPECT_EQ(0, p.x);
  // A null output is accepted as well, with the same answer.
  EXPECT_FALSE(PB_GetMouse(nullptr, nullptr));
  EXPECT_FALSE(PB_IsPollingMouse());
  EXPECT_FLOAT_EQ(1.0f, PB_GetTabletPressure());

  // The byte 0xFD has to come back as -3 and not as 253.
  EXPECT_EQ(-3, PB_KeyCharToVirtual(static_cast<char>(-3))) << "sign-extended";
  // 0x141 & 0xff is 0x41, which is 'A'; the higher bits are dropped.
  EXPECT_EQ('A', PB_KeyVirtualToChar(0x141)) << "low byte";
}

TEST(HeadlessScreens, NoDisplayAnswers) {
  EXPECT_EQ(0, PB_GetScreenDepth());
  // The shifts are stored as 8 each although the call answers 0, so the answer does not tell
  // whether the outputs were written.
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
  // Holds text beforehand, so the empty string must come from the call, which puts a terminator in
  // the first byte.
  char msg[4] = "xyz";
  EXPECT_TRUE(GetMessageDescription(7, msg, sizeof msg));
  EXPECT_STREQ("", msg);
  // Without a buffer the answer is still true, so true does not mean that text was stored.
  EXPECT_TRUE(GetMessageDescription(7, nullptr, 0));
}

// The cursor state and procedure live in the globals.
class CursorTest : public ::testing::Test {
 protected:
  // The globals come first and the system part second, because the system data hangs off the
  // globals; TearDown goes the other way round.
  void SetUp() override {
    ASSERT_TRUE(PlatformBasics_Create());
    ASSERT_TRUE(PlatformBasicsOS_Create(0));
    sCalls = 0;
    // Starts as true, so that a false afterwards proves Proc ran and its inner call was refused.
    sNested = true;
  }
  void TearDown() override {
    CPB_InitializeOS::Destroy();
    PlatformBasics_Destroy();
  }
  // Read afresh on each use, since every test gets globals of its own and a kept pointer would
  // outlast them.
  static CPB_GlobalsOSData* OS() { return CPB_Globals::Get_()->mOS; }
  // Records the call and then calls back into the layer. If the inner call were let through, it
  // would run Proc again and recurse without end.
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
  // The state goes 0, -1, -1, 0: a second hide changes nothing, so it is a flag and not a nesting
  // count.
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
  // With a procedure stored, a null point is refused before the procedure runs, which is why the
  // count stays at 0. Proc reads the point without a check and relies on this.
  EXPECT_FALSE(PB_CallCursorProc(nullptr, nullptr));
  EXPECT_EQ(0, sCalls);
  EXPECT_TRUE(PB_CallCursorProc(nullptr, &where));
  EXPECT_EQ(1, sCalls);
  EXPECT_EQ(3, sLast.x);
  EXPECT_EQ(4, sLast.y);
  EXPECT_FALSE(sNested) << "a call from inside the procedure is refused";
  // The marker must be back at 0 once the procedure returns, or the next call would be refused as
  // a nested one.
  EXPECT_EQ(0, OS()->mInCursorProc);
  // Without arguments the layer supplies a point of its own; Proc reads through the pointer, so it
  // may not be null.
  EXPECT_TRUE(PB_CallCursorProc());
  EXPECT_EQ(2, sCalls);
  EXPECT_EQ(0, sLast.x) << "the (absent) pointer's default position";
}

}  // namespace

namespace {

// Any non-null pointer stands for a window: the layer never looks inside.
HostUIObject* const kWindow = reinterpret_cast<HostUIObject*>(0x1000);

bool IsZero(const CPB_Rect& r) { return r.left == 0 && r.top == 0 && r.right == 0 && r.bottom == 0; }

// Runs functions of one signature from a table, then checks those with other signatures one by
// one. Each table entry is called with kWindow and with null, and null has to give false whatever
// the window's answer is.
TEST(HeadlessWindows, WindowCallsAnswerWithoutEffect) {
  // Calls answering a flag: their answer for a window and for null.
  struct Case {
    const char* name;
    bool (*call)(HostUIObject*);
    // The answer expected for kWindow only; the one for null is false throughout and needs no
    // field.
    bool withWindow;
  };
  // The lambdas capture nothing, so they convert to plain function pointers; they supply the
  // further arguments that the field's signature has no room for. The last two entries show that a
  // window counts as neither enabled nor visible, although enabling and showing it answered true.
  const Case cases[] = {
      {"show", PB_ShowWindow, true},
      {"select", PB_SetSelectedWindow, true},
      {"hide", PB_HideWindow, true},
      {"top most", PB_MakeWindowTopMost, true},
      {"enable", PB_EnableWindow, true},
      {"focus", PB_SetFocusWindow, true},
      {"maximise", PB_MaximizeWindow, true},
      {"minimise", PB_MinimizeWindow, true},
      {"restore", PB_RestoreWindow, true},
      {"invalidate", [](HostUIObject* w) { return PB_InvalidateWindow(w); }, true},
      {"resize", [](HostUIObject* w) { return PB_ResizeWindow(w, 10u, 20u); }, true},
      {"interactive resize", [](HostUIObject* w) { return PB_ResizeWindow(w, nullptr, nullptr); }, true},
      {"minimum size", [](HostUIObject* w) { return PB_SetMinWindowSize(w, 1, 1); }, true},
      {"title", [](HostUIObject* w) { return PB_SetWindowTitle(w, "x"); }, true},
      {"colour", [](HostUIObject* w) { return PB_SetWindowContentColor(w, 1, 2, 3); }, true},
      {"icon", [](HostUIObject* w) { return PB_SetWindowIcon(w, nullptr); }, true},
      {"enabled", PB_IsWindowEnabled, false},
      {"visible", PB_IsWindowVisible, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.call(kWindow), c.withWindow) << c.name;
    EXPECT_FALSE(c.call(nullptr)) << c.name << " refuses a null window";
  }

  // Calls the desktop answers with 0.
  CPB_Rect r{1, 2, 3, 4};
  CPB_Point p{5, 6};
  EXPECT_EQ(0, PB_MoveWindow(kWindow, &r));
  EXPECT_EQ(0, PB_MoveWindow(kWindow, &p));
  EXPECT_EQ(0, PB_CenterWindow(kWindow, nullptr));
  EXPECT_EQ(0, PB_DragWindow(kWindow, nullptr, nullptr));
  EXPECT_EQ(0, PB_ValidateWindow(kWindow));
  EXPECT_EQ(0, PB_MakeWindowNonTopMost(kWindow));
  EXPECT_EQ(0, PB_DisableWindow(kWindow));
  EXPECT_EQ(0, PB_SetWindowFont(kWindow, nullptr));
  EXPECT_EQ(0, PB_WindowExists(kWindow));
  EXPECT_EQ(nullptr, PB_WindowFromPoint(&p));
  EXPECT_EQ(nullptr, PB_GetSelectedWindow());
  EXPECT_EQ(nullptr, PB_GetFocusWindow());

  // Geometry comes back as zeros.
  EXPECT_TRUE(PB_WindowRect(kWindow, 0, &r));
  EXPECT_TRUE(IsZero(r));
  // Filled again, since the rectangle is already zero from the call above and would prove nothing.
  r = CPB_Rect{1, 2, 3, 4};
  EXPECT_TRUE(PB_WindowRect(nullptr, 0, &r)) << "a null window has an all-zero rectangle";
  EXPECT_TRUE(IsZero(r));
  EXPECT_FALSE(PB_WindowRect(kWindow, 0, nullptr));
  r = CPB_Rect{1, 2, 3, 4};
  EXPECT_TRUE(PB_ViewRect(kWindow, &r));
  EXPECT_TRUE(IsZero(r));
  int pad[4] = {9, 9, 9, 9};
  EXPECT_TRUE(PB_GetNonClientPadding(kWindow, &pad[0], &pad[1], &pad[2], &pad[3]));
  // The OR of the four values is 0 only when each of them is 0.
  EXPECT_EQ(0, pad[0] | pad[1] | pad[2] | pad[3]);
  // One missing output is enough to refuse the whole call.
  EXPECT_FALSE(PB_GetNonClientPadding(kWindow, &pad[0], nullptr, &pad[2], &pad[3]));

  // The title is empty and stored within the given size.
  char title[4] = "abc";
  EXPECT_TRUE(PB_GetWindowTitle(kWindow, title, sizeof title));
  EXPECT_STREQ("", title);
  // A size of 0 leaves no room even for the terminator, so the call fails.
  EXPECT_FALSE(PB_GetWindowTitle(kWindow, title, 0));
  // Starts as a real value, to show that "no parent" is stored as null and not just left unset.
  HostUIObject* parent = kWindow;
  EXPECT_TRUE(PB_GetParent(kWindow, &parent));
  EXPECT_EQ(nullptr, parent);
  EXPECT_FALSE(PB_GetParent(nullptr, &parent));
}

TEST(HeadlessWindows, ScreensConversionsAndEvents) {
  CPB_Rect r{1, 2, 3, 4};
  EXPECT_TRUE(PB_GetScreenClientRect(&r));
  EXPECT_TRUE(IsZero(r));
  r = CPB_Rect{1, 2, 3, 4};
  EXPECT_TRUE(PB_GetScreenWindowRect(&r));
  EXPECT_TRUE(IsZero(r));
  EXPECT_FALSE(PB_GetScreenClientRect(nullptr));

  CPB_Point p{7, 8};
  EXPECT_FALSE(PB_ForceRectIntoNearestMonitor(nullptr, &p));
  // Reaches 50 to the left of the origin and stays there, since there is no monitor to push it
  // into.
  r = CPB_Rect{-50, 10, 150, 60};
  EXPECT_TRUE(PB_ForceRectIntoNearestMonitor(&r, &p));
  EXPECT_EQ(-50, r.left);
  EXPECT_EQ(150, r.right);
  int cr = -1, cg = -1, cb = -1;
  EXPECT_FALSE(PB_GetScreenPixel(0, 0, cr, cg, cb));
  const PB_DesktopPoint flipped = PB_CocoaFlipScreenCoordinates(PB_DesktopPoint{3, 4});
  // x is kept and y only changes sign: (3, 4) becomes (3, -4).
  EXPECT_EQ(3, flipped.x);
  EXPECT_EQ(-4, flipped.y);

  // Conversions keep the point; null arguments are refused.
  bool (*const pointConversions[])(HostUIObject*, CPB_Point*) = {
      PB_WindowToScreen, PB_ScreenToWindow, PB_ClientToScreen, PB_ScreenToClient,
      PB_WindowToClient, PB_ClientToWindow, PB_ViewToScreen};
  // The element type of the array picks the point form of these overloaded names.
  for (auto convert : pointConversions) {
    CPB_Point q{7, 8};
    EXPECT_TRUE(convert(kWindow, &q));
    EXPECT_EQ(7, q.x);
    EXPECT_EQ(8, q.y);
    EXPECT_FALSE(convert(nullptr, &q));
    EXPECT_FALSE(convert(kWindow, nullptr));
  }
  bool (*const rectConversions[])(HostUIObject*, CPB_Rect*) = {
      PB_WindowToScreen, PB_ScreenToWindow, PB_ClientToScreen,
      PB_ScreenToClient, PB_WindowToClient, PB_ClientToWindow};
  // The same names in their rectangle form, again picked by the array's type; PB_ViewToScreen is
  // used for points only.
  for (auto convert : rectConversions) {
    CPB_Rect q{1, 2, 3, 4};
    EXPECT_TRUE(convert(kWindow, &q));
    EXPECT_EQ(1, q.left);
    EXPECT_EQ(4, q.bottom);
  }

  // The pointer in a view: the (absent) pointer's default, without waiting.
  p = CPB_Point{7, 8};
  EXPECT_FALSE(PB_GetMouseView(kWindow, &p));
  EXPECT_EQ(0, p.x);
  EXPECT_FALSE(PB_GetMouseViewNoPoll(kWindow, &p));
  // The calls from here to the beep return nothing that is checked; they only have to come back,
  // with a point, with null and with no cursor.
  PB_SetMouse(kWindow, &p);
  PB_SetMouse(kWindow, nullptr);
  PB_UpdateCursor();
  PB_SetCursor(nullptr);
  PB_Beep();

  // Event records are cleared whole; translation clears only with both.
  PB_EventParams out;
  // A byte pattern makes both outcomes visible: 0xabababab means untouched and 0 means cleared.
  std::memset(&out, 0xab, sizeof out);
  PB_PlatformParams in;
  std::memset(&in, 0xcd, sizeof in);
  // The output is given but the platform record is missing, so the call answers 0 and must leave
  // the output alone.
  EXPECT_EQ(0, PB_TranslateOSEvent(nullptr, &out));
  EXPECT_EQ(static_cast<int32_t>(0xabababab), out.type) << "untouched without the platform record";
  EXPECT_EQ(0, PB_TranslateOSEvent(&in, &out));
  EXPECT_EQ(0, out.type);
  EXPECT_EQ(nullptr, out.window);
  Zero_PB_PlatformParams(&in);
  EXPECT_EQ(0u, in.message);
  EXPECT_EQ(nullptr, in.window);
  PB_EventProcData data;
  // Patterned so that the zeros below show the clearing reaches both the pointer and the event
  // nested in the record.
  std::memset(&data, 0x11, sizeof data);
  Zero_PB_EventProcData(&data);
  EXPECT_EQ(nullptr, data.refCon);
  EXPECT_EQ(0, data.event.key);
  // Null is accepted and must simply return.
  Zero_PB_EventParams(nullptr);
}

}  // namespace

// Static because the lambda stored below captures nothing and can report only through variables of
// this kind.
static int sUpdateCalls = 0;
static int sUpdateParam = 0;

// Uses CursorTest for its globals: the procedure and its parameter are written straight into the
// system data, which TearDown destroys, so nothing is left for other tests.
TEST_F(CursorTest, WindowUpdateCallsTheStoredProcedure) {
  sUpdateCalls = 0;
  EXPECT_FALSE(PB_UpdateWindow(kWindow)) << "no procedure stored";
  OS()->mUpdateWindowProc = [](HostUIObject*, int param) {
    ++sUpdateCalls;
    sUpdateParam = param;
  };
  // The stored number is passed on with each call; 42 has to reach the procedure unchanged.
  OS()->mUpdateWindowParam = 42;
  EXPECT_TRUE(PB_UpdateWindow(kWindow));
  EXPECT_EQ(1, sUpdateCalls);
  EXPECT_EQ(42, sUpdateParam);
}
