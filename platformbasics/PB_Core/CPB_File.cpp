/*
 * Wraps a host file fork behind a file spec, with opening, transfers, seeking and resizing. mOpen
 * and mFork together give the state: transfers need both, and a file may be open with no fork. In
 * replace mode the writes go to a temporary file, and a failed write or resize is remembered until
 * Close, which then commits or abandons the whole replacement. CPB_Disk keeps a copy of a spec and
 * answers simple drive questions.
 */
#include "CPB_File.h"

#include <climits>
#include <cstring>

#include "HostFork.h"

CPB_File::CPB_File(CPB_FileSpec* spec) : mReplaceFailed(false) { Init(spec); }

CPB_File::CPB_File() : mReplaceFailed(false) { Init(nullptr); }

void CPB_File::Init(CPB_FileSpec* spec) {
  mValid = 0;
  mOpen = 0;
  mFork = 0;
  mFileType = 0;
  mCreator = 0;
  // A null spec stands for a new temporary file. If either call fails, mValid and both type codes
  // stay 0.
  const bool ok = spec ? mSpec.CopyFileSpec(spec) : mSpec.BuildTempFileSpec();
  if (ok) {
    mValid = 1;
    mFileType = kPB_FileCodeDefault;
    mCreator = kPB_FileCodeDefault;
  }
}

// Closing here also settles a replacement that is still pending, though its result is lost. Call
// Close directly when success matters.
CPB_File::~CPB_File() {
  if (mOpen) Close();
  mValid = 0;
  mSpec.ZeroInternals();
}

bool CPB_File::Exists() { return HostFileRef_Exists(mSpec.mRef); }

bool CPB_File::Open(EFileCreateType type) {
  // A second Open without a Close between is refused, so a fork in use is never overwritten and
  // lost.
  if (mOpen || mFork) return false;
  const std::string path = HostFileRef_Path(mSpec.mRef);
  int32_t fork = 0;
  switch (type) {
    case kRead:
    case kWrite:
    case kReadWrite: {
      const int permission = type == kRead ? 1 : type == kWrite ? 2 : 3;
      if (path.empty() || !HostFork_Open(path.c_str(), permission, &fork)) {
        mFork = 0;
        return false;
      }
      break;
    }
    case kReplace: {
      // The new contents go beside the old file and take its place on Close,
      // so a failure on the way never costs the old file.
      std::string temp;
      if (path.empty() || !HostFork_BeginReplace(path.c_str(), &fork, &temp)) return false;
      mReplaceTemp = temp;
      mReplaceFailed = false;
      break;
    }
    case kReadWriteCreate: {
      if (path.empty() || !HostFork_Open(path.c_str(), 3, &fork)) {
        HostFileRef parent, ref;
        const size_t slash = path.find_last_of('/');
        if (slash != std::string::npos && HostFileRef_Parent(mSpec.mRef, &parent) &&
            HostFileRef_CreateFile(parent, path.c_str() + slash + 1, &ref))
          mSpec.mRef = ref;
        return false;
      }
      break;
    }
    default:
      // Open in name only: every transfer refuses.
      mOpen = 1;
      return true;
  }
  mFork = fork;
  mOpen = 1;
  return true;
}

bool CPB_File::Close() {
  if (!mOpen) return false;
  const int32_t fork = mFork;
  // The state is cleared before the host calls, so the object counts as closed even when one of
  // them fails.
  mOpen = 0;
  mFork = 0;
  if (!fork) return true;
  // An empty temporary name means the file was not opened for replacement.
  if (mReplaceTemp.empty()) return HostFork_Close(fork);

  const std::string temp = mReplaceTemp;
  mReplaceTemp.clear();
  // One failed write is enough to give up the new contents, which leaves the old file in place.
  if (mReplaceFailed) {
    HostFork_AbandonReplace(fork, temp);
    return false;
  }
  const std::string target = HostFileRef_Path(mSpec.mRef);
  if (!HostFork_CommitReplace(fork, temp, target.c_str())) return false;
  HostFileRef ref;
  // The path is resolved again because another file now stands there. If that fails the old
  // reference stays, and the commit still counts as a success.
  if (HostFileRef_FromPath(target.c_str(), &ref)) mSpec.mRef = ref;
  return true;
}

// A full count is success even if the host reports failure. Callers without a byte count pass 1
// and 0, which never match, so ok alone decides.
bool CPB_File::Transferred(bool ok, unsigned int n, unsigned int done) {
  ok = ok || done == n;
  if (!ok && !mReplaceTemp.empty()) mReplaceFailed = true;
  return ok;
}

bool CPB_File::Read(void* buf, unsigned int n, unsigned int* done) {
  if (!done || !buf || !mOpen || !mFork) return false;
  *done = 0;
  // Reading goes round Transferred, as a failed read does not damage the contents of a
  // replacement.
  const bool ok = HostFork_Read(mFork, buf, n, done);
  return ok || *done == n;
}

bool CPB_File::Write(void* buf, unsigned int n, unsigned int* done) {
  if (!done || !buf || !mOpen || !mFork) return false;
  *done = 0;
  const bool ok = HostFork_Write(mFork, buf, n, done);
  return Transferred(ok, n, *done);
}

bool CPB_File::Seek(int offset, EFileSeekType from) {
  if (!mOpen || !mFork || from < kFromStart || from > kFromEnd) return false;
  uint64_t base = 0, size = 0;
  if (!HostFork_GetSize(mFork, &size)) return false;
  if (from == kFromCurrent && !HostFork_GetPosition(mFork, &base)) return false;
  if (from == kFromEnd) base = size;
  // Computed signed and in 64 bits so that a negative offset works. In a file of 100 bytes, -20
  // from the end gives 80, while -101 gives -1 and is refused.
  const int64_t target = static_cast<int64_t>(base) + offset;
  if (target < 0) return false;
  const uint64_t to = static_cast<uint64_t>(target);
  // Beyond the end the file grows to the position asked for.
  if (to > size && !Transferred(HostFork_SetSize(mFork, to), 1, 0)) return false;
  return HostFork_SetPosition(mFork, to);
}

bool CPB_File::Position(unsigned int* pos) {
  if (!mValid || !mOpen || !mFork || !pos) return false;
  uint64_t p = 0;
  // A position the 32-bit answer cannot hold is refused, not wrapped.
  if (!HostFork_GetPosition(mFork, &p) || p > UINT_MAX) return false;
  *pos = static_cast<unsigned int>(p);
  return true;
}

bool CPB_File::Size(unsigned int* size) {
  if (!mValid || !mOpen || !mFork || !size) return false;
  *size = 0;
  uint64_t s = 0;
  if (!HostFork_GetSize(mFork, &s) || s > UINT_MAX) return false;
  *size = static_cast<unsigned int>(s);
  return true;
}

// Makes the current position the end of the file, so whatever lies beyond it is cut off.
bool CPB_File::SetEOF() {
  if (!mOpen || !mFork) return false;
  uint64_t p = 0;
  if (!HostFork_GetPosition(mFork, &p)) return false;
  return Transferred(HostFork_SetSize(mFork, p), 1, 0);
}

bool CPB_File::Grow(unsigned int n) {
  if (!mOpen || !mFork) return false;
  uint64_t s = 0;
  if (!HostFork_GetSize(mFork, &s)) return false;
  // The sum is 64 bits wide and does not wrap at 4 GB. A file of 100 bytes grown by 50 ends at
  // 150, and the position moves there too.
  const uint64_t end = s + n;
  if (!Transferred(HostFork_SetSize(mFork, end), 1, 0)) return false;
  return HostFork_SetPosition(mFork, end);
}

// False when there is no fork, which includes a file that is open in name only.
bool CPB_File::Flush() { return mFork && HostFork_Flush(mFork); }

bool CPB_File::Delete() {
  if (mOpen) return false;
  return HostFileRef_Delete(mSpec.mRef);
}

bool CPB_File::CopyTo(CPB_FileSpec*) { return false; }

bool CPB_File::FileSpec(CPB_FileSpec* out) {
  if (!out || !mValid) return false;
  return out->CopyFileSpec(&mSpec);
}

bool CPB_File::SetAttributes(SAttribute* a) {
  if (!a || !mValid) return false;
  uint16_t flags = 0;
  if (!HostFileRef_GetFlags(mSpec.mRef, &flags)) return false;
  // Flags are only added, never cleared.
  if (a->mFlags & 0x04) flags |= kHostFlagInvisible;
  // The caller's bits are translated to the host's own: 0x04 to invisible and 0x08 to locked name.
  // The other bits are ignored.
  if (a->mFlags & 0x08) flags |= kHostFlagNameLocked;
  return HostFileRef_SetFlags(mSpec.mRef, flags);
}

// Bit 0x80 is carried over from the caller's struct, so mFlags has to be set before the call. 0x84
// on a visible file comes back as 0x80.
bool CPB_File::GetAttributes(SAttribute* a) {
  if (!a || !mValid) return false;
  uint16_t flags = 0;
  if (!HostFileRef_GetFlags(mSpec.mRef, &flags)) return false;
  // This platform has no node flag behind 0x40; it is always clear.
  a->mFlags = static_cast<unsigned char>(((flags & kHostFlagInvisible) ? 0x04 : 0) | (a->mFlags & 0x80));
  return true;
}

CPB_Disk::CPB_Disk(CPB_FileSpec* spec) : mValid(0) {
  // Cleared first, so that a null or invalid spec leaves an empty one behind.
  mSpec.ZeroInternals();
  if (spec && spec->mValid) {
    mSpec.CopyFileSpec(spec);
    mValid = 1;
  }
}

CPB_Disk::~CPB_Disk() {
  mValid = 0;
  mSpec.ZeroInternals();
}

bool CPB_Disk::DriveType(EDriveType* type) {
  if (!type) return false;
  *type = kDriveFixed;
  return true;
}

// The space queries fail without writing to their argument, so the caller's variable keeps its old
// value.
bool CPB_Disk::FreeSpace(unsigned int*) { return false; }
bool CPB_Disk::UsedSpace(unsigned int*) { return false; }
bool CPB_Disk::TotalSpace(unsigned int*) { return false; }
