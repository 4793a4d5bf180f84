#pragma once

#include <cstdint>

#include "CPB_Rect.h"

struct HostBundle;
struct HostUIObject;
class CPB_FileSpec;
class CPB_Context3d;

typedef unsigned char (*PB_PurgeProcPtr)(unsigned long bytesWanted);
typedef void (*PB_BusyProcPtr)();
typedef void (*PB_CursorProcPtr)(HostUIObject* view, CPB_Point* where);
typedef void (*PB_UpdateWindowProcPtr)(HostUIObject* window, int param);

// Resource identifier of the application's own bundle entry.
enum { kPB_AppRezID = 25001 };

// One entry of the value table of the globals.
struct CPB_TlsEntry {
  unsigned char mAllocated;
  void* mValue;
};

// One entry of the table of registered resource bundles. Free when bundle and
// identifier are both zero; the table stays packed from index 0 upward.
struct CPB_RezEntry {
  HostBundle* mBundle;
  int mID;
  CPB_FileSpec* mFileSpec;  // block of PB_PtrAlloc, owned by the entry
};

enum { kPB_TlsCount = 32, kPB_RezTableSize = 256, kPB_GlobalsSlots = 32 };

// Platform-specific part of the globals: resource bundles and cursor state.
class CPB_GlobalsOSData {
 public:
  CPB_GlobalsOSData();
  virtual ~CPB_GlobalsOSData();

  uint32_t mRefCount;
  CPB_RezEntry mRezTable[kPB_RezTableSize];
  int32_t mCursorHidden;  // 0 shown, -1 after the layer hid it
  PB_CursorProcPtr mCursorProc;
  unsigned char mInCursorProc;
  PB_UpdateWindowProcPtr mUpdateWindowProc;
  int mUpdateWindowParam;

 private:
  void Clear();
};

// Process-wide state of the platform layer.
class CPB_GlobalsData {
 public:
  CPB_GlobalsData();
  virtual ~CPB_GlobalsData();

  CPB_GlobalsOSData* mOS;
  int64_t mMemoryAllocated;  // running total of blocks and handles, never below 0
  uint64_t mMemoryLimit;     // 0: no limit, the purge procedure is never called
  PB_PurgeProcPtr mPurgeProc;
  unsigned char mInPurgeProc;
  PB_BusyProcPtr mBusyProc;
  unsigned char mInBusyProc;
  uint64_t mRefCount;
  CPB_TlsEntry mTls[kPB_TlsCount];

 private:
  void Clear();
};

// The stack of globals records. The current record is the one in the first
// occupied slot. No locks: creation and destruction belong to start-up and
// shutdown, before worker threads start and after they end.
class CPB_Globals {
 public:
  struct Slot {
    int32_t state;  // 0 free, 1 occupied
    CPB_GlobalsData* data;
  };
  static Slot gThreadDataStack[kPB_GlobalsSlots];

  static CPB_GlobalsData* Get_();
  static bool Create();
  static bool Attach(CPB_GlobalsData* data);
  static bool Destroy();
  static bool Lock_ThreadStack();
  static bool Unlock_ThreadStack();
  static bool InitMultithreading(unsigned char on);
};

class CPB_InitializePB {
 public:
  static bool Create(unsigned int memoryLimit, PB_PurgeProcPtr purgeProc, PB_BusyProcPtr busyProc);
  static bool Destroy();
};

class CPB_GlobalsOS {
 public:
  static bool Create();
};

class CPB_InitializeOS {
 public:
  static bool Create(HostBundle* bundle, unsigned int flags, PB_CursorProcPtr cursorProc);
  static void Destroy();
};

class CPB_Initialize {
 public:
  static bool Create(HostBundle* bundle, unsigned int flags);
  static bool Create(HostBundle* bundle, unsigned int flags, unsigned int memoryLimit,
                     PB_PurgeProcPtr purgeProc, PB_BusyProcPtr busyProc, PB_CursorProcPtr cursorProc);
  static bool Destroy();
};

bool PlatformBasics_Create();
bool PlatformBasics_Destroy();
bool PlatformBasics_Initialized();
bool PlatformBasicsOS_Create(unsigned int flags);
bool PlatformBasicsOS_Destroy();
bool PlatformBasicsOS_Initialized();

bool PB_Create(unsigned int flags);
bool PB_Destroy();
bool PB_Initialized();
bool PB_Attach(CPB_GlobalsData* data);

// Four-character codes of hardware 3D contexts, which this system does not
// provide.
enum : unsigned int { kPB_ContextD3D = 0x64336420u /* "d3d " */, kPB_ContextOGL = 0x6f676c20u /* "ogl " */ };

// A software 3D context for any kind but the hardware ones; null for those
// and when the context is not usable. The caller owns the context.
CPB_Context3d* PB_CreateContext(unsigned int kind);

bool PB_Setup_PurgeProc(PB_PurgeProcPtr proc, unsigned int limit);
bool PB_Setup_BusyProc(PB_BusyProcPtr proc);
bool PB_Setup_CursorProc(PB_CursorProcPtr proc);
