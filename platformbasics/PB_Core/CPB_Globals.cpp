/*
 * Creates, counts and tears down the process-wide state of the platform layer. It has two stages,
 * each with its own reference count: the globals record, held in a slot of a fixed array, and the
 * OS part hanging from that record. The first creation of a stage allocates it and takes the
 * settings; later ones only raise the count, and the last matching destruction frees it. The
 * globals have to exist before the OS part and are released after it, because the OS part is found
 * only through the current record.
 */
#include "CPB_Globals.h"

#include <cstring>

#include "CPB_Context3d.h"
#include "CPB_FileSpec.h"
#include "PB_Memory.h"

// Static storage starts zeroed, so all slots are free before the first Create runs.
CPB_Globals::Slot CPB_Globals::gThreadDataStack[kPB_GlobalsSlots];

// ---- records ----

CPB_GlobalsOSData::CPB_GlobalsOSData() { Clear(); }

CPB_GlobalsOSData::~CPB_GlobalsOSData() {
  // Entries nobody removed would otherwise leak their specification blocks.
  for (CPB_RezEntry& e : mRezTable) {
    if (e.mFileSpec) {
      e.mFileSpec->ZeroInternals();
      PB_PtrFree(e.mFileSpec);
    }
  }
  Clear();
}

// Only overwrites the fields and frees nothing, so the destructor has to release the
// specifications before calling it.
void CPB_GlobalsOSData::Clear() {
  mRefCount = 0;
  std::memset(mRezTable, 0, sizeof(mRezTable));
  mCursorHidden = 0;
  mCursorProc = nullptr;
  mInCursorProc = 0;
  mUpdateWindowProc = nullptr;
  mUpdateWindowParam = 0;
}

CPB_GlobalsData::CPB_GlobalsData() { Clear(); }

// Deletes the OS part whatever its own count says; this happens when the last globals reference
// goes without CPB_InitializeOS::Destroy having run.
CPB_GlobalsData::~CPB_GlobalsData() {
  // An OS part still attached here can no longer be reached by anyone.
  delete mOS;
  Clear();
}

void CPB_GlobalsData::Clear() {
  mOS = nullptr;
  mMemoryAllocated = 0;
  mMemoryLimit = 0;
  mPurgeProc = nullptr;
  mInPurgeProc = 0;
  mBusyProc = nullptr;
  mInBusyProc = 0;
  mRefCount = 0;
  std::memset(mTls, 0, sizeof(mTls));
}

// ---- globals stack ----

namespace {

// Create and Attach take a free slot only when this finds none occupied, so through them at most
// one record is in place at a time.
CPB_Globals::Slot* CurrentSlot() {
  for (CPB_Globals::Slot& s : CPB_Globals::gThreadDataStack)
    if (s.state == 1) return &s;
  return nullptr;
}

CPB_Globals::Slot* FirstFreeSlot() {
  for (CPB_Globals::Slot& s : CPB_Globals::gThreadDataStack)
    if (s.state == 0) return &s;
  return nullptr;
}

CPB_GlobalsOSData* CurrentOS() {
  CPB_GlobalsData* g = CPB_Globals::Get_();
  return g ? g->mOS : nullptr;
}

}  // namespace

CPB_GlobalsData* CPB_Globals::Get_() {
  Slot* s = CurrentSlot();
  return s ? s->data : nullptr;
}

bool CPB_Globals::Create() {
  if (Slot* cur = CurrentSlot()) {
    ++cur->data->mRefCount;
    return true;
  }
  Slot* s = FirstFreeSlot();
  if (!s) return false;
  CPB_GlobalsData* data = new CPB_GlobalsData;
  s->state = 1;
  s->data = data;
  data->mRefCount = 1;
  return true;
}

// With a record already current, `data` is not installed; the current record gains a reference
// instead. An installed record has to come from new, because the last Destroy deletes it.
bool CPB_Globals::Attach(CPB_GlobalsData* data) {
  if (!data) return false;
  if (Slot* cur = CurrentSlot()) {
    ++cur->data->mRefCount;
    return true;
  }
  Slot* s = FirstFreeSlot();
  if (!s) return false;
  s->data = data;
  s->state = 1;
  // Raised rather than set to 1 as in Create, since the record may already carry references.
  ++data->mRefCount;
  return true;
}

bool CPB_Globals::Destroy() {
  Slot* cur = CurrentSlot();
  if (!cur) return false;
  CPB_GlobalsData* data = cur->data;
  // The value before the decrement decides: 2 leaves one reference and the record stays, 1 means
  // this was the last.
  const uint64_t before = data->mRefCount--;
  if (before > 1) return true;
  // The slot is released before the delete, so Get_ answers null while the destructors run instead
  // of handing out a half-destroyed record.
  cur->state = 0;
  delete data;
  cur->data = nullptr;
  return true;
}

bool CPB_Globals::Lock_ThreadStack() { return true; }
bool CPB_Globals::Unlock_ThreadStack() { return true; }
bool CPB_Globals::InitMultithreading(unsigned char) { return true; }

// ---- two-stage initialisation ----

bool CPB_InitializePB::Create(unsigned int memoryLimit, PB_PurgeProcPtr purgeProc,
                              PB_BusyProcPtr busyProc) {
  if (!CPB_Globals::Create()) return false;
  CPB_GlobalsData* g = CPB_Globals::Get_();
  if (g->mRefCount > 1) return true;  // it existed: later creations only count
  // Zero or null keeps the cleared defaults. These settings count only for the creation that made
  // the record; afterwards the PB_Setup functions change them.
  if (memoryLimit) g->mMemoryLimit = memoryLimit;
  if (purgeProc) g->mPurgeProc = purgeProc;
  if (busyProc) g->mBusyProc = busyProc;
  return true;
}

bool CPB_InitializePB::Destroy() {
  if (!CPB_Globals::Get_()) return false;
  return CPB_Globals::Destroy();
}

bool CPB_GlobalsOS::Create() {
  CPB_GlobalsData* g = CPB_Globals::Get_();
  if (!g) return false;
  if (g->mOS) {
    ++g->mOS->mRefCount;
    return true;
  }
  CPB_GlobalsOSData* os = new CPB_GlobalsOSData;
  os->mRefCount = 1;
  g->mOS = os;
  return true;
}

bool CPB_InitializeOS::Create(HostBundle* bundle, unsigned int /*flags*/,
                              PB_CursorProcPtr cursorProc) {
  if (!CPB_GlobalsOS::Create()) return false;
  CPB_GlobalsOSData* os = CurrentOS();
  // As with the globals, only the first creation sets the cursor procedure and registers the
  // bundle.
  if (os->mRefCount > 1) return true;
  os->mCursorProc = cursorProc;
  // Without a bundle the resource table starts empty, as it does for creation through
  // PlatformBasicsOS_Create or PB_Create.
  if (bundle) {
    CPB_FileSpec spec;
    spec.BuildAppRelativeFileSpec(nullptr);
    PB_RezAddHandle(bundle, kPB_AppRezID, &spec);  // a refusal is ignored
  }
  return true;
}

void CPB_InitializeOS::Destroy() {
  CPB_GlobalsData* g = CPB_Globals::Get_();
  if (!g || !g->mOS) return;
  CPB_GlobalsOSData* os = g->mOS;
  // On the last reference the application's entry is removed while g->mOS is still set, because
  // PB_RezRemoveHandle finds the table through it. Entries under other identifiers are left to the
  // destructor.
  if (os->mRefCount <= 1) {
    for (const CPB_RezEntry& e : os->mRezTable) {
      if (e.mID == kPB_AppRezID) {
        if (e.mBundle) PB_RezRemoveHandle(kPB_AppRezID);
        break;
      }
    }
  }
  if (--os->mRefCount == 0) {
    // Detached before the delete, so CurrentOS cannot return the object while it is being
    // destroyed.
    g->mOS = nullptr;
    delete os;
  }
}

bool CPB_Initialize::Create(HostBundle* bundle, unsigned int flags) {
  if (!CPB_InitializePB::Create(0, nullptr, nullptr)) return false;
  return CPB_InitializeOS::Create(bundle, flags, nullptr);
}

bool CPB_Initialize::Create(HostBundle* bundle, unsigned int flags, unsigned int memoryLimit,
                            PB_PurgeProcPtr purgeProc, PB_BusyProcPtr busyProc,
                            PB_CursorProcPtr cursorProc) {
  if (!CPB_InitializePB::Create(memoryLimit, purgeProc, busyProc)) return false;
  return CPB_InitializeOS::Create(bundle, flags, cursorProc);
}

bool CPB_Initialize::Destroy() {
  // Each call drops one reference from both stages. After two Create calls both counts are 2; the
  // first Destroy leaves 1 and 1, the second frees the OS part and then the globals.
  CPB_InitializeOS::Destroy();
  return CPB_InitializePB::Destroy();
}

// ---- plain entry points ----

bool PlatformBasics_Create() { return CPB_Globals::Create(); }

bool PlatformBasics_Destroy() {
  if (!CPB_Globals::Get_()) return false;
  CPB_Globals::Destroy();
  return true;
}

bool PlatformBasics_Initialized() { return CPB_Globals::Get_() != nullptr; }

bool PlatformBasicsOS_Create(unsigned int flags) {
  return CPB_InitializeOS::Create(nullptr, flags, nullptr);
}

bool PlatformBasicsOS_Destroy() {
  if (!CurrentOS()) return false;
  CPB_InitializeOS::Destroy();
  return true;
}

bool PlatformBasicsOS_Initialized() { return CurrentOS() != nullptr; }

bool PB_Create(unsigned int flags) {
  if (!PlatformBasics_Create()) return false;
  return PlatformBasicsOS_Create(flags);
}

bool PB_Destroy() {
  // True needs both stages to have been present. Without an OS part the globals still lose their
  // reference, yet the answer is false. True does not mean that anything was freed, since other
  // references may remain.
  bool osDestroyed = false;
  if (CurrentOS()) {
    CPB_InitializeOS::Destroy();
    osDestroyed = true;
  }
  const bool globalsDestroyed = PlatformBasics_Destroy();
  return osDestroyed && globalsDestroyed;
}

bool PB_Initialized() { return CurrentOS() != nullptr; }

bool PB_Attach(CPB_GlobalsData* data) {
  if (!data) return false;
  // The OS part is counted along with the record because PB_Destroy later drops one reference from
  // each.
  if (data->mOS) ++data->mOS->mRefCount;
  return CPB_Globals::Attach(data);
}

CPB_Context3d* PB_CreateContext(unsigned int kind) {
  if (kind == kPB_ContextD3D || kind == kPB_ContextOGL) return nullptr;
  CPB_Context3d* ctx = new CPB_Context3d;
  // An unusable context is deleted here, so a caller owns only what it receives and has nothing to
  // release on null.
  if (!ctx->IsValid()) {
    delete ctx;
    return nullptr;
  }
  return ctx;
}

// ---- procedure setters ----

bool PB_Setup_PurgeProc(PB_PurgeProcPtr proc, unsigned int limit) {
  CPB_GlobalsData* g = CPB_Globals::Get_();
  if (!g) return false;
  // Stored as given, unlike in CPB_InitializePB::Create: null removes the procedure and a limit of
  // 0 lifts the limit.
  g->mPurgeProc = proc;
  g->mMemoryLimit = limit;
  return true;
}

bool PB_Setup_BusyProc(PB_BusyProcPtr proc) {
  CPB_GlobalsData* g = CPB_Globals::Get_();
  if (!g) return false;
  g->mBusyProc = proc;
  return true;
}

bool PB_Setup_CursorProc(PB_CursorProcPtr proc) {
  // The cursor procedure lives in the OS part, so this answers false when only the globals exist,
  // where the purge and busy setters succeed.
  CPB_GlobalsOSData* os = CurrentOS();
  if (!os) return false;
  os->mCursorProc = proc;
  return true;
}
