#pragma once

#include <memory>

#include "BString.h"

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
};
