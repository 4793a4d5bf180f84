#pragma once

#include <cstdio>
#include <memory>
#include <string>

#include "BString.h"
#include "HostFileRef.h"

// The name of a file or folder. A path text comes in one of three spellings
// and is kept in slash form; a relative text is joined to an optional root
// folder. From the text the path derives its full path (what file operations
// use) and its resolved path (symbolic links followed, when the item exists).
//
// Every change of the text recomputes the full and resolved paths at once, so
// GetFullPath is a plain read; the classic colon form is made on first demand.
// Setting or appending with resolution looks at the disk; callers that build
// a path from many parts pass resolve = false for the intermediate steps.
class BPath {
 public:
  // How an incoming text is spelled.
  enum ePathType {
    kWindowsPath = 0,  // "\" separators, optional drive letter "X:"
    kMacPath = 1,      // classic colon form; a leading ":" marks a relative path
    kPosixPath = 2,    // "/" separators; a leading "/" marks an absolute path
    kDetectPath = 3    // tell the spelling from the text
  };

  // Special folders.
  enum eSpecialPathType {
    kTempFolder = 0,  // the shared group folder when one is set
    kAppSupportFolder = 1,
    kUserAppSupportFolder = 2,
    kPreferencesFolder = 3,
    kDocumentsFolder = 4,
    kAppDataFolder = 5,
    kLocalAppSupportFolder = 6,
    kLocalDocumentsFolder = 7,
    kSharedAppSupportFolder = 8,
    kSharedVendorFolder = 9
  };

  // Item dates, exchanged as seconds since 1 January 2001 00:00:00 GMT.
  enum eWhichTime { kCreationTime = 0, kModificationTime = 1, kAccessTime = 2 };

  BPath();
  BPath(const char* text, ePathType type, const char* root = nullptr);
  // A null text leaves the path without any text (and without derived texts).
  BPath(BString* text, ePathType type, const char* root = nullptr);
  // A length-prefixed text for kMacPath, a C text for the other types.
  BPath(const unsigned char* text, ePathType type, const char* root = nullptr);
  // Copies the root and takes the other path's text as a POSIX text, so the
  // relative flag and the resolved path are computed afresh.
  BPath(const BPath& other);
  // Copies root, relative flag, text and derived texts exactly as they are.
  // Either way the copy shares no string buffer with the other path, so it
  // may be handed to another thread while the other path stays in use.
  BPath& operator=(const BPath& other);
  virtual ~BPath();

  // --- setting and reading --------------------------------------------------
  void SetPath(const char* text, ePathType type);
  void SetPath(BString* text, ePathType type);  // null: no change
  void SetPath(const unsigned char* text, ePathType type);
  void SetPath(BPath* other);  // the other's text as POSIX; this root stays
  void SetMacPath(const unsigned char* pascalText);
  // Replaces the root folder (null clears it); trailing "/" are cut, so "/"
  // becomes the empty text.
  void SetRootPath(const char* root);
  void ClearRootPath();

  const char* GetPath() const;          // "" when there is no text
  const char* GetFullPath() const;      // "" when none
  const char* GetFullPathMacho() const;  // the full path as well
  const char* GetResolvedPath() const;  // null when none
  const char* GetRootPath() const;      // null when none
  // The classic colon form of the path text, made once and kept.
  const char* GetMacPath() const;
  size_t Length() const;
  bool IsRelative() const { return fRelative; }

  // Drops the text and every derived text; root and relative flag stay.
  void ClearPaths();
  // Recomputes the derived texts from the path text.
  void HandleNewPath(bool resolve);

  // --- splitting (folder / name / extension of the slash text) ---------------
  void GetFolder(BString* out) const;
  void GetFolderFullPath(BString* out) const;
  void GetFileName(BString* out, bool withExtension) const;
  void GetExtension(BString* out) const;

  // --- changing ---------------------------------------------------------------
  // Joins a component with exactly one "/" between. The relative flag is kept
  // as it is. The unsigned char form takes a C text for every type.
  void AppendPath(const char* text, ePathType type, bool resolve = true);
  void AppendPath(BString* text, ePathType type, bool resolve = true);
  void AppendPath(const unsigned char* text, ePathType type, bool resolve = true);
  void AppendPath(BPath* other, bool resolve = true);
  // Replaces the path by its parent folder; the removed last component goes
  // to removedName when one is given.
  void MoveUpOneFolder(BString* removedName);
  // Makes the name end in "." + extension (compared without regard to ASCII
  // case); with replace, a different extension is replaced, else kept.
  void ForceExtension(const BString& extension, bool replace);
  // Appends "_" + a process-unique suffix to the file name.
  void ForceUniqueName();
  // Turns an absolute path below the root folder into a path relative to it.
  bool MakeRelative();

  // --- comparing --------------------------------------------------------------
  // Both full paths name the same place (one trailing "/" and ASCII case do
  // not count).
  bool SameAs(const BPath& other) const;
  bool SameAs(const BPath* other) const;
  // This path lies in the folder or is the folder. With givenText, absolute
  // paths are compared by their texts as given rather than their full paths.
  bool ChildOf(const BPath* folder, bool givenText) const;

  // --- special folders (class-wide) -------------------------------------------
  // From now on the temporary folder is the folder this program group shares.
  static void UseAppGroupForTempFolder(const char* groupName);
  // The folder text; empty when it cannot be found.
  static BString SpecialPathString(eSpecialPathType kind);
  // The temporary folder; with a name, that folder inside it, made (private
  // to the user) when missing.
  static BPath TempPath(const char* name);
  // The settings folder (preferences true) or the application data folder,
  // with a name as TempPath.
  static BPath UserPrefsPath(const char* name, bool preferences);
  // A name safe as a folder name: separators and wildcard characters become
  // "_", one final "_" and trailing white space go.
  static BString SanitizeFolderName(const char* name);

  // --- the item on disk (by the full path) ------------------------------------
  bool FileExists() const;  // exists and is not a directory (links followed)
  bool DirExists() const;
  // Makes the folder and its missing parents with exactly the given
  // permission bits; true when the folder exists afterwards.
  bool CreateDir(int mode);
  // Removes an empty folder, or deletes the item (a link goes, not what it
  // points at). With useFullPath a relative path is taken against its root.
  void DeleteThisFile(bool useFullPath);
  // Deletes the files directly inside the folder, hidden ones included;
  // subfolders stay.
  void DeleteFilesInDir();
  // Moves the item to the destination (folder and name from it). With
  // moveTarget false a link at this absolute path is moved itself rather than
  // what it points at. False when something exists at the destination.
  bool MoveToPath(const BPath& destination, bool moveTarget);
  // Copies the item (folders with their contents); false when something
  // exists at the destination.
  bool CopyTo(const BPath& destination);
  // A symbolic link at linkPath's full path pointing at this full path.
  bool CreateLink(BPath* linkPath) const;
  void ShowInFinder() const;
  // Type and creator codes do not exist on this file system: 0, no effect.
  unsigned GetMacType() const;
  unsigned GetMacCreator() const;
  void SetMacTypeAndCreator(const unsigned& type, const unsigned& creator);
  // A reference to the existing item named by the path text.
  bool GetMacFSRef(HostFileRef* ref) const;
  // This file system has no hidden-extension attribute: no effect.
  void SetExtensionHidden(bool hidden);
  bool GetTime(eWhichTime which, double& value) const;
  // The modification and access dates can be set; the creation date cannot.
  bool SetTime(eWhichTime which, const double& value);

 protected:
  // Sets the text and the relative flag by the spelling rules, without the
  // derived texts.
  void ConvertAndStore(const char* text, ePathType type);
  // The text ChildOf compares for this path.
  const char* ComparedText(bool givenText) const;

  std::unique_ptr<BString> fRoot;          // never ends in "/"
  bool fRelative;
  std::unique_ptr<BString> fPath;          // slash form
  mutable std::unique_ptr<BString> fMacPath;  // classic form, made lazily
  std::unique_ptr<BString> fFullPath;
  std::unique_ptr<BString> fResolvedPath;

  // Set once at start-up by UseAppGroupForTempFolder.
  static BString sAppGroupName;
  static BString sSharedGroupFolder;
};

// True when the last system error is "already exists".
bool BPathCreateDirErrNoIsOk();

// Free file functions; paths are UTF-8.
bool createFileSystemLink(const char* linkPath, const char* target);
// Move or copy the item when it exists; false when it does not or when
// something exists at the destination. The source stays whole until the
// destination is complete.
bool moveFile(const char* from, const char* to);
bool copyFile(const char* from, const char* to);
// A name of its own beside path for a file made whole before it is renamed
// to path: the target's name followed by the process and a count taken anew
// on every call. A target whose name is already about as long as its folder
// takes gives up the end of its name instead, so that the temporary name
// still fits wherever the target does.
std::string temporaryNameBeside(const std::string& path);
// Copies everything left to read from descriptor in to descriptor out,
// retrying interrupted calls; false on a read or write error. Neither
// descriptor is closed.
bool copyFileBytes(int in, int out);
// Opens the folder of the item (or the folder itself) in the desktop's file
// manager; nothing happens without a desktop session.
void showInFinder(const char* path, bool isDirectory);
// There is no clipboard service without a desktop toolkit: no effect.
void CocoaCopyToClipboard(const char* text);
BString BGetUserHomeDirectory();
// The folder shared by the program group; empty when there is none.
BString BGetSharedGroupTempFolder(const char* groupIdentifier);
BString BGetSharedGroupFolder(const char* groupIdentifier);
// Makes the missing folders above the item at path, as files written there
// need them.
void BMakeParentFolders(const char* path);
// Opens the file at path for writing (emptied, or appended to), private to
// the user (0600) and never through a link planted in its place: a path given
// in full is opened as its text says, since a BPath's full path has already
// followed links. Only a plain file is opened: a pipe or a device in its
// place gives null at once. Null when it cannot be opened.
FILE* BOpenPrivateFile(const BPath& path, bool append);
// fopen; for a mode beginning with "w" a missing parent folder is made first.
FILE* Bfopen(const char* path, const char* mode);
// Appends one record to an open file in one unbuffered write. True when it
// was written whole; otherwise (a disk that filled up in the middle of it)
// the part that got written is cut back off, so that the next record does
// not run on from a cut one, and false.
bool BAppendWhole(FILE* file, const char* data, size_t length);
// Dates in seconds since 1970; true when the item could be read. A date the
// file system does not keep leaves its output untouched.
bool fileTimes(const char* path, long* created, long* modified);
bool fileModTime(const char* path, long& modified);
bool fileSize(const char* path, unsigned long long& size);
