/*
 * Answers display-scale, input, cursor and window calls for a process that has no window system.
 * Scales come from three procedures held in file-level pointers, each counting as 1 when absent,
 * and are multiplied together on request. Cursor visibility and the cursor and window-update
 * callbacks live in the platform part of the globals record, which is looked up again on each
 * call. The remaining calls mostly check their pointers and give fixed answers, with several
 * convenience functions routed through a few basic ones so that their results agree.
 */
#include "PB_Window.h"

#include "CPB_Globals.h"
#include "CPB_Rect.h"

#include <cstring>

namespace {

// Process-wide, set by the host at start-up on the main thread.
PB_DPIScaleProcPtr sDPIBackingScaleProc = nullptr;

}  // namespace

// Replaces the earlier procedure; passing null brings the scale back to 1.0.
void PB_SetDPIBackingScaleProc(PB_DPIScaleProcPtr proc) { sDPIBackingScaleProc = proc; }

PB_DPIScaleProcPtr PB_DPIBackingScaleProc() { return sDPIBackingScaleProc; }

// The context is handed to the procedure untouched, so its meaning is a matter between the caller
// and the host.
float PB_GetDPIBackingScale(void* context) {
  return sDPIBackingScaleProc ? sDPIBackingScaleProc(context) : 1.0f;
}

namespace {

PB_DPIScaleProcPtr sDPIUserScaleProc = nullptr;
PB_DPIScaleProcPtr sDPIWindowScaleProc = nullptr;

// A missing procedure yields 1, the neutral factor, so the products below need no special cases.
float Scale(PB_DPIScaleProcPtr proc, void* context) { return proc ? proc(context) : 1.0f; }

}  // namespace

void PB_SetDPIUserScaleProc(PB_DPIScaleProcPtr proc) { sDPIUserScaleProc = proc; }
void PB_SetDPIWindowScaleProc(PB_DPIScaleProcPtr proc) { sDPIWindowScaleProc = proc; }
PB_DPIScaleProcPtr PB_DPIUserScaleProc() { return sDPIUserScaleProc; }
PB_DPIScaleProcPtr PB_DPIWindowScaleProc() { return sDPIWindowScaleProc; }

float PB_GetDPIUserScale(void* context) { return Scale(sDPIUserScaleProc, context); }

// Leaves the backing scale out: with window 1.5, user 2 and backing 2 this gives 3, while
// PB_GetDPITotalScale gives 6.
float PB_GetDPIVisualScale(void* context) {
  return Scale(sDPIWindowScaleProc, context) * Scale(sDPIUserScaleProc, context);
}

float PB_GetDPITotalScale(void* context) {
  return Scale(sDPIBackingScaleProc, context) * Scale(sDPIWindowScaleProc, context) *
         Scale(sDPIUserScaleProc, context);
}

// ---- Screens ----

int PB_GetScreenDepth() { return 0; }

// The depth reported here is 0, not 16, so all three components come out as 8 while the return
// value is 0.
int PB_GetScreenDepthShift(int& r, int& g, int& b) {
  const int depth = PB_GetScreenDepth();
  r = g = b = depth == 16 ? 5 : 8;
  return depth;
}

bool PB_GetVirtualScreenRect(CPB_Rect* r) {
  if (!r) return false;
  *r = CPB_Rect{0, 0, 0, 0};
  return true;
}

int PB_GetMenuBarRect(int, int) { return 0; }

// ---- Pointer ----

bool PB_GetMouse(HostUIObject*, CPB_Point* where) {
  if (where) *where = CPB_Point{0, 0};
  return false;
}

bool PB_GetMouseNoPoll(HostUIObject* window, CPB_Point* where) { return PB_GetMouse(window, where); }

bool PB_IsPollingMouse() { return false; }

float PB_GetTabletPressure() { return 1.0f; }

bool PB_MouseDown(unsigned int) { return false; }
bool PB_MouseStillDown(unsigned int) { return false; }

// ---- Keyboard ----

bool PB_KeyDown(int) { return false; }
bool PB_KeyStillDown(int) { return false; }
bool PB_QueueKeyDown(int) { return false; }
// The modifier queries pass fixed key codes to PB_KeyDown, so they follow whatever that function
// answers.
bool PB_ShiftKeyDown() { return PB_KeyDown(56); }
bool PB_ControlKeyDown() { return PB_KeyDown(59); }
bool PB_AltKeyDown() { return PB_KeyDown(58); }
bool PB_CommandKeyDown() { return PB_KeyDown(55); }
bool PB_EscapeKeyDown() { return PB_KeyDown(53); }
bool PB_CapsLockToggled() { return PB_KeyDown(57); }
bool PB_NumLockToggled() { return false; }
bool PB_ScrollLockToggled() { return false; }
int PB_KeyCharToVirtual(char c) { return c; }
// Only the low byte survives: 0x141 becomes 0x41.
char PB_KeyVirtualToChar(int key) { return static_cast<char>(key & 0xff); }

// ---- Cursor ----

namespace {

// Null when either the globals record or its platform part is absent; callers must test the result
// before use.
CPB_GlobalsOSData* OSData() {
  CPB_GlobalsData* g = CPB_Globals::Get_();
  return g ? g->mOS : nullptr;
}

}  // namespace

void PB_ShowCursor() {
  CPB_GlobalsOSData* os = OSData();
  if (os) os->mCursorHidden = 0;
}

void PB_HideCursor() {
  CPB_GlobalsOSData* os = OSData();
  // A plain store rather than a counter, so one PB_ShowCursor undoes any number of hides.
  if (os) os->mCursorHidden = -1;
}

bool PB_CallCursorProc(HostUIObject* window, CPB_Point* where) {
  CPB_GlobalsOSData* os = OSData();
  if (!where || !os || os->mInCursorProc || !os->mCursorProc) return false;
  // Raised around the call so that a cursor procedure which calls back in gets false rather than
  // recursing.
  os->mInCursorProc = 1;
  os->mCursorProc(window, where);
  os->mInCursorProc = 0;
  return true;
}

bool PB_CallCursorProc() {
  CPB_Point where;
  // The false result is ignored on purpose of the fallback position: the procedure receives (0, 0)
  // and a null window.
  PB_GetMouse(nullptr, &where);
  return PB_CallCursorProc(nullptr, &where);
}

// ---- Events ----

bool PB_AnyMessagesPending() { return false; }
bool PB_MouseDownsPending(unsigned int) { return false; }
bool PB_MouseUpsPending(unsigned int) { return false; }
bool PB_KeyDownsPending() { return false; }
bool PB_KeyUpsPending() { return false; }
bool PB_PaintsPending() { return false; }
void PB_FlushMouse() {}
void PB_FlushKeyboard() {}
void PB_FlushMouseAndKeyboard() {
  PB_FlushMouse();
  PB_FlushKeyboard();
}

// ---- Other ----

int PB_GetCurrentOS() { return 4; }
int PB_GetNumProcessors() { return 1; }
char* PB_GetMainCommandLine() { return nullptr; }
void PB_OSErrorMsg() {}

bool GetMessageDescription(unsigned int, char* out, unsigned int size) {
  // With a size of 0 there is no room even for the terminator, so nothing is written, yet the
  // result is still true.
  if (out && size > 0) out[0] = '\0';
  return true;
}

// ---- Screens and windows ----

namespace {

// Shared by the rectangle queries: true means that the rectangle was filled, false that the
// pointer was null.
bool Zero(CPB_Rect* r) {
  if (!r) return false;
  *r = CPB_Rect{0, 0, 0, 0};
  return true;
}

// Conversions have nothing to convert between: the point stays.
bool Keep(HostUIObject* window, const void* p) { return window && p; }

}  // namespace

bool PB_GetScreenClientRect(CPB_Rect* r) { return Zero(r); }
bool PB_GetScreenWindowRect(CPB_Rect* r) { return Zero(r); }
bool PB_ForceRectIntoNearestMonitor(CPB_Rect* r, CPB_Point*) { return r != nullptr; }
bool PB_GetScreenPixel(int, int, int&, int&, int&) { return false; }
void PB_HideMenuBarPartial(int) {}
void PB_ShowMenuBarPartial(int) {}
PB_DesktopPoint PB_CocoaFlipScreenCoordinates(PB_DesktopPoint p) {
  const double height = 0;  // the height of all screens
  // Flipping twice restores the point; with height 0, (3, 5) becomes (3, -5) and then (3, 5)
  // again.
  return PB_DesktopPoint{p.x, height - p.y};
}

// These four overloads share one test: true when both pointers are present, with the coordinates
// left alone. The client variants below forward to them.
bool PB_WindowToScreen(HostUIObject* w, CPB_Point* p) { return Keep(w, p); }
bool PB_ScreenToWindow(HostUIObject* w, CPB_Point* p) { return Keep(w, p); }
bool PB_WindowToScreen(HostUIObject* w, CPB_Rect* r) { return Keep(w, r); }
bool PB_ScreenToWindow(HostUIObject* w, CPB_Rect* r) { return Keep(w, r); }
bool PB_ClientToScreen(HostUIObject* w, CPB_Point* p) { return PB_WindowToScreen(w, p); }
bool PB_ScreenToClient(HostUIObject* w, CPB_Point* p) { return PB_ScreenToWindow(w, p); }
bool PB_ClientToScreen(HostUIObject* w, CPB_Rect* r) { return PB_WindowToScreen(w, r); }
bool PB_ScreenToClient(HostUIObject* w, CPB_Rect* r) { return PB_ScreenToWindow(w, r); }
// Goes through screen coordinates, so both steps have to succeed; the second is skipped when the
// first fails.
bool PB_WindowToClient(HostUIObject* w, CPB_Point* p) { return PB_WindowToScreen(w, p) && PB_ScreenToWindow(w, p); }
bool PB_ClientToWindow(HostUIObject* w, CPB_Point* p) { return PB_WindowToScreen(w, p) && PB_ScreenToWindow(w, p); }
bool PB_WindowToClient(HostUIObject* w, CPB_Rect* r) { return PB_WindowToScreen(w, r) && PB_ScreenToWindow(w, r); }
bool PB_ClientToWindow(HostUIObject* w, CPB_Rect* r) { return PB_WindowToScreen(w, r) && PB_ScreenToWindow(w, r); }
bool PB_ViewToScreen(HostUIObject* view, CPB_Point* p) { return Keep(view, p); }

// The window is not examined, so a null window with a valid rectangle still gives true.
// PB_ViewRect, by contrast, requires its view and leaves the rectangle unwritten without it.
bool PB_WindowRect(HostUIObject*, unsigned char, CPB_Rect* r) { return Zero(r); }
bool PB_ViewRect(HostUIObject* view, CPB_Rect* r) { return view && Zero(r); }
bool PB_GetNonClientPadding(HostUIObject* window, int* left, int* top, int* right, int* bottom) {
  // All pointers are tested before any store, so a false result leaves every output untouched.
  if (!window || !left || !top || !right || !bottom) return false;
  *left = *top = *right = *bottom = 0;
  return true;
}
int PB_MoveWindow(HostUIObject*, CPB_Rect*) { return 0; }
int PB_MoveWindow(HostUIObject* window, CPB_Point* corner) {
  if (!window || !corner) return 0;
  CPB_Rect r;
  PB_WindowRect(window, 0, &r);
  // Keeps the size and changes only the position. The current size is zero here, so a corner of
  // (10, 20) gives the edges 10, 20, 10, 20.
  CPB_Rect moved{corner->x, corner->y, corner->x + (r.right - r.left), corner->y + (r.bottom - r.top)};
  return PB_MoveWindow(window, &moved);
}
// The parent is ignored and the target corner is (0, 0); the result is whatever the rectangle move
// answers.
int PB_CenterWindow(HostUIObject* window, HostUIObject*) {
  CPB_Point corner{0, 0};
  return PB_MoveWindow(window, &corner);
}
bool PB_ResizeWindow(HostUIObject* window, unsigned int, unsigned int) { return window != nullptr; }
bool PB_ResizeWindow(HostUIObject* window, CPB_Point*, CPB_Rect*) { return window != nullptr; }
int PB_DragWindow(HostUIObject*, CPB_Point*, CPB_Rect*) { return 0; }
bool PB_SetMinWindowSize(HostUIObject* window, unsigned int, unsigned int) { return window != nullptr; }
bool PB_InvalidateWindow(HostUIObject* window) { return window != nullptr; }
bool PB_InvalidateWindow(HostUIObject* window, CPB_Rect*) { return window != nullptr; }
bool PB_InvalidateView(HostUIObject* view, CPB_Rect* r) { return view && r; }
int PB_ValidateWindow(HostUIObject*, CPB_Rect*) { return 0; }
// Validates the whole window by passing its full rectangle to the other overload. PB_WindowRect
// fills r even for a null window, so r is defined when it is handed on.
int PB_ValidateWindow(HostUIObject* window) {
  CPB_Rect r;
  PB_WindowRect(window, 0, &r);
  return PB_ValidateWindow(window, &r);
}
bool PB_UpdateWindow(HostUIObject* window) {
  CPB_GlobalsOSData* os = OSData();
  if (!os || !os->mUpdateWindowProc) return false;
  // The window is passed on without a null check, so the stored procedure must cope with whatever
  // callers supply. The true below says only that it was called.
  os->mUpdateWindowProc(window, os->mUpdateWindowParam);
  return true;
}
// For this call and its neighbours of the same form, true means that a window was given, not that
// anything changed.
bool PB_ShowWindow(HostUIObject* window) { return window != nullptr; }
bool PB_SetSelectedWindow(HostUIObject* window) { return window != nullptr; }
bool PB_HideWindow(HostUIObject* window) { return window != nullptr; }
bool PB_MakeWindowTopMost(HostUIObject* window) { return window != nullptr; }
int PB_MakeWindowNonTopMost(HostUIObject*) { return 0; }
bool PB_EnableWindow(HostUIObject* window) { return window != nullptr; }
bool PB_SetFocusWindow(HostUIObject* window) { return window != nullptr; }
int PB_DisableWindow(HostUIObject*) { return 0; }
bool PB_IsWindowEnabled(HostUIObject*) { return false; }
bool PB_IsWindowVisible(HostUIObject*) { return false; }
HostUIObject* PB_GetSelectedWindow() { return nullptr; }
HostUIObject* PB_GetFocusWindow() { return nullptr; }
bool PB_SetWindowTitle(HostUIObject* window, const char* title) { return window && title; }
bool PB_GetWindowTitle(HostUIObject* window, char* out, unsigned int size) {
  // A size of 0 is refused because the terminator alone needs one byte.
  if (!window || !out || size == 0) return false;
  out[0] = '\0';
  return true;
}
bool PB_WindowCopyTitle(HostUIObject* from, HostUIObject* to) {
  char title[256];
  // The && matters: when the read fails, title is uninitialized and must not reach
  // PB_SetWindowTitle.
  return PB_GetWindowTitle(from, title, sizeof title) && PB_SetWindowTitle(to, title);
}
bool PB_SetWindowContentColor(HostUIObject* window, int, int, int) { return window != nullptr; }
int PB_SetWindowFont(HostUIObject*, void*) { return 0; }
bool PB_SetWindowIcon(HostUIObject* window, void*) { return window != nullptr; }
bool PB_MaximizeWindow(HostUIObject* window) { return window != nullptr; }
bool PB_MinimizeWindow(HostUIObject* window) { return window != nullptr; }
bool PB_RestoreWindow(HostUIObject* window) { return window != nullptr; }
bool PB_GetParent(HostUIObject* window, HostUIObject** out) {
  // On failure the caller's output keeps its old value, so the result has to be checked before
  // *out is used.
  if (!window || !out) return false;
  *out = nullptr;
  return true;
}
int PB_WindowExists(HostUIObject*) { return 0; }
HostUIObject* PB_WindowFromPoint(CPB_Point*) { return nullptr; }

bool PB_GetMouseView(HostUIObject* view, CPB_Point* where) { return PB_GetMouse(view, where); }
bool PB_GetMouseViewNoPoll(HostUIObject* view, CPB_Point* where) { return PB_GetMouseNoPoll(view, where); }
void PB_SetMouse(HostUIObject* window, CPB_Point* where) {
  if (!where) return;
  // Converting a copy keeps the caller's point unchanged, whatever the conversion does to p.
  CPB_Point p = *where;
  if (window) PB_WindowToScreen(window, &p);
  PB_MacCarbonSetMouse(&p);
}
void PB_MacCarbonSetMouse(CPB_Point*) {}
// Reads the pointer position and sets the same position again; the null window makes PB_SetMouse
// skip the conversion to screen coordinates.
void PB_UpdateCursor() {
  CPB_Point where;
  PB_GetMouse(nullptr, &where);
  PB_SetMouse(nullptr, &where);
}
void PB_SetCursor(void*) {}

void Zero_PB_EventParams(PB_EventParams* p) {
  // Clearing raw bytes suits a record of plain numbers and pointers, and it covers padding as
  // well. Null is ignored, as in the two functions below.
  if (p) std::memset(p, 0, sizeof *p);
}
void Zero_PB_PlatformParams(PB_PlatformParams* p) {
  if (p) std::memset(p, 0, sizeof *p);
}
void Zero_PB_EventProcData(PB_EventProcData* p) {
  // The size covers the embedded event too, so no separate call to Zero_PB_EventParams is needed.
  if (p) std::memset(p, 0, sizeof *p);
}
int PB_TranslateOSEvent(PB_PlatformParams* in, PB_EventParams* out) {
  // With either record missing, out is left as it was; the 0 returned is the same in both cases,
  // so it does not tell whether out was cleared.
  if (in && out) Zero_PB_EventParams(out);
  return 0;
}
void PB_Beep() {}
