// The items of a library category and the numeric order of version names.

#include <cstdio>
#include <cstring>

#include "BDir.h"
#include "DELibraries.h"
#include "DEUniverse.h"

// Holds the file names found in one library folder and turns an index back into a path. IFolder
// fills the list; the other methods search, sort, edit or read it by index. The folder is not kept
// with the names, so the path methods need it passed again, and they resolve a relative one
// against the content root, whatever base IFolder was given.
long DELibrariesItemArray::Find(const char* text, bool caseSensitive, bool fromEnd) {
  return text ? mItems.Index(text, caseSensitive, fromEnd) : -1;
}

// The array's own flag asks for the reverse order, hence the negation.
void DELibrariesItemArray::Sort(bool ascending) { mItems.Sort(!ascending); }

void DELibrariesItemArray::DeleteItem(long index) {
  if (index < 0 || index >= GetNumItems()) return;
  mItems.RemoveAt(static_cast<size_t>(index));
}

void DELibrariesItemArray::IFolder(const char* folder, BArrayString fileTypes, const char* base) {
  const BPath path(folder ? folder : "", BPath::kPosixPath, base);
  // Cleared before the folder is checked, so a missing or unreadable folder leaves an empty list,
  // not the previous names.
  mItems.Clear();
  const BString full(path.GetFullPath());
  if (!BDir::Exists(full)) return;
  BDir dir;
  if (!dir.Open(full)) return;
  BString name;
  for (bool more = dir.GetFirst(&name, BString(""), kBDirFiles); more; more = dir.GetNext(&name)) {
    if (name.empty() || name[0] == '.') continue;
    BPath item(path);
    item.AppendPath(name.c_str(), BPath::kPosixPath, false);
    BString extension;
    item.GetExtension(&extension);
    // Only the file's side is lowered, so the entries of fileTypes must be in lower case to match.
    extension.MakeLower();
    for (size_t i = 0; i < fileTypes.GetSize(); ++i) {
      if (strcmp(extension.c_str(), fileTypes[i].c_str()) != 0) continue;
      BString fileName;
      item.GetFileName(&fileName, true);
      AddArrayEntry(fileName.c_str());
      // One match is enough; a type listed twice would otherwise add the file twice.
      break;
    }
  }
}

void DELibrariesItemArray::AddArrayEntry(const char* name) { mItems.Add(BString(name ? name : "")); }

// A bad index gives the folder's own path, not an empty one, and GetArrayItemFileName passes that
// on.
BPath DELibrariesItemArray::GetArrayItemPath(const char* folder, long index, bool resolveAliases) {
  BPath path(folder ? folder : "", BPath::kPosixPath, DravoContentRootPath());
  if (index < 0 || index >= GetNumItems()) return path;
  // The name is one element (a listed file name holds no "/"; a ":" in it
  // is part of the name, so it is not appended in the colon form).
  path.AppendPath(mItems[static_cast<size_t>(index)].c_str(), BPath::kPosixPath, resolveAliases);
  return path;
}

void DELibrariesItemArray::GetArrayItemFileName(const char* folder, long index, char* buffer, int size,
                                                bool resolveAliases) {
  if (!buffer || size <= 0) return;
  const BPath path = GetArrayItemPath(folder, index, resolveAliases);
  snprintf(buffer, static_cast<size_t>(size), "%s", path.GetFullPath());
}

BString DELibrariesItemArray::GetArrayItem(long index) {
  if (index < 0 || index >= GetNumItems()) return BString();
  return mItems[static_cast<size_t>(index)];
}

void DELibrariesItemArray::InsertAtIndex(const char* name, long index) {
  // An index equal to the count is allowed and puts the name at the end.
  if (index < 0 || index > GetNumItems()) return;
  mItems.Insert(BString(name ? name : ""), static_cast<size_t>(index));
}

// Numbers order by value, so "10" is greater than "9". If either text is not a number, the answer
// is false both ways round.
bool SortableStrItem::operator>(const SortableStrItem& other) const {
  double mine = 0, theirs = 0;
  return mText.ToDouble(&mine) && other.mText.ToDouble(&theirs) && mine > theirs;
}
