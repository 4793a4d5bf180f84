#include "PB_Window.h"

#include "CPB_Globals.h"
#include "CPB_Rect.h"

namespace {

// Process-wide, set by the host at start-up on the main thread.
PB_DPIScaleProcPtr sDPIBackingScaleProc = nullptr;

}  // namespace

void PB_SetDPIBackingScaleProc(PB_DPIScaleProcPtr proc) { sDPIBackingScaleProc = proc; }

PB_DPIScaleProcPtr PB_DPIBackingScaleProc() { return sDPIBackingScaleProc; }

float PB_GetDPIBackingScale(void* context) {
  return sDPIBackingScaleProc ? sDPIBackingScaleProc(context) : 1.0f;
}

namespace {

PB_DPIScaleProcPtr sDPIUserScaleProc = nullptr;
PB_DPIScaleProcPtr sDPIWindowScaleProc = nullptr;

float Scale(PB_DPIScaleProcPtr proc, void* context) { return proc ? proc(context) : 1.0f; }

}  // namespace

void PB_SetDPIUserScaleProc(PB_DPIScaleProcPtr proc) { sDPIUserScaleProc = proc; }
void PB_SetDPIWindowScaleProc(PB_DPIScaleProcPtr proc) { sDPIWindowScaleProc = proc; }
PB_DPIScaleProcPtr PB_DPIUserScaleProc() { return sDPIUserScaleProc; }
PB_DPIScaleProcPtr PB_DPIWindowScaleProc() { return sDPIWindowScaleProc; }

float PB_GetDPIUserScale(void* context) { return Scale(sDPIUserScaleProc, context); }

float PB_GetDPIVisualScale(void* context) {
  return Scale(sDPIWindowScaleProc, context) * Scale(sDPIUserScaleProc, context);
}

float PB_GetDPITotalScale(void* context) {
  return Scale(sDPIBackingScaleProc, context) * Scale(sDPIWindowScaleProc, context) *
         Scale(sDPIUserScaleProc, context);
}

// ---- Screens ----

int PB_GetScreenDepth() { return 0; }

bool PB_WindowRect(HostUIObject*, unsigned char, CPB_Rect* r) {
  if (!r) return false;
  *r = CPB_Rect{0, 0, 0, 0};
  return true;
}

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
bool PB_ShiftKeyDown() { return PB_KeyDown(56); }
bool PB_ControlKeyDown() { return PB_KeyDown(59); }
bool PB_AltKeyDown() { return PB_KeyDown(58); }
bool PB_CommandKeyDown() { return PB_KeyDown(55); }
bool PB_EscapeKeyDown() { return PB_KeyDown(53); }
bool PB_CapsLockToggled() { return PB_KeyDown(57); }
bool PB_NumLockToggled() { return false; }
bool PB_ScrollLockToggled() { return false; }
int PB_KeyCharToVirtual(char c) { return c; }
char PB_KeyVirtualToChar(int key) { return static_cast<char>(key & 0xff); }

// ---- Cursor ----

namespace {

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
  if (os) os->mCursorHidden = -1;
}

bool PB_CallCursorProc(HostUIObject* window, CPB_Point* where) {
  CPB_GlobalsOSData* os = OSData();
  if (!where || !os || os->mInCursorProc || !os->mCursorProc) return false;
  os->mInCursorProc = 1;
  os->mCursorProc(window, where);
  os->mInCursorProc = 0;
  return true;
}

bool PB_CallCursorProc() {
  CPB_Point where;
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
  if (out && size > 0) out[0] = '\0';
  return true;
}
