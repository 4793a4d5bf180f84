#pragma once

#include <minizip/unzip.h>

#include "BString.h"

// Reads and writes zip archives (entries stored or deflated, no encryption,
// no zip64). An object holds at most one archive open for reading; entries are
// addressed through the archive's current entry, which opening an archive sets
// to the first one.
//
// Extraction never writes outside the destination folder: an entry whose name
// (as it would be written) is absolute or steps up with "..", or whose output
// path would lead out of the folder through a symbolic link, is refused.
class BZipFile {
 public:
  // do_extract_currentfile's status for an entry that is refused because it
  // would be written outside the destination folder (minizip's "bad zip
  // file").
  static constexpr int kUnsafeEntry = UNZ_BADZIPFILE;
  // do_extract_currentfile's status for an entry whose name the disk cannot
  // hold as it is (a zero byte in it, a component longer than the file
  // system takes, a path longer than a path may be); the entry is refused
  // rather than written under a cut name, and a warning names it. Not one of
  // minizip's statuses.
  static constexpr int kNameNotHeld = -110;

  BZipFile();
  explicit BZipFile(BString const& path);
  explicit BZipFile(char* path);
  ~BZipFile();
  BZipFile(const BZipFile&) = delete;
  BZipFile& operator=(const BZipFile&) = delete;

  // False when no archive was open.
  bool CloseFile();
  // True at once when an archive is already open; otherwise opens path and
  // tells whether it is open now.
  bool Openfile(BString const& path);

  // The entry names, each followed by ";" (empty without an archive or when
  // the archive cannot be read to its end). Names are listed whole (one that
  // holds a zero byte up to it). Leaves the last entry current.
  BString ListFiles();
  // Extracts every entry into destFolder, with their folders when keepFolders
  // is set, otherwise each under its bare file name. Stops at the first entry
  // that fails, except that an entry whose name cannot be held (kNameNotHeld)
  // is left out and the others still extract; true when every entry was
  // extracted (also for an archive without entries), false without an
  // archive.
  bool ExtractAll(BString const& destFolder, bool keepFolders);
  // Extracts the first entry whose whole name equals entryName (ASCII letters
  // compared without regard to case). True when it was found and extracted;
  // when it is not found the current entry stays as it was.
  bool ExtractFile(BString const& entryName, BString const& destFolder, bool keepFolders);

  // Extracts the current entry: 0, or a minizip status (-1 input/output
  // error, also for an output file that cannot be created, -100 end of list,
  // -102 parameter error, -103 bad zip file or an unsafe entry name, -104
  // internal error, -105 CRC error), or kNameNotHeld. With withoutPath the
  // entry is written under its bare file name into destFolder, which must
  // exist; otherwise the missing folders of its path (destFolder too) are
  // made. A folder entry writes nothing. An existing file is replaced (the
  // overwrite flag is not consulted), but only by an entry written whole and
  // checked: on a failure it stays as it was. A relative destFolder lies
  // under the application folder.
  int do_extract_currentfile(BString const& destFolder, bool withoutPath, bool overwrite);
  // True when the file can be opened for reading.
  bool check_exist_file(BString const& path);
  // No effect: extracted files keep the date of their creation.
  void change_file_date(BString const& path, unsigned long dosDate, tm_unz_s date);

  // Writes an archive at archivePath of the files named in fileList
  // (separated by ";"), each stored deflated under its name exactly as given.
  // When a file exists at archivePath the new archive is written after its
  // bytes. On failure the file is left as it was before the call (removed
  // when the call made it). The bool and this object's archive are not used.
  bool AddFiles(BString const& archivePath, BString const& fileList, bool unused);

 private:
  unzFile fArchive;  // null when no archive is open
};
