#pragma once

#include <cstdint>

// Display scale of high-resolution screens. The host installs a procedure
// that answers the scale for a drawing context; without one the scale is 1.
typedef float (*PB_DPIScaleProcPtr)(void* context);

// Stores the procedure (null allowed).
void PB_SetDPIBackingScaleProc(PB_DPIScaleProcPtr proc);
PB_DPIScaleProcPtr PB_DPIBackingScaleProc();
// Backing pixels per drawing unit for `context`; 1.0 without a procedure.
float PB_GetDPIBackingScale(void* context);

// The user's zoom and the window's own scale, installed the same way.
void PB_SetDPIUserScaleProc(PB_DPIScaleProcPtr proc);
void PB_SetDPIWindowScaleProc(PB_DPIScaleProcPtr proc);
PB_DPIScaleProcPtr PB_DPIUserScaleProc();
PB_DPIScaleProcPtr PB_DPIWindowScaleProc();
// The user procedure's answer for `context`; 1.0 without one.
float PB_GetDPIUserScale(void* context);
// Window scale x user scale (each 1.0 when absent).
float PB_GetDPIVisualScale(void* context);
// Backing scale x window scale x user scale (each 1.0 when absent).
float PB_GetDPITotalScale(void* context);

// ---- Screens, input and events without a window system ----
// The library runs headless here: there are no screens, no pointer, no
// keyboard state and no event queue. The queries answer accordingly.

#include "CPB_Rect.h"

struct HostUIObject;

// No display can be read: 0.
int PB_GetScreenDepth();
// 8 for each component unless the depth is 16 (then 5); returns the depth.
int PB_GetScreenDepthShift(int& r, int& g, int& b);
// The union of all screens: (0, 0, 0, 0) without screens; false for null.
bool PB_GetVirtualScreenRect(CPB_Rect* r);
int PB_GetMenuBarRect(int, int);

// The pointer position: (0, 0), and false as there is no pointer (also for
// a null point).
bool PB_GetMouse(HostUIObject* window, CPB_Point* where);
bool PB_GetMouseNoPoll(HostUIObject* window, CPB_Point* where);
// Whether a PB_GetMouseNoPoll call is waiting for an event: never here.
bool PB_IsPollingMouse();
// Pressure of the current pen event; 1.0 without one.
float PB_GetTabletPressure();
// Buttons (0 primary, 1 secondary): never down.
bool PB_MouseDown(unsigned int button);
bool PB_MouseStillDown(unsigned int button);

// Keys are virtual key codes 0-127; none is ever down.
bool PB_KeyDown(int key);
bool PB_KeyStillDown(int key);
bool PB_QueueKeyDown(int key);
bool PB_ShiftKeyDown();
bool PB_ControlKeyDown();
bool PB_AltKeyDown();
bool PB_CommandKeyDown();
bool PB_EscapeKeyDown();
bool PB_CapsLockToggled();
bool PB_NumLockToggled();
bool PB_ScrollLockToggled();
// The value unchanged: the character sign-extended, the key's low byte.
int PB_KeyCharToVirtual(char c);
char PB_KeyVirtualToChar(int key);

// Cursor visibility is kept in the globals' cursor state (0 shown, -1
// hidden); show and hide do not nest. There is no cursor to show here.
void PB_ShowCursor();
void PB_HideCursor();
// Calls the globals' cursor procedure with (window, where) unless `where` is
// null, the globals or their platform part are missing, no procedure is
// stored or it is running already. Whether it was called.
bool PB_CallCursorProc(HostUIObject* window, CPB_Point* where);
// The same with no window at the pointer position.
bool PB_CallCursorProc();

// No event is ever pending; flushing has nothing to discard.
bool PB_AnyMessagesPending();
bool PB_MouseDownsPending(unsigned int);
bool PB_MouseUpsPending(unsigned int);
bool PB_KeyDownsPending();
bool PB_KeyUpsPending();
bool PB_PaintsPending();
void PB_FlushMouse();
void PB_FlushKeyboard();
void PB_FlushMouseAndKeyboard();

// ---- Screens and windows without a window system ----
// There are no displays and no windows: rectangles come back as zeros,
// conversions leave their points as they are, and the window calls answer
// as the layer's callers expect without any effect. A null window, view,
// point or rectangle gives false (or nothing).

// A point of the desktop's own (bottom-up) coordinates.
struct PB_DesktopPoint {
  double x;
  double y;
};

// The main display's bounds: (0, 0, 0, 0).
bool PB_GetScreenClientRect(CPB_Rect* r);
bool PB_GetScreenWindowRect(CPB_Rect* r);
// Leaves r as it is (there is no monitor to move it onto); false for null.
bool PB_ForceRectIntoNearestMonitor(CPB_Rect* r, CPB_Point* unused);
// No display holds the point: false.
bool PB_GetScreenPixel(int x, int y, int& r, int& g, int& b);
void PB_HideMenuBarPartial(int);
void PB_ShowMenuBarPartial(int);
// (x, H - y) with H the height of all screens: 0 here.
PB_DesktopPoint PB_CocoaFlipScreenCoordinates(PB_DesktopPoint p);

// Coordinate conversions: points and both corners of rectangles unchanged.
bool PB_WindowToScreen(HostUIObject* window, CPB_Point* p);
bool PB_ScreenToWindow(HostUIObject* window, CPB_Point* p);
bool PB_WindowToScreen(HostUIObject* window, CPB_Rect* r);
bool PB_ScreenToWindow(HostUIObject* window, CPB_Rect* r);
bool PB_ClientToScreen(HostUIObject* window, CPB_Point* p);
bool PB_ScreenToClient(HostUIObject* window, CPB_Point* p);
bool PB_ClientToScreen(HostUIObject* window, CPB_Rect* r);
bool PB_ScreenToClient(HostUIObject* window, CPB_Rect* r);
bool PB_WindowToClient(HostUIObject* window, CPB_Point* p);
bool PB_ClientToWindow(HostUIObject* window, CPB_Point* p);
bool PB_WindowToClient(HostUIObject* window, CPB_Rect* r);
bool PB_ClientToWindow(HostUIObject* window, CPB_Rect* r);
bool PB_ViewToScreen(HostUIObject* view, CPB_Point* p);

// Window geometry: zeros; true (false for a null rectangle).
bool PB_WindowRect(HostUIObject* window, unsigned char unused, CPB_Rect* r);
bool PB_ViewRect(HostUIObject* view, CPB_Rect* r);
bool PB_GetNonClientPadding(HostUIObject* window, int* left, int* top, int* right, int* bottom);
// Moves: 0, as the desktop's move answers.
int PB_MoveWindow(HostUIObject* window, CPB_Rect* r);
int PB_MoveWindow(HostUIObject* window, CPB_Point* corner);
int PB_CenterWindow(HostUIObject* window, HostUIObject* parent);
bool PB_ResizeWindow(HostUIObject* window, unsigned int w, unsigned int h);
// Interactive resize and drag: no button is ever down, so they end at once.
bool PB_ResizeWindow(HostUIObject* window, CPB_Point* unused, CPB_Rect* unusedRect);
int PB_DragWindow(HostUIObject* window, CPB_Point* unused, CPB_Rect* unusedRect);
bool PB_SetMinWindowSize(HostUIObject* window, unsigned int w, unsigned int h);
bool PB_InvalidateWindow(HostUIObject* window);
bool PB_InvalidateWindow(HostUIObject* window, CPB_Rect* unused);
bool PB_InvalidateView(HostUIObject* view, CPB_Rect* r);
int PB_ValidateWindow(HostUIObject* window, CPB_Rect* r);
int PB_ValidateWindow(HostUIObject* window);
// Calls the globals' window-update procedure with its integer; whether one
// was stored and called.
bool PB_UpdateWindow(HostUIObject* window);
bool PB_ShowWindow(HostUIObject* window);
bool PB_SetSelectedWindow(HostUIObject* window);
bool PB_HideWindow(HostUIObject* window);
bool PB_MakeWindowTopMost(HostUIObject* window);
int PB_MakeWindowNonTopMost(HostUIObject* window);
bool PB_EnableWindow(HostUIObject* window);
bool PB_SetFocusWindow(HostUIObject* window);
int PB_DisableWindow(HostUIObject* window);
// No window is key or visible.
bool PB_IsWindowEnabled(HostUIObject* window);
bool PB_IsWindowVisible(HostUIObject* window);
HostUIObject* PB_GetSelectedWindow();
HostUIObject* PB_GetFocusWindow();
bool PB_SetWindowTitle(HostUIObject* window, const char* title);
// Stores the (empty) title within size bytes, terminator included.
bool PB_GetWindowTitle(HostUIObject* window, char* out, unsigned int size);
bool PB_WindowCopyTitle(HostUIObject* from, HostUIObject* to);
bool PB_SetWindowContentColor(HostUIObject* window, int r, int g, int b);
int PB_SetWindowFont(HostUIObject* window, void* font);
bool PB_SetWindowIcon(HostUIObject* window, void* icon);
bool PB_MaximizeWindow(HostUIObject* window);
bool PB_MinimizeWindow(HostUIObject* window);
bool PB_RestoreWindow(HostUIObject* window);
// Stores null; true (false for a null window or output).
bool PB_GetParent(HostUIObject* window, HostUIObject** out);
int PB_WindowExists(HostUIObject* window);
HostUIObject* PB_WindowFromPoint(CPB_Point* p);

// The pointer in a view's coordinates: (0, 0), false (no pointer).
bool PB_GetMouseView(HostUIObject* view, CPB_Point* where);
bool PB_GetMouseViewNoPoll(HostUIObject* view, CPB_Point* where);
// There is no pointer to move or cursor to set.
void PB_SetMouse(HostUIObject* window, CPB_Point* where);
void PB_MacCarbonSetMouse(CPB_Point* where);
void PB_UpdateCursor();
void PB_SetCursor(void* cursor);

// Event records of the host's event system; this layer only clears them.
struct PB_EventParams {
  int32_t type;
  int32_t modifiers;
  CPB_Point where;
  int32_t key;
  uint32_t time;
  HostUIObject* window;
};
struct PB_PlatformParams {
  HostUIObject* window;
  uint32_t message;
  uintptr_t param1;
  intptr_t param2;
};
struct PB_EventProcData {
  void* refCon;
  PB_EventParams event;
};
void Zero_PB_EventParams(PB_EventParams* p);
void Zero_PB_PlatformParams(PB_PlatformParams* p);
void Zero_PB_EventProcData(PB_EventProcData* p);
// Clears out when both records are given; 0 (no event is translated).
int PB_TranslateOSEvent(PB_PlatformParams* in, PB_EventParams* out);
// Silent: there is no sound device to alert with.
void PB_Beep();

int PB_GetCurrentOS();         // 4
int PB_GetNumProcessors();     // 1
char* PB_GetMainCommandLine();  // null
void PB_OSErrorMsg();
// Stores an empty string (when there is room); true.
bool GetMessageDescription(unsigned int code, char* out, unsigned int size);
