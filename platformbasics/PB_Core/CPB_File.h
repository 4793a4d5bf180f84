#pragma once

#include <cstdint>
#include <string>

#include "CPB_BaseObject.h"
#include "CPB_FileSpec.h"

// Four-character file type and creator codes carried by a file object. The
// codes are kept for callers that set them; this platform stores no type
// metadata with the file.
enum : uint32_t {
  kPB_FileCodeDefault = 0x70625f66u,  // "pb_f"
  kPB_FileTypeText = 0x54455854u,     // "TEXT"
};

// A file of the platform layer: reads and writes the data of the object its
// specification names.
class CPB_File : public CPB_BaseObject {
 public:
  enum EFileCreateType {
    kRead = 0,
    kWrite = 1,
    // Replace the file with a new empty one and write it. The old contents
    // stay on disk, untouched, until Close (or the destructor) succeeds; a
    // failed write or close keeps them and Close answers false.
    kReplace = 2,
    kReadWrite = 3,
    // Read and write; when the file cannot be opened, it is created again
    // under its name and the open answers false (the caller opens again).
    kReadWriteCreate = 4,
  };
  enum EFileSeekType { kFromStart = 0, kFromCurrent = 1, kFromEnd = 2 };

  // One byte of flags: 0x04 invisible (read and written), 0x08 name locked
  // (written only), 0x40 (read only), 0x80 (kept by GetAttributes).
  struct SAttribute {
    unsigned char mFlags;
  };

  // A file object on a copy of `spec`'s reference; with null, the temporary
  // folder. Not open.
  explicit CPB_File(CPB_FileSpec* spec);
  CPB_File();
  ~CPB_File() override;

  bool Exists();
  bool Open(EFileCreateType type);
  // False when nothing is open or the data could not be written out
  // completely; for a replacement, whether the new file took the old one's
  // place.
  bool Close();

  bool Read(void* buf, unsigned int n, unsigned int* done);
  bool Write(void* buf, unsigned int n, unsigned int* done);
  // A position beyond the end extends the file (with zero bytes) up to it.
  bool Seek(int offset, EFileSeekType from);
  bool Position(unsigned int* pos);
  bool Size(unsigned int* size);
  // Cuts the file at the current position.
  bool SetEOF();
  // Extends the file by `n` bytes; the position ends at the new end.
  bool Grow(unsigned int n);
  bool Flush();
  // Refused while open.
  bool Delete();
  // Always false; copies nothing.
  bool CopyTo(CPB_FileSpec*);
  bool FileSpec(CPB_FileSpec* out);
  bool SetAttributes(SAttribute* a);
  bool GetAttributes(SAttribute* a);

  unsigned char mValid;
  unsigned char mOpen;
  CPB_FileSpec mSpec;
  int32_t mFork;        // 0 when none is open
  uint32_t mFileType;   // "pb_f" at first
  uint32_t mCreator;    // "pb_f" at first

 private:
  void Init(CPB_FileSpec* spec);
  bool Transferred(bool ok, unsigned int n, unsigned int done);

  // Set while a replacement is being written: the temporary file beside the
  // target, and whether anything written to it failed.
  std::string mReplaceTemp;
  bool mReplaceFailed;
};

// The volume of a specification.
class CPB_Disk : public CPB_BaseObject {
 public:
  enum EDriveType { kDriveFixed = 2 };

  explicit CPB_Disk(CPB_FileSpec* spec);
  ~CPB_Disk() override;

  // Stores 2; false for null.
  bool DriveType(EDriveType* type);
  // Not known on this platform: false, nothing stored.
  bool FreeSpace(unsigned int*);
  bool UsedSpace(unsigned int*);
  bool TotalSpace(unsigned int*);

  unsigned char mValid;
  CPB_FileSpec mSpec;
};
