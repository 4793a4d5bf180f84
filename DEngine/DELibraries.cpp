// The content-library manager: construction, the content-folder lists, the
// file search paths, the collections and the library string table.

#include "DELibraries.h"

#include <cstring>

#include "BDravoPath.h"
#include "BFileSearch.h"
#include "CXML_Tree.h"
#include "DELibrariesInternal.h"
#include "DEUniverse.h"
#include "XMLStringRes.h"

namespace {

// Content-root-relative folders every content root offers to the search.
constexpr const char* kTextureMapPath = "Runtime/textures";
constexpr const char* kReflectionMapPath = "Runtime/Reflection Maps";
constexpr const char* kGeometriesPath = "Runtime/Geometries";
constexpr const char* kCharacterPath = "Runtime/libraries/Character";
// Written with backslashes, unlike the folders above, so it has to be handed to BPath together
// with kWindowsPath, as InitContentCollectionsPath does.
constexpr const char* kCollectionsText = "Runtime\\libraries\\Collections";

// Folder strings of libraries.xml: minor number of group 1032 and the member
// each fills, in the order ReadXML reads them.
constexpr int kLibraryStringGroup = 1032;

// ReadLibraryString numbers 0 to 8: minor number and whether line feeds are
// expanded when the string is read again (tabs always are).
struct LibraryString {
  int minor;
  bool expandNewlines;
};
// The position in this table is the number passed to ReadLibraryString, and LibraryMember lists
// its members in the same order. Entry 1, for example, is minor 49 and belongs to mLightLibPath.
// Reordering one table without the other would load folder texts into the wrong members.
constexpr LibraryString kLibraryStrings[9] = {{47, false}, {49, false}, {50, false}, {48, false}, {57, false},
                                              {58, false}, {59, false}, {60, true},  {81, true}};

// The item-array slot of a category identifier, -1 outside 1 to 11.
int SlotOfCategory(int id) {
  // The eleven identifiers map one to one onto slots 0 to 10, but not in order: 1 goes to slot 2,
  // 2 to slot 0, 10 to slot 1 and 11 to slot 10. Entry 0 is filler, because identifiers start at
  // 1.
  static const int kSlots[12] = {-1, 2, 0, 3, 4, 5, 6, 7, 8, 9, 1, 10};
  return id >= 1 && id <= 11 ? kSlots[id] : -1;
}

const char* ContentRoot() { return DELibrariesContentRoot(); }
IXML_TreeNode* PrefsElement(CXML_Tree* doc) { return DELibrariesPrefsElement(doc); }

}  // namespace

// Callers pass the result straight to BPath as the base folder, so an unset content root becomes
// an empty text here instead of a null pointer.
const char* DELibrariesContentRoot() { return DravoContentRootPath() ? DravoContentRootPath() : ""; }

// Returns null without a document. Code that saves a setting tests the result and skips the write
// in that case.
IXML_TreeNode* DELibrariesPrefsElement(CXML_Tree* doc) {
  return doc ? CPB_FindNamedXMLNode(doc->Root(), kLibPrefsNodeText) : nullptr;
}

// Case is ignored, so "Runtime", "runtime" and "RUNTIME" all mark the folder above them as a
// content root.
bool DELibrariesIsRuntimeName(const BString& name) { return bsStricmp(name.c_str(), "runtime") == 0; }

// ----------------------------------------------------------------------------
// Construction and destruction
// ----------------------------------------------------------------------------

DELibraries::DELibraries()
    : mNativeToLocalMap(nullptr),
      mLocalToNativeMap(nullptr),
      mLibraryStrings(nullptr),
      mLibrariesRootPath(nullptr),
      mExtraLibraryPath(nullptr),
      mPoseLibPath(nullptr),
      mCameraLibPath(nullptr),
      mFigureLibPath(nullptr),
      mLightLibPath(nullptr),
      mHandLibPath(nullptr),
      mFaceLibPath(nullptr),
      mHairLibPath(nullptr),
      mPropLibPath(nullptr),
      mMaterialLibPath(nullptr),
      mCollectionsPath(nullptr),
      mItemArrays(),
      mCurLibraryFolder(nullptr),
      mCollectionFolder(nullptr),
      mCurCategoryId(kLibCatPose),
      mCurFolderIndex(-1),
      mCurCollectionIndex(-1),
      mContentFolders(new BArrayString(false)),
      mMissingFolders(new BArrayString(false)),
      mSearchIndexed(8, 4),
      mSearchPathsDirty(true),
      mSearchStateId(-1),
      mSearchStateValid(false),
      mCollectionFolders(new BArrayString(false)),
      mFolderItems(nullptr),
      mAddedRoots(false),
      mPrefsDoc(nullptr),
      mMaxPreviewItems(100),
      mLimitPreviewItems(false),
      mDoubleClickReplace(false),
      mLocalizeNames(false),
      mPrepareCount(0) {
  // A second name for the same list, not a copy: the folder item methods and the content folder
  // methods work on one array. The list is owned through mContentFolders alone.
  mFolderItems = mContentFolders;
  // Has to be settled before SetupTranslations runs, which leaves both translation maps empty when
  // this is false.
  mLocalizeNames = gXMLStringRes != nullptr && gDravoPrefs.localizeNames != 0 &&
                   gXMLStringRes->getLang() != XMLStringRes::kLangEnglish;
  InitContentCollectionsPath();
  // Loads the string table and the library paths that the next steps rely on: SetupTranslations
  // reads mLibraryStrings, and InitCurLibraryPath does nothing while mFigureLibPath is null.
  ReadXML();
  SetupTranslations();
  mCurFolderIndex = -1;
  mCurCategoryId = kLibCatFigures;
  InitCurLibraryPath();
  LoadPrefsFile();
  // Needs mCollectionsPath from InitContentCollectionsPath, because that path becomes the first
  // entry when the collection list is still empty. This step may also create the collections
  // folder on disk.
  InitContentCollections(0, false);
}

DELibraries::~DELibraries() {
  for (BPath** member : {&mLibrariesRootPath, &mExtraLibraryPath, &mPoseLibPath, &mCameraLibPath, &mFigureLibPath,
                         &mLightLibPath, &mHandLibPath, &mFaceLibPath, &mHairLibPath, &mPropLibPath,
                         &mMaterialLibPath, &mCollectionsPath, &mCollectionFolder, &mCurLibraryFolder}) {
    delete *member;
    *member = nullptr;
  }
  delete mLibraryStrings;
  mLibraryStrings = nullptr;
  for (DELibrariesItemArray*& array : mItemArrays) {
    delete array;
    array = nullptr;
  }
  // Taking the write lock makes the deletion wait for a reader that is still walking one of the
  // two lists under the read lock.
  mContentFoldersLock.WriteLock();
  delete mContentFolders;
  mContentFolders = nullptr;
  delete mMissingFolders;
  mMissingFolders = nullptr;
  mContentFoldersLock.Unlock();
  // Cleared, not deleted: it pointed to the list already freed through mContentFolders.
  mFolderItems = nullptr;
  delete mCollectionFolders;
  mCollectionFolders = nullptr;
  delete mPrefsDoc;
  mPrefsDoc = nullptr;
  DELibrariesDeleteCategoryTypes();
  // The maps hold untyped pointers, so a plain delete of a map would leave its translation records
  // behind. The helper frees the records as well and accepts null.
  DestroyTranslationsMap(mNativeToLocalMap);
  mNativeToLocalMap = nullptr;
  DestroyTranslationsMap(mLocalToNativeMap);
  mLocalToNativeMap = nullptr;
  mSearchIndexed.Resize(0, false);
}

// ----------------------------------------------------------------------------
// Content folders (locked)
// ----------------------------------------------------------------------------

unsigned long DELibraries::ContentFoldersCount() const {
  return mContentFolders ? static_cast<unsigned long>(mContentFolders->GetSize()) : 0;
}

BString DELibraries::ContentFolder(unsigned long index) const {
  if (!mContentFolders || index >= mContentFolders->GetSize()) return BString();
  return DELibrariesOwnCopy((*mContentFolders)[index]);
}

BArrayString DELibraries::LockedCopy(const BArrayString* list) {
  // Each text is copied into a buffer of its own: readers on several threads
  // must never share (and count references on) one buffer.
  BArrayString copy(false);
  mContentFoldersLock.ReadLock();
  if (list)
    for (size_t i = 0; i < list->GetSize(); ++i) copy.Add(DELibrariesOwnCopy((*list)[i]));
  mContentFoldersLock.Unlock();
  return copy;
}

BArrayString DELibraries::GetContentFolders() { return LockedCopy(mContentFolders); }

BArrayString DELibraries::GetMissingFolders() { return LockedCopy(mMissingFolders); }

// Compares the texts as stored, ignoring case, without parsing them as paths. The same folder
// spelled another way, for instance with an extra slash, is not found here;
// FindPathInContentFolders compares through BPath instead.
bool DELibraries::IsContentFolder(const char* path) {
  if (!path) return false;
  bool found = false;
  mContentFoldersLock.ReadLock();
  if (mContentFolders)
    for (size_t i = 0; i < mContentFolders->GetSize() && !found; ++i)
      found = bsStricmp((*mContentFolders)[i].c_str(), path) == 0;
  mContentFoldersLock.Unlock();
  return found;
}

bool DELibraries::IsChildOfContentFolder(const BPath& path) {
  bool found = false;
  mContentFoldersLock.ReadLock();
  if (mContentFolders)
    for (size_t i = 0; i < mContentFolders->GetSize() && !found; ++i) {
      BPath folder((*mContentFolders)[i].c_str(), BPath::kPosixPath, nullptr);
      found = path.ChildOf(&folder, false);
    }
  mContentFoldersLock.Unlock();
  return found;
}

// Gives the position of the first match, or -1. The lock is released before returning, so the
// position can be out of date as soon as another thread adds or removes a folder.
int DELibraries::FindPathInContentFolders(const BPath& path) {
  int index = -1;
  mContentFoldersLock.ReadLock();
  if (mContentFolders)
    for (size_t i = 0; i < mContentFolders->GetSize() && index < 0; ++i) {
      BPath folder((*mContentFolders)[i].c_str(), BPath::kPosixPath, nullptr);
      if (folder.SameAs(path)) index = static_cast<int>(i);
    }
  mContentFoldersLock.Unlock();
  return index;
}

// Returns the position reported by the list, or 0 when there is no list. Nothing here looks for an
// equal entry first. The new folder takes part in the file search after the next outermost
// PrepareForLoad, which sees the dirty flag and rebuilds the paths.
int DELibraries::AddToContentFolders_MT(const char* path) {
  // The text gets a buffer of its own, made on this thread, before the lock.
  const BString text(path ? path : "");
  int index = 0;
  mContentFoldersLock.WriteLock();
  if (mContentFolders) {
    index = static_cast<int>(mContentFolders->Add(text));
    mSearchPathsDirty = true;
  }
  mContentFoldersLock.Unlock();
  return index;
}

// Removes the first match from the content list and the first match from the missing list under a
// single write lock, so no reader sees one list changed without the other. The index reports the
// content list alone: a folder found just among the missing ones gives true with an index of -1.
bool DELibraries::RemovePathFromContentFolders_MT(const BPath& path, int* index) {
  int removed = -1;
  bool missingRemoved = false;
  mContentFoldersLock.WriteLock();
  if (mContentFolders)
    for (size_t i = 0; i < mContentFolders->GetSize(); ++i) {
      BPath folder((*mContentFolders)[i].c_str(), BPath::kPosixPath, nullptr);
      if (!folder.SameAs(path)) continue;
      mContentFolders->RemoveAt(i);
      // The flags are kept by position in a separate array, so they have to shrink at the same
      // position as the list.
      DropSearchIndexed(static_cast<int>(i));
      mSearchPathsDirty = true;
      removed = static_cast<int>(i);
      break;
    }
  if (mMissingFolders)
    for (size_t i = 0; i < mMissingFolders->GetSize(); ++i) {
      BPath folder((*mMissingFolders)[i].c_str(), BPath::kPosixPath, nullptr);
      if (!folder.SameAs(path)) continue;
      mMissingFolders->RemoveAt(i);
      missingRemoved = true;
      break;
    }
  mContentFoldersLock.Unlock();
  if (index) *index = removed;
  return removed >= 0 || missingRemoved;
}

// ----------------------------------------------------------------------------
// Folder items (owner thread)
// ----------------------------------------------------------------------------

int DELibraries::NumFolderItems() const {
  return mFolderItems ? static_cast<int>(mFolderItems->GetSize()) : 0;
}

// An index out of range, including the -1 that means no current folder, gives an empty text.
// CurrentRuntimeLibraries relies on this and makes no check of its own.
BString DELibraries::FolderItem(int index) const {
  if (index < 0 || index >= NumFolderItems()) return BString();
  return DELibrariesOwnCopy((*mFolderItems)[static_cast<size_t>(index)]);
}

void DELibraries::RemoveFolder(int index) {
  if (index < 0 || !mFolderItems || index >= NumFolderItems()) return;
  mFolderItems->RemoveAt(static_cast<size_t>(index));
  DropSearchIndexed(index);
  // The folder is searched no more from the next load on.
  mSearchPathsDirty = true;
  if (index == mCurFolderIndex) mCurFolderIndex = index - 1;
}

BString DELibraries::CurrentRuntimeLibraries() const { return FolderItem(mCurFolderIndex); }

// Choosing the folder that is already current does nothing. Any other index outside the list falls
// back to the first folder: with three folders, 7 selects folder 0. An empty list leaves the
// current folder as it is.
void DELibraries::ChangeLibraryRoot(long index) {
  if (index == mCurFolderIndex) return;
  const int count = NumFolderItems();
  if (count == 0) return;
  if (index < 0 || index >= count) index = 0;
  const BString text = FolderItem(static_cast<int>(index));
  if (mCurLibraryFolder)
    mCurLibraryFolder->SetPath(text.c_str(), BPath::kPosixPath);
  else
    mCurLibraryFolder = new BPath(text.c_str(), BPath::kPosixPath, ContentRoot());
  mCurFolderIndex = static_cast<int>(index);
  // The index actually chosen is stored, after the fallback to 0, and not the one the caller asked
  // for. Without a preferences element the change lasts for this session only.
  if (IXML_TreeNode* prefs = PrefsElement(mPrefsDoc)) prefs->SetAtt(kLibCurRootText, mCurFolderIndex);
}

void DELibraries::SetContentFoldersSearchIndexed(const int& index, bool value) {
  if (index < 0) return;
  // Grows the flags up to the requested position. With two flags and index 5, room is made for
  // six, entries 2 to 4 are filled with true, the count becomes 6 and entry 5 takes the value. If
  // the resize fails nothing is stored, and the folder goes on reading as indexed.
  if (index >= mSearchIndexed.GetCount()) {
    const long oldCount = mSearchIndexed.GetCount();
    if (!mSearchIndexed.Resize(index + 1, true)) return;
    // Entries below the one set read as "indexed", as unknown indices do.
    for (long i = oldCount; i < index; ++i) mSearchIndexed.fItems[i] = true;
    mSearchIndexed.fCount = index + 1;
  }
  mSearchIndexed[index] = value;
}

void DELibraries::DropSearchIndexed(int index) {
  // The flags of the folders after the removed one move down with them:
  // left in place, each folder would read its predecessor's flag.
  if (index >= 0 && index < mSearchIndexed.GetCount()) mSearchIndexed.Remove(index);
}

// A folder with no stored flag counts as indexed, so the array needs to reach no further than the
// last folder that was set explicitly.
bool DELibraries::ContentFoldersSearchIndexed(const int& index) const {
  if (index < 0 || index >= mSearchIndexed.GetCount()) return true;
  return mSearchIndexed[index];
}

// ----------------------------------------------------------------------------
// File search paths
// ----------------------------------------------------------------------------

void DELibraries::ContentFolderToSearchPath(BPath& path) {
  // Climbs on a copy until the component just removed is "runtime", so that the copy then stands
  // on the folder containing it. "/data/Runtime/libraries" loses "libraries", then "Runtime", and
  // yields "/data". The argument changes only if that folder exists. An empty removed name means
  // the top was reached, and the guard bounds the climb in any case.
  BPath up(path);
  BString removed;
  bool found = false;
  for (int guard = 0; guard < 1000; ++guard) {
    up.MoveUpOneFolder(&removed);
    if (removed.empty()) break;
    if (DELibrariesIsRuntimeName(removed)) {
      found = true;
      break;
    }
  }
  // A folder with no "runtime" component stays its own search path (never
  // the file-system root it would otherwise climb to).
  if (found && up.DirExists()) path = up;
}

void DELibraries::AddContentFolderSearchPath(const BString& folder) {
  BPath p(folder.c_str(), BPath::kPosixPath, ContentRoot());
  ContentFolderToSearchPath(p);
  // The root is registered with a last argument of false, the four folders below it with true.
  // BuildBFileSearchPaths uses the same types and flags when it takes these entries out and puts
  // them back in front, so a change here has to be repeated there.
  BFileSearch::AddSearchPath(p, BFileSearch::kFileTypeAll, true, false);
  const BString full(p.GetFullPath());
  // A root is noted in mAddedRoots only when this call registered it. One that was already present
  // belongs to other code, and DropRootsOfRemovedFolders must leave it alone.
  if (BFileSearch::FindRootPathStrIndex(full) < 0 && BFileSearch::AppendRootPathStr(full)) mAddedRoots.Add(full);
  const struct {
    const char* text;
    unsigned int type;
  } kSubFolders[] = {{kTextureMapPath, BFileSearch::kFileTypeImage},
                     {kReflectionMapPath, BFileSearch::kFileTypeImage},
                     {kGeometriesPath, BFileSearch::kFileTypeGeom},
                     {kCharacterPath, BFileSearch::kFileTypeGeom}};
  for (const auto& sub : kSubFolders) {
    BPath path(p);
    path.AppendPath(sub.text, BPath::kPosixPath, false);
    BFileSearch::AddSearchPath(path, sub.type, true, true);
  }
}

// Rebuilds the paths from nothing: first every folder in list order, then the cleanup of old
// roots, and last the current folder's paths moved to the front. The moves must come last, since
// they can only reorder entries that have already been added.
void DELibraries::BuildBFileSearchPaths() {
  BFileSearch::EmptySearchPaths();
  for (int i = 0; i < NumFolderItems(); ++i) AddContentFolderSearchPath(FolderItem(i));
  DropRootsOfRemovedFolders();
  // Without a current folder the paths simply keep the order of the folder list.
  if (mCurFolderIndex < 0 || mCurFolderIndex >= NumFolderItems()) return;
  const BString current = CurrentRuntimeLibraries();
  BDravoPath p(current.c_str(), BPath::kPosixPath);
  ContentFolderToSearchPath(p);
  for (unsigned int type : {BFileSearch::kFileTypeAll, BFileSearch::kFileTypeGeom, BFileSearch::kFileTypeImage})
    BFileSearch::MoveSearchPathsToFront(p.GetFullPath(), type);
  // Another content root inside the current one (its Downloads folder, say)
  // came forward with it, and in list order it may stand first. The current
  // root's own paths go before it, so that its files win over same-named
  // ones there.
  const struct {
    const char* text;  // null: the root itself
    unsigned int type;
    bool subFolders;
  } kOwn[] = {{kCharacterPath, BFileSearch::kFileTypeGeom, true},
              {kGeometriesPath, BFileSearch::kFileTypeGeom, true},
              {kReflectionMapPath, BFileSearch::kFileTypeImage, true},
              {kTextureMapPath, BFileSearch::kFileTypeImage, true},
              {nullptr, BFileSearch::kFileTypeAll, false}};
  // Each entry goes to the very front, so within one file type the last one handled is searched
  // first. The table therefore runs backwards: textures end up before reflection maps and
  // geometries before characters, the same order AddContentFolderSearchPath gives. An entry that
  // was not registered is not added.
  for (const auto& own : kOwn) {
    BPath path(p);
    if (own.text) path.AppendPath(own.text, BPath::kPosixPath, false);
    if (BFileSearch::RemoveSearchPath(path, own.type, own.subFolders))
      BFileSearch::AddSearchPathToFront(path, own.type, own.subFolders);
  }
}

void DELibraries::DropRootsOfRemovedFolders() {
  // A content root this manager added for a folder that has since left the
  // list goes from the roots too: a relative path of a scene must not find
  // its files there any more. Roots others registered stay.
  for (size_t i = mAddedRoots.GetSize(); i-- > 0;) {
    bool listed = false;
    for (int f = 0; f < NumFolderItems() && !listed; ++f) {
      BPath p(FolderItem(f).c_str(), BPath::kPosixPath, ContentRoot());
      ContentFolderToSearchPath(p);
      // The folder goes through the same conversion as when its root was noted, so an exact text
      // comparison is enough. Several folders may share one root, and the root stays as long as
      // one of them is still listed.
      listed = strcmp(p.GetFullPath(), mAddedRoots[i].c_str()) == 0;
    }
    if (listed) continue;
    // The position is looked up again for each root, because every removal can shift the ones
    // behind it. A root that is already gone from the search just loses its note here.
    const int64_t index = BFileSearch::FindRootPathStrIndex(mAddedRoots[i]);
    if (index >= 0) BFileSearch::RemoveRootPathStr(index);
    // Walking from the end keeps this removal from skipping an entry: what moves down has already
    // been looked at.
    mAddedRoots.RemoveAt(i);
  }
}

void DELibraries::PrepareForLoad(const BPath& file) {
  // Loads can nest. The outermost call alone sets up the search; inner ones just raise the count,
  // so a file loaded by another file keeps the outer file's priorities. Folders added in the
  // meantime wait for the next outermost call.
  if (mPrepareCount++ > 0) return;
  if (mSearchPathsDirty) {
    if (mSearchStateValid) BFileSearch::Forget(mSearchStateId);
    BuildBFileSearchPaths();
    mSearchPathsDirty = false;
    // The state is remembered before the reordering for this file further down, so the snapshot
    // holds the neutral order. The previous snapshot is given up first, as it describes an
    // outdated folder list.
    mSearchStateId = BFileSearch::Remember();
    mSearchStateValid = true;
  } else {
    // Undoes the reordering made for the file loaded before this one, without building all the
    // paths again.
    BFileSearch::Restore(mSearchStateId);
  }
  BPath p(file);
  BString below, runtimeName;
  bool found = false;
  for (int moves = 0; moves < 999; ++moves) {
    // Trails one step behind runtimeName, so when "runtime" is found it holds the component
    // directly below it. For "/data/Runtime/libraries/Character/a.cr2" the loop ends with p at
    // "/data", runtimeName "Runtime" and below "libraries".
    below = runtimeName;
    p.MoveUpOneFolder(&runtimeName);
    if (runtimeName.empty()) break;
    if (DELibrariesIsRuntimeName(runtimeName)) {
      found = true;
      break;
    }
  }
  // A file outside any "runtime" folder is loaded with the order built above, led by the current
  // folder if there is one.
  if (!found) return;
  const BString root(p.GetFullPath());
  const int64_t rootIndex = BFileSearch::FindRootPathStrIndex(root);
  if (rootIndex >= 0 && rootIndex < BFileSearch::smRootPathStrList.GetCount())
    BFileSearch::PrioritizeRootPathStr(root, false);
  // Puts the path together again from the file's own spelling, so "RUNTIME" on disk stays
  // "RUNTIME". In the example above p becomes "/data/Runtime/libraries".
  p.AppendPath(runtimeName.c_str(), BPath::kPosixPath, false);
  if (!below.empty()) p.AppendPath(below.c_str(), BPath::kPosixPath, false);
  // Comes after the build or restore, so for this load the paths of the file's own library go
  // ahead even of the current folder's.
  for (unsigned int type : {BFileSearch::kFileTypeAll, BFileSearch::kFileTypeGeom, BFileSearch::kFileTypeImage})
    BFileSearch::MoveSearchPathsToFront(p.GetFullPath(), type);
}

// Every PrepareForLoad needs one matching call, or later loads would be taken for nested ones and
// keep old priorities. The result is the number of loads still open, 0 after the outermost. The
// search order is left alone here; the next PrepareForLoad resets it.
int DELibraries::UnprepareForLoad() { return --mPrepareCount; }

BPath DELibraries::DownloadsRuntimeLibrariesPath(const char* root) {
  return BPath("Downloads\\Runtime\\libraries", BPath::kWindowsPath, root ? root : "");
}

// Expects a path ending in two folders such as "Runtime/libraries" and returns the name of the
// folder above them without checking those two. "/data/Downloads/Runtime/libraries" gives
// "Downloads".
BString DELibraries::LabelFromRuntimeLibrariesPath(const BPath& folder) {
  BPath up(folder);
  BString name;
  up.MoveUpOneFolder(nullptr);
  up.MoveUpOneFolder(nullptr);
  up.MoveUpOneFolder(&name);
  return name;
}

// ----------------------------------------------------------------------------
// Collections
// ----------------------------------------------------------------------------

void DELibraries::InitContentCollectionsPath() {
  // Both members start with the same text but need objects of their own: InitContentCollections
  // redirects mCollectionFolder to the chosen entry, while mCollectionsPath keeps the default
  // location.
  delete mCollectionFolder;
  mCollectionFolder = new BPath(kCollectionsText, BPath::kWindowsPath, ContentRoot());
  delete mCollectionsPath;
  mCollectionsPath = new BPath(kCollectionsText, BPath::kWindowsPath, ContentRoot());
}

void DELibraries::InitContentCollections(int index, bool) {
  if (!mCollectionFolders) return;
  // An empty list is seeded with the default collections path, so index 0 is usable from the first
  // call on.
  if (mCollectionFolders->GetSize() == 0 && mCollectionsPath) mCollectionFolders->Add(BString(mCollectionsPath->GetPath()));
  if (index < 0 || static_cast<size_t>(index) >= mCollectionFolders->GetSize()) return;
  const BString text((*mCollectionFolders)[static_cast<size_t>(index)]);
  if (mCollectionFolder)
    mCollectionFolder->SetPath(text.c_str(), BPath::kPosixPath);
  else
    mCollectionFolder = new BPath(text.c_str(), BPath::kPosixPath, ContentRoot());
  // The folder is selected even when it cannot be created; the result of the attempt is not passed
  // on to the caller.
  if (!mCollectionFolder->DirExists()) CreateLibraryFolder(*mCollectionFolder);
  mCurCollectionIndex = index;
}

int DELibraries::ChangeContentCollectionRoot(long index) {
  if (index < 0 || index >= NumFolderItems()) index = 0;
  const int count = mCollectionFolders ? static_cast<int>(mCollectionFolders->GetSize()) : 0;
  if (index >= count) return count;
  InitContentCollections(static_cast<int>(index), false);
  if (IXML_TreeNode* prefs = PrefsElement(mPrefsDoc)) prefs->SetAtt(kLibCurRootText, static_cast<int>(index));
  return static_cast<int>(index);
}

// ----------------------------------------------------------------------------
// Library string table
// ----------------------------------------------------------------------------

BPath** DELibraries::LibraryMember(int which) {
  // Hands out the address of the member, not its value, so that the caller can tell a path that
  // was never loaded from an unknown number. The order must match kLibraryStrings.
  BPath** members[9] = {&mPoseLibPath, &mLightLibPath, &mFigureLibPath, &mCameraLibPath, &mHandLibPath,
                        &mFaceLibPath, &mHairLibPath,  &mPropLibPath,   &mMaterialLibPath};
  return which >= 0 && which < 9 ? members[which] : nullptr;
}

// The path still belongs to the manager, and ReadXML deletes and replaces it, so callers should
// not hold on to the pointer. Null means an unknown category or a folder text that was never
// found.
const BPath* DELibraries::LibraryPath(int categoryId) const {
  switch (categoryId) {
    case kLibCatPose: return mPoseLibPath;
    case kLibCatFigures: return mFigureLibPath;
    case kLibCatLight: return mLightLibPath;
    case kLibCatCamera: return mCameraLibPath;
    case kLibCatHands: return mHandLibPath;
    case kLibCatFace: return mFaceLibPath;
    case kLibCatHair: return mHairLibPath;
    case kLibCatProps: return mPropLibPath;
    case kLibCatMaterials: return mMaterialLibPath;
    case kLibCatCollections: return mCollectionsPath;
    default: return nullptr;
  }
}

int DELibraries::ReadXML() {
  const bool japanese = gXMLStringRes && strcmp(gXMLStringRes->getLangString(), "Japanese") == 0;
  BDravoPath file("Runtime\\ui\\libraries.xml", BPath::kWindowsPath);
  delete mLibraryStrings;
  mLibraryStrings = new XMLStringRes(file.GetFullPath(), japanese);
  if (gXMLStringRes) mLibraryStrings->SetLang(gXMLStringRes->getLang());
  const struct {
    int minor;
    BPath** member;
  } kFolders[] = {{46, &mLibrariesRootPath}, {87, &mExtraLibraryPath}, {47, &mPoseLibPath},
                  {48, &mCameraLibPath},     {49, &mLightLibPath},     {50, &mFigureLibPath},
                  {57, &mHandLibPath},       {58, &mFaceLibPath},      {59, &mHairLibPath},
                  {60, &mPropLibPath},       {81, &mMaterialLibPath}};
  for (const auto& folder : kFolders) {
    BString text;
    // A text missing from the table leaves the member as it was: null on the first read, the
    // earlier path on a later one.
    if (!mLibraryStrings->GetStringRes(kLibraryStringGroup, folder.minor, text, true, true)) continue;
    delete *folder.member;
    *folder.member = new BPath(text.c_str(), BPath::kWindowsPath, ContentRoot());
  }
  return 0;
}

void DELibraries::SetupTranslations() {
  DestroyTranslationsMap(mNativeToLocalMap);
  DestroyTranslationsMap(mLocalToNativeMap);
  mNativeToLocalMap = new BMapStringToPtr(10);
  mLocalToNativeMap = new BMapStringToPtr(10);
  // The maps are created before this test, so lookups find empty maps, not null pointers, when
  // names are not localized.
  if (!mLibraryStrings || !gXMLStringRes || !mLocalizeNames) return;
  const XMLStringRes::E_Language language = gXMLStringRes->getLang();
  if (!mLibraryStrings->SetLang(language)) return;
  const auto store = [](BMapStringToPtr* map, const BString& key, int group, const BString& text) {
    // Indexing the map creates a missing entry, which delete accepts as null. When two strings
    // share a key, the earlier record is freed here and the later one stays.
    TranslationRecord*& slot = reinterpret_cast<TranslationRecord*&>((*map)[key.c_str()]);
    delete slot;
    slot = new TranslationRecord{group, text};
  };
  mLibraryStrings->SetLang(XMLStringRes::kLangEnglish);
  for (int group = 1; group <= 9; ++group) {
    for (int minor = 0;; ++minor) {
      BString english, local;
      // Minor numbers have to run from 0 without gaps, because the first missing one ends the
      // group. The lookup must run in English, which is why the language is switched back after
      // each local text; English also remains selected when the method returns.
      if (!mLibraryStrings->GetStringRes(group, minor, english, true, true)) break;
      mLibraryStrings->SetLang(language);
      mLibraryStrings->GetStringRes(group, minor, local, true, true);
      mLibraryStrings->SetLang(XMLStringRes::kLangEnglish);
      // Keys are stored in lower case in both directions, so a lookup has to lower its text first.
      // The record keeps the other language's text in its original case, along with its group
      // number.
      store(mNativeToLocalMap, english.Lower(), group, local);
      store(mLocalToNativeMap, local.Lower(), group, english);
    }
  }
}

// False means there is no string table or the number is outside 0 to 8. A missing text still gives
// true and leaves the path unchanged. Unlike ReadXML, this updates the existing BPath object and
// never creates one.
bool DELibraries::ReadLibraryString(int which) {
  BPath** member = LibraryMember(which);
  if (!mLibraryStrings || !member) return false;
  BString text;
  if (mLibraryStrings->GetStringRes(kLibraryStringGroup, kLibraryStrings[which].minor, text,
                                    kLibraryStrings[which].expandNewlines, true) &&
      *member)
    (*member)->SetPath(text.c_str(), BPath::kWindowsPath);
  return true;
}

void DELibraries::DestroyTranslationsMap(BMapStringToPtr* map) {
  if (!map) return;
  POSITION pos = map->GetStartPosition();
  while (pos) {
    BString key;
    void* value = nullptr;
    map->GetNextAssoc(pos, key, value);
    // The value has to be cast back to its real type before deletion, otherwise the text inside
    // the record would not be destroyed.
    delete static_cast<TranslationRecord*>(value);
  }
  map->RemoveAll();
  delete map;
}

void DELibraries::InitCurLibraryPath() {
  if (!mFigureLibPath) return;
  delete mCurLibraryFolder;
  // Builds an independent path from the figure library, so later changes through ChangeLibraryRoot
  // leave mFigureLibPath untouched.
  mCurLibraryFolder = new BPath(mFigureLibPath->GetPath(), BPath::kPosixPath, ContentRoot());
}

// ----------------------------------------------------------------------------
// Folder creation
// ----------------------------------------------------------------------------

bool DELibraries::CreateLibraryFolder(const BPath& folder) {
  const BString full(folder.GetFullPath());
  // Only absolute paths are accepted, which is also what lets the component check below start
  // behind the leading slash.
  if (full.empty() || full[0] != '/') return false;
  // A content root that does not exist (not set up, or mistyped) is never
  // brought into being by the library folders made below it.
  const BPath root(ContentRoot(), BPath::kPosixPath, nullptr);
  if (!root.DirExists()) return false;
  // No "." or ".." component: the folder is exactly where the text says.
  const std::string text(full.c_str());
  size_t start = 1;
  while (start <= text.size()) {
    size_t end = text.find('/', start);
    if (end == std::string::npos) end = text.size();
    const std::string part = text.substr(start, end - start);
    // Whole components are compared, so a name such as "..old" passes while "/data/../x" is
    // refused. Empty components from doubled or trailing slashes pass too. The check comes before
    // the existence test, so a path with ".." is refused even if it leads to an existing folder.
    if (part == ".." || part == ".") return false;
    start = end + 1;
  }
  BPath target(full.c_str(), BPath::kPosixPath, nullptr);
  if (target.DirExists()) return true;
  const bool made = target.CreateDir(0755);
  DravoLogMessage("Info", (BString(made ? "Created library folder " : "Could not create library folder ") + full).c_str());
  return made;
}

// ----------------------------------------------------------------------------
// Item arrays of the manager
// ----------------------------------------------------------------------------

DELibrariesItemArray*& DELibraries::ItemArraySlot(int categoryId) {
  // Returns a reference so that the caller can replace the array. The category must be within 1 to
  // 11, since there is no slot to refer to otherwise; SetupLibraryArrays checks this before
  // calling.
  return mItemArrays[SlotOfCategory(categoryId)];
}

// The read-only counterpart of ItemArraySlot: a category without a slot gives null here, as does
// one whose array has not been built yet.
DELibrariesItemArray* DELibraries::CurArray() const {
  const int slot = SlotOfCategory(mCurCategoryId);
  return slot >= 0 ? mItemArrays[slot] : nullptr;
}

void DELibraries::SortCurArray(bool ascending) {
  if (DELibrariesItemArray* array = CurArray()) array->Sort(ascending);
}

void DELibraries::SetupLibraryArrays(const char* base) {
  DELibrariesInitCategoryTypes();
  const BArrayString types = CategoryFileTypes(DravoIdToLibIndex(mCurCategoryId));
  if (mCurCategoryId == kLibCatNone || SlotOfCategory(mCurCategoryId) < 0) return;
  auto* array = new DELibrariesItemArray();
  // Without a current library folder the array stays empty.
  if (mCurLibraryFolder) array->IFolder(mCurLibraryFolder->GetPath(), types, base);
  // The new array is filled before the old one is deleted, so the slot never holds a half-read
  // list or a freed pointer.
  DELibrariesItemArray*& slot = ItemArraySlot(mCurCategoryId);
  delete slot;
  slot = array;
  // SortCurArray finds its array through the slot, so it has to run after the new array has been
  // stored there.
  SortCurArray(true);
}
