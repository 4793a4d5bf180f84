#pragma once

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

struct CPB_Point;
struct CPB_Rect;
struct HostUIObject;

// No display can be read: 0.
int PB_GetScreenDepth();
// (0, 0, frame width, frame height) of a window. No window frame can be read
// here: all zero; the flag is not used; true (false for a null `r`).
bool PB_WindowRect(HostUIObject* window, unsigned char, CPB_Rect* r);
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

int PB_GetCurrentOS();         // 4
int PB_GetNumProcessors();     // 1
char* PB_GetMainCommandLine();  // null
void PB_OSErrorMsg();
// Stores an empty string (when there is room); true.
bool GetMessageDescription(unsigned int code, char* out, unsigned int size);
