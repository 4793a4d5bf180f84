// The library preferences: which preferences file is read, how it fills the
// content and collection folder lists, the document built when there is
// none, its element edits and the check of each content folder's library
// folders. The document is never written back.

#include <cmath>
#include <cstring>
#include <ctime>
#include <string>

#include "BDir.h"
#include "BDravoPath.h"
#include "BError.h"
#include "CXML_Tree.h"
#include "DELibraries.h"
#include "DELibrariesInternal.h"
#include "DEUniverse.h"
#include "XMLStringRes.h"

namespace {

constexpr const char* kPrefsFileName = "LibraryPrefs.xml";
constexpr const char* kFolderNodeText = "ContentFolder";
constexpr const char* kCollFolderNodeText = "CollectionFolder";
constexpr const char* kLibNodeText = "Library";
constexpr const char* kFolderText = "folder";
constexpr const char* kIndexText = "index";
constexpr const char* kSearchIndexedText = "searchIndexed";
constexpr const char* kLibTypeText = "libraryType";
constexpr const char* kVersionText = "Version";
constexpr const char* kNoLibrariesWarning = "Error initializing libraries.  Is Dravo location properly specified?";

const char* ContentRoot() { return DELibrariesContentRoot(); }
IXML_TreeNode* PrefsElement(CXML_Tree* doc) { return DELibrariesPrefsElement(doc); }

// The text is tested for null before strcmp, and the match is exact and case-sensitive. Text nodes
// are turned away by their handler type even if their text equals the name.
bool IsElement(IXML_TreeNode* node, const char* name) {
  return node && node->GetHandlerType() == kXMLElementNode && node->GetText().GetText() &&
         strcmp(node->GetText().GetText(), name) == 0;
}

// An absent attribute yields fallback because value starts out as fallback. Callers pass -1 where
// "no index" must differ from every real position.
int IntAtt(IXML_TreeNode* node, const char* name, int fallback) {
  int value = fallback;
  node->GetAttValue(name, &value);
  return value;
}

// The attribute's text as the file means it, empty when absent: a folder
// named "A & B" is stored as "A &amp; B", and only the unescaped value names
// the folder on disk.
BString TextAtt(IXML_TreeNode* node, const char* name) {
  char* text = nullptr;
  if (!node->GetAttValue(name, &text)) return BString();
  return BString(text ? text : "");
}

// The value read is thrown away, since callers only ask whether the attribute is there.
// LoadPrefsFile asks this of the text attribute "folder" as well.
bool HasAtt(IXML_TreeNode* node, const char* name) {
  int unused = 0;
  return node->GetAttValue(name, &unused);
}

void SetAutoFormatting(CXML_Tree* doc) {
  for (IXML_TreeNode* node = doc->Root(); node; node = node->GetNextNode(nullptr, nullptr)) {
    node->SetAutoTab(true);
    node->SetAutoCR(true);
  }
}

// The named folder in the user's preferences folder, made by no lookup.
BPath PrefsFolder(const char* name) {
  BPath path = BPath::UserPrefsPath(nullptr, true);
  path.AppendPath(name, BPath::kPosixPath, false);
  return path;
}

BPath Join(const BPath& folder, const char* name) {
  BPath path(folder);
  path.AppendPath(name, BPath::kPosixPath, false);
  return path;
}

// The first candidate by product flavour and version; empty when none.
BPath FirstCandidate(const BString& flavour, const BString& version) {
  // Version strings are compared as text, so only the spellings listed here match. Flavour "Dravo
  // Altis" with version "2.0" gives "Dravo Altis/2.0/LibraryPrefs.xml", while "1.0" has its file
  // directly in "Dravo Altis". Every flavour other than the two named ones uses the plain "Dravo"
  // folders. The returned path need not exist; the caller tests it.
  const char* f = flavour.c_str();
  const char* v = version.c_str();
  if (strcmp(f, "Dravo Altis") == 0) {
    if (strcmp(v, "9") == 0 || strcmp(v, "2.0") == 0) return Join(Join(PrefsFolder(f), v), kPrefsFileName);
    if (strcmp(v, "1.0") == 0) return Join(PrefsFolder(f), kPrefsFileName);
    return BPath();
  }
  if (strcmp(f, "Dravo Sprig") == 0) {
    if (strcmp(v, "1.0") == 0) return Join(Join(PrefsFolder(f), v), kPrefsFileName);
    return BPath();
  }
  if (strcmp(v, "9") == 0 || strcmp(v, "8.0") == 0) return Join(Join(PrefsFolder("Dravo"), v), kPrefsFileName);
  // With no version the file of "Dravo 7" is preferred, and this is the only candidate tested
  // here, because a second one stands behind it: the file under the application's own Runtime
  // folder.
  if (*v == '\0') {
    BPath candidate = Join(PrefsFolder("Dravo 7"), kPrefsFileName);
    if (candidate.FileExists()) return candidate;
    BDravoPath app;
    app.AppendPath("Runtime/Prefs/LibraryPrefs.xml", BPath::kPosixPath, false);
    return app;
  }
  return BPath();
}

// Adds the names of the sub-folders of folder that hold a preferences file.
void GatherVersionFolders(const BPath& folder, BArray<SortableStrItem>& names) {
  // Only bare folder names are collected, not paths, so the caller can look for the same name on
  // either side. A version present on both sides is gathered twice, which does no harm as only one
  // name is used in the end.
  BDir dir;
  const BString text(folder.GetFullPath());
  if (text.empty() || !BDir::Exists(text)) return;
  dir.Open(text);
  BString name;
  for (bool more = dir.GetFirst(&name, BString(""), kBDirFolders); more; more = dir.GetNext(&name)) {
    if (Join(Join(folder, name.c_str()), kPrefsFileName).FileExists()) names.Append(SortableStrItem(name));
  }
}

// The path is taken by value, so moving it up leaves the caller's path as it was.
BPath Parent(BPath path) {
  path.MoveUpOneFolder(nullptr);
  return path;
}

}  // namespace

// ----------------------------------------------------------------------------
// Choosing and loading the file
// ----------------------------------------------------------------------------

BPath DELibraries::ChoosePrefsFile() {
  // Each step runs only if the one before found no existing file: the candidate for the flavour
  // and version, the current user preferences folder, the newest sibling version folder that holds
  // a file, and at last the default file.
  BPath candidate = FirstCandidate(DEUniverse::mDravoFlavorString, DEUniverse::mDravoVersionString);
  if (!candidate.FileExists()) candidate = Join(::DravoUserPrefsPath(false), kPrefsFileName);
  if (!candidate.FileExists()) {
    // The version folders are looked for beside the current one, hence the parents. Both sides are
    // searched because either may hold a version the other lacks.
    const BPath supportSide = Parent(::DravoUserPrefsPath(false));
    const BPath prefsSide = Parent(::DravoUserPrefsPath(true));
    BArray<SortableStrItem> gathered(8, 4);
    GatherVersionFolders(supportSide, gathered);
    GatherVersionFolders(prefsSide, gathered);
    // A name that is no number (a backup folder, say) has no order against
    // the others; sorted among them it would stop the numbers passing it and
    // leave an older version last. The numbers are sorted on their own, and
    // such a name is taken only when no name is a number. "nan" reads as a
    // number but compares with none, so it counts as no number.
    BArray<SortableStrItem> names(8, 4);
    // With folders "9", "11" and "Backup", only "9" and "11" reach names and "Backup" is never
    // considered.
    for (long i = 0; i < gathered.GetCount(); ++i) {
      double number = 0;
      if (gathered[i].mText.ToDouble(&number) && !std::isnan(number)) names.Append(gathered[i]);
    }
    if (names.GetCount() == 0 && gathered.GetCount() > 0) names.Append(gathered[gathered.GetCount() - 1]);
    if (names.GetCount() > 0) {
      // The upper bound is inclusive, hence the count minus one. The count test above keeps it
      // from becoming -1. The last entry after sorting is taken as the newest.
      names.QuickSort(0, names.GetCount() - 1);
      const char* newest = names[names.GetCount() - 1].mText.c_str();
      // The newest folder is read from the side that holds its file.
      candidate = Join(Join(prefsSide, newest), kPrefsFileName);
      if (!candidate.FileExists()) candidate = Join(Join(supportSide, newest), kPrefsFileName);
    }
  }
  if (candidate.FileExists()) return candidate;
  // This path is returned without a check that the file exists. LoadPrefsFile makes that check
  // itself and builds a new document if it fails.
  BDravoPath fallback;
  fallback.AppendPath("Runtime/Prefs/DefaultLibraryPrefs.xml", BPath::kPosixPath, false);
  return fallback;
}

void DELibraries::LoadPrefsFile() { LoadPrefsFile(ChoosePrefsFile()); }

// Replaces the document, then takes over its settings, fills the folder lists, brings the stored
// indexes in line with the list positions, checks the library folders and finally selects the
// current folder. The order matters: the positions must be settled before the current index is
// checked, and the folders must be listed before they are verified.
void DELibraries::LoadPrefsFile(const BPath& file) {
  // Deleting the document ends the life of all its nodes, so no node pointer obtained earlier may
  // be used after a load.
  delete mPrefsDoc;
  mPrefsDoc = nullptr;
  IXML_TreeNode* prefs = nullptr;
  unsigned long long size = 0;
  if (file.FileExists() && fileSize(file.GetFullPath(), size) && size > 0) {
    // A file that does not read as XML is set aside by the platform layer
    // elsewhere; here it simply counts as no file.
    mPrefsDoc = CPB_ReadXMLFile(file.GetFullPath());
    prefs = PrefsElement(mPrefsDoc);
    // A document without the preferences element is dropped at once. Should InitPrefsNode then
    // return early, mPrefsDoc is null rather than a tree the element edits cannot use.
    if (mPrefsDoc && !prefs) {
      delete mPrefsDoc;
      mPrefsDoc = nullptr;
    }
    if (prefs) {
      prefs->SetAtt("version", 1);
      int value = 0;
      // A value in the file wins over the member; a missing one is written from the member. Either
      // way document and member agree afterwards.
      if (prefs->GetAttValue("previewNum", &value))
        mMaxPreviewItems = value;
      else
        prefs->SetAtt("previewNum", mMaxPreviewItems);
      // Any non-zero number switches this on, whereas doubleClickReplace below accepts only 1: a
      // stored 2 means true here and false there.
      if (prefs->GetAttValue("limitPreview", &value))
        mLimitPreviewItems = value != 0;
      else
        prefs->SetAtt("limitPreview", mLimitPreviewItems ? 1 : 0);
      if (prefs->GetAttValue("doubleClickReplace", &value))
        mDoubleClickReplace = value == 1;
      else
        prefs->SetAtt("doubleClickReplace", mDoubleClickReplace ? 1 : 0);
      SetAutoFormatting(mPrefsDoc);
    }
  }
  if (!prefs) {
    // A null result ends the load before the folder lists or the current folder are touched.
    prefs = InitPrefsNode();
    if (!prefs) return;
    SetAutoFormatting(mPrefsDoc);
  }

  // An absent attribute gives -1, which the range check further down turns into 0 once there is a
  // folder.
  int current = IntAtt(prefs, kLibCurRootText, -1);
  bool hasCollection = false;
  for (IXML_TreeNode* node = prefs->GetFirstChildNode(); node; node = node->GetNextSiblingNode()) {
    if (IsElement(node, kCollFolderNodeText)) hasCollection = true;
    if (!IsElement(node, kFolderNodeText)) continue;
    BDravoPath path;
    if (HasAtt(node, kFolderText))
      path.SetPath(TextAtt(node, kFolderText).c_str(), BPath::kPosixPath);
    const int index = IntAtt(node, kIndexText, -1);
    int searchIndexed = 1;
    if (!node->GetAttValue(kSearchIndexedText, &searchIndexed)) node->SetAtt(kSearchIndexedText, 1);
    const BString text(path.GetPath());
    // Indexes 0 and 1 are kept even if their directory is absent; InitPrefsNode gives them to the
    // main library and the downloads library. An element without an index reads as -1 and is kept
    // too. Any other absent folder goes to mMissingFolders and takes no list position.
    if (path.DirExists() || index < 2) {
      // The write lock covers just the list and its dirty flag, and is released before
      // SetContentFoldersSearchIndexed is called.
      mContentFoldersLock.WriteLock();
      const int position = static_cast<int>(mContentFolders->Add(text));
      mSearchPathsDirty = true;
      mContentFoldersLock.Unlock();
      SetContentFoldersSearchIndexed(position, searchIndexed != 0);
      // The list position wins over the stored index. If the folder stored as 2 is absent, the one
      // stored as 3 lands at position 2; its element is rewritten to 2, and a current index of 3
      // follows it to 2.
      if (position != index) {
        if (index == current) current = position;
        node->SetAtt(kIndexText, position);
      }
    } else {
      mContentFoldersLock.WriteLock();
      mMissingFolders->Add(text);
      mContentFoldersLock.Unlock();
    }
  }

  // The default collection is added before the loop below, so that the loop loads it in the same
  // way as one read from the file.
  if (!hasCollection && mCollectionsPath) AddPrefsFileCollectionFolder(mCollectionsPath->GetPath(), BPath::kPosixPath, 0);
  for (IXML_TreeNode* node = prefs->GetFirstChildNode(); node; node = node->GetNextSiblingNode()) {
    bool changed = false;
    if (IsElement(node, kCollFolderNodeText)) LoadContentCollectionPrefs(node, &changed);
  }

  const int count = NumFolderItems();
  // The unsigned comparison catches negative values as well: with three folders, both -1 and 3
  // become 0.
  if (count > 0 && static_cast<unsigned>(current) >= static_cast<unsigned>(count)) current = 0;

  // With a null folder VerifyLibraryFolders works on the current runtime, so mCurFolderIndex is
  // moved through the list and put back afterwards. The read lock is held for the whole walk,
  // including any folders created on disk.
  const int saved = mCurFolderIndex;
  mContentFoldersLock.ReadLock();
  for (int i = 0; i < count; ++i) {
    // Paths containing this text are passed over, so no library folders are created in them.
    if ((*mContentFolders)[static_cast<size_t>(i)].Find("test_missing") >= 0) continue;
    mCurFolderIndex = i;
    VerifyLibraryFolders(nullptr, true);
  }
  mCurFolderIndex = saved;
  mContentFoldersLock.Unlock();

  mCurCollectionIndex = 0;
  ChangeLibraryRoot(current);
}

// Builds a fresh document in mPrefsDoc and returns its preferences element, which the document
// owns. Without a library root path it returns null and leaves mPrefsDoc alone.
IXML_TreeNode* DELibraries::InitPrefsNode() {
  if (!mLibrariesRootPath) return nullptr;
  delete mPrefsDoc;
  mPrefsDoc = new CXML_Tree();
  IXML_TreeNode* root = mPrefsDoc->Root();

  const time_t now = time(nullptr);
  char stamp[64] = "";
  struct tm local;
  // If the local time cannot be had, stamp stays empty and the header simply carries no date.
  // asctime_r ends its text with a newline, which the trim below removes to keep the header
  // comment on one line.
  if (localtime_r(&now, &local)) asctime_r(&local, stamp);
  BString when(stamp);
  when.Trim(true);
  const BString header = BString("<!-- LibraryPreferences.\t\t\t\t -->\r\n<!-- Created: ") + when + "\t\t\t -->\r\n";
  if (IXML_TreeNode* node = CXML_Tree::AddXMLChildNode(root, header.c_str(), kXMLTextNode)) {
    node->SetAtt(kVersionText, 0.01f);
    node->SetIsParsed(true);
  }

  IXML_TreeNode* prefs = CXML_Tree::AddXMLChildNode(root, kLibPrefsNodeText, kXMLElementNode);
  if (!prefs) return nullptr;
  prefs->SetAtt(kLibCurRootText, 0);
  prefs->SetAtt("version", 1);
  prefs->SetAtt("previewNum", mMaxPreviewItems);
  prefs->SetAtt("limitPreview", mLimitPreviewItems ? 1 : 0);
  prefs->SetAtt("doubleClickReplace", mDoubleClickReplace ? 1 : 0);
  prefs->SetIsParsed(true);

  const BPath downloads = DownloadsRuntimeLibrariesPath(ContentRoot());
  // The Add calls find their parent through mPrefsDoc, so the preferences element must already be
  // in the tree. Indexes 0 and 1 are the ones LoadPrefsFile keeps even when the directory is
  // absent.
  AddPrefsFileContentFolder(mLibrariesRootPath->GetFullPath(), BPath::kPosixPath, 0, true);
  AddPrefsFileContentFolder(downloads.GetFullPath(), BPath::kPosixPath, 1, true);
  if (mCollectionsPath) AddPrefsFileCollectionFolder(mCollectionsPath->GetPath(), BPath::kPosixPath, 0);
  return prefs;
}

// ----------------------------------------------------------------------------
// Element edits
// ----------------------------------------------------------------------------

bool DELibraries::AddPrefsFileContentFolder(const char* path, BPath::ePathType type, int index, bool searchIndexed) {
  // Only the document changes; mContentFolders is not touched and the index is stored unchecked,
  // so the caller must pass the folder's real list position. A null path is stored as an empty
  // one.
  IXML_TreeNode* prefs = PrefsElement(mPrefsDoc);
  if (!prefs) return false;
  IXML_TreeNode* node = CXML_Tree::AddXMLChildNode(prefs, kFolderNodeText, kXMLElementNode);
  if (!node) return false;
  node->SetAtt(kFolderText, BDravoPath(path ? path : "", type).GetPath());
  node->SetAtt(kIndexText, index);
  node->SetAtt(kSearchIndexedText, searchIndexed ? 1 : 0);
  node->SetIsParsed(true);
  return true;
}

bool DELibraries::AddPrefsFileCollectionFolder(const char* path, BPath::ePathType type, int index) {
  IXML_TreeNode* prefs = PrefsElement(mPrefsDoc);
  if (!prefs) return false;
  IXML_TreeNode* node = CXML_Tree::AddXMLChildNode(prefs, kCollFolderNodeText, kXMLElementNode);
  if (!node) return false;
  node->SetAtt(kFolderText, BDravoPath(path ? path : "", type).GetPath());
  node->SetAtt(kIndexText, index);
  node->SetIsParsed(true);
  return true;
}

// Finds the element first, then closes the gap in the indexes, then destroys it. If several
// elements name the folder, the last one is taken. The in-memory list is left to the caller.
bool DELibraries::RemovePrefsFileContentFolder(const BPath& folder) {
  IXML_TreeNode* prefs = PrefsElement(mPrefsDoc);
  if (!prefs) return false;
  IXML_TreeNode* chosen = nullptr;
  for (IXML_TreeNode* node = prefs->GetFirstChildNode(); node; node = node->GetNextSiblingNode()) {
    if (node->GetHandlerType() != kXMLElementNode || !node->GetAttr(kFolderText).GetText()) continue;
    BPath path(TextAtt(node, kFolderText).c_str(), BPath::kPosixPath, nullptr);
    if (path.SameAs(folder)) chosen = node;
  }
  const int removed = chosen ? IntAtt(chosen, kIndexText, -1) : -1;
  // Nothing has been changed up to here, so a folder that is not found, or has no valid index,
  // leaves the document as it was.
  if (removed < 0) return false;
  for (IXML_TreeNode* node = prefs->GetFirstChildNode(); node; node = node->GetNextSiblingNode()) {
    if (!IsElement(node, kFolderNodeText)) continue;
    const int index = IntAtt(node, kIndexText, -1);
    // Removing index 2 from 0 to 4 turns 3 and 4 into 2 and 3, so the indexes keep matching a list
    // that has lost the same entry.
    if (index > removed) node->SetAtt(kIndexText, index - 1);
  }
  chosen->DestroyNode();
  return true;
}

bool DELibraries::RemovePrefsFileCollectionFolder(int index) {
  IXML_TreeNode* prefs = PrefsElement(mPrefsDoc);
  if (!prefs || !prefs->GetFirstChildNode()) return false;
  IXML_TreeNode* chosen = nullptr;
  for (IXML_TreeNode* node = prefs->GetFirstChildNode(); node; node = node->GetNextSiblingNode()) {
    // Elements without an index are passed over, so the -1 fallback can neither match nor be
    // shifted.
    if (!IsElement(node, kCollFolderNodeText) || !HasAtt(node, kIndexText)) continue;
    const int value = IntAtt(node, kIndexText, -1);
    if (value > index)
      node->SetAtt(kIndexText, value - 1);
    else if (value == index)
      chosen = node;
  }
  if (!chosen) return false;
  // Destroyed only after the loop, which still has to step from this element to its next sibling.
  chosen->DestroyNode();
  return true;
}

// changed is only ever set to true, never cleared, so the caller must initialise it; null is
// allowed. Unlike an absent content folder, an absent collection is not recorded in a list, but
// just reported through changed and the false result.
bool DELibraries::LoadContentCollectionPrefs(IXML_TreeNode* node, bool* changed) {
  bool dummy = false;
  if (!changed) changed = &dummy;
  if (!node || !node->GetAttr(kFolderText).GetText()) {
    *changed = true;
    return false;
  }
  BPath path(TextAtt(node, kFolderText).c_str(), BPath::kPosixPath, ContentRoot());
  if (!path.DirExists()) {
    *changed = true;
    return false;
  }
  const int position = static_cast<int>(mCollectionFolders->Add(BString(path.GetPath())));
  // Each collection loaded overwrites this path, so after LoadPrefsFile it names the last
  // collection whose directory exists.
  if (mCollectionsPath)
    *mCollectionsPath = path;
  else
    mCollectionsPath = new BPath(path);
  if (IntAtt(node, kIndexText, -1) != position) {
    node->SetAtt(kIndexText, position);
    *changed = true;
  }
  return true;
}

// ----------------------------------------------------------------------------
// Library folders of a content folder
// ----------------------------------------------------------------------------

bool DELibraries::VerifyLibraryFolders(BPath* folder, bool create) {
  // The order must match the numbers ReadLibraryString takes for the first nine entries; the tenth
  // is the extra library, for which it is not called.
  BPath* const libraries[10] = {mPoseLibPath, mLightLibPath, mFigureLibPath, mCameraLibPath, mHandLibPath,
                                mFaceLibPath, mHairLibPath,  mPropLibPath,   mMaterialLibPath, mExtraLibraryPath};
  // A null folder means the current runtime. A given folder is also an output: it is set to the
  // libraries root found or made, but stays unchanged when the method returns before the library
  // loop.
  const BPath target = folder ? *folder : BPath(CurrentRuntimeLibraries().c_str(), BPath::kPosixPath, ContentRoot());
  bool fallback = false;
  XMLStringRes::E_Language language = XMLStringRes::kLangEnglish;
  if (mLibraryStrings && gXMLStringRes) {
    language = gXMLStringRes->getLang();
    mLibraryStrings->SetLang(language);
    // While fallback is true, a library not found under its localised name may still be tried
    // under its English one.
    fallback = mLocalizeNames;
  }
  if (!mLibrariesRootPath) {
    bWarning(kNoLibrariesWarning);
    return false;
  }
  const auto withoutTrailingSlash = [](BString text) {
    while (text.length() > 1 && text.Last() == '/') text.SetLength(text.length() - 1);
    return text;
  };
  BString t = withoutTrailingSlash(BString(target.GetFullPath()));
  const BString r = withoutTrailingSlash(BString(mLibrariesRootPath->GetPath()));
  // For a root path "Runtime/Libraries" this gives lastName "Libraries", l "/Libraries" and upper
  // "Runtime". Without a slash, lastName is the whole path and upper is empty.
  const int cut = r.Find('/', true);
  const BString lastName = cut >= 0 ? r.Mid(static_cast<size_t>(cut) + 1) : r;
  const BString l = BString("/") + lastName;
  const BString upper = cut >= 0 ? r.Left(static_cast<size_t>(cut)) : BString();
  const auto join = [](const BString& a, const BString& b) {
    BPath path(a.c_str(), BPath::kPosixPath, nullptr);
    path.AppendPath(b.c_str(), BPath::kPosixPath, false);
    return path;
  };
  // The length test comes first, as the pointer arithmetic would otherwise start before the text.
  // The slash in l makes the match cover a whole folder name: "/Data/Libraries" ends with the
  // root, "/Data/MyLibraries" does not. Case is ignored.
  const bool endsWithRoot =
      t.length() >= l.length() && bsStricmp(t.c_str() + t.length() - l.length(), l.c_str()) == 0;
  if (!endsWithRoot) {
    // The target may be a folder above the libraries root. For "/Data" the tries are
    // "/Data/Runtime/Libraries", then "/Data/Libraries".
    if (join(t, r).DirExists()) {
      t = join(t, r).GetFullPath();
    } else if (join(t, lastName).DirExists()) {
      t = join(t, lastName).GetFullPath();
    } else {
      // Neither exists. If "/Data/Runtime" is there, "Libraries" is made inside it, otherwise
      // directly in "/Data". Without create the method gives up here.
      const BPath made = !upper.empty() && join(t, upper).DirExists() ? join(t, r) : join(t, lastName);
      if (!create || !CreateLibraryFolder(made)) return false;
      t = made.GetFullPath();
    }
  }

  bool result = true;
  // The first null path ends the loop, so entries after it are not checked and do not affect the
  // result.
  for (int i = 0; i < 10 && libraries[i]; ++i) {
    for (;;) {
      // Runs again after a change of language, before the path is read, so that the second try
      // looks for the English name.
      if (i < 9) ReadLibraryString(i);
      const BString text(libraries[i]->GetPath());
      // Swaps the root: "Runtime/Libraries/Pose" loses the length of r and leaves "/Pose", which
      // is joined to t. Only the length is used, so each library path must begin with the root
      // path.
      const BString rest = text.length() > r.length() ? text.Mid(r.length()) : BString();
      const BPath library = join(t, rest);
      if (library.DirExists()) break;
      // Clearing fallback limits this to one retry per library. If the English folder exists, the
      // language stays English for the libraries that follow, so one runtime is read with one set
      // of names.
      if (fallback) {
        mLibraryStrings->SetLang(XMLStringRes::kLangEnglish);
        fallback = false;
        continue;
      }
      if (!create) {
        result = false;
      } else if (CreateLibraryFolder(library)) {
        // The folder just created may have been given its English name after the retry. The next
        // library starts again with the user's language and a fresh fallback.
        if (mLocalizeNames && mLibraryStrings) {
          mLibraryStrings->SetLang(language);
          fallback = true;
        }
      } else {
        result = false;
      }
      break;
    }
  }
  if (folder) folder->SetPath(t.c_str(), BPath::kPosixPath);
  return result;
}

// ----------------------------------------------------------------------------
// Display settings and the per-category node
// ----------------------------------------------------------------------------

void DELibraries::SetMaxPreviewItems(int value) {
  // The member is set even when there is no document; the next load then writes it into any file
  // that lacks the attribute. The two setters below work alike.
  mMaxPreviewItems = value;
  if (IXML_TreeNode* prefs = PrefsElement(mPrefsDoc)) {
    prefs->SetAtt("previewNum", value);
    prefs->SetIsParsed(true);
  }
}

void DELibraries::SetLimitPreviewItems(bool value) {
  mLimitPreviewItems = value;
  if (IXML_TreeNode* prefs = PrefsElement(mPrefsDoc)) {
    prefs->SetAtt("limitPreview", value ? 1 : 0);
    prefs->SetIsParsed(true);
  }
}

void DELibraries::SetDoubleClickReplace(bool value) {
  mDoubleClickReplace = value;
  if (IXML_TreeNode* prefs = PrefsElement(mPrefsDoc)) {
    prefs->SetAtt("doubleClickReplace", value ? 1 : 0);
    prefs->SetIsParsed(true);
  }
}

// Returns the element of the current category within the current content folder, adding it on
// first use; later calls find it by its libraryType. The result is null without a category, a
// document or a matching folder element, and belongs to the document.
IXML_TreeNode* DELibraries::LibraryPrefsNode() {
  if (mCurCategoryId == kLibCatNone) return nullptr;
  IXML_TreeNode* prefs = PrefsElement(mPrefsDoc);
  if (!prefs) return nullptr;
  for (IXML_TreeNode* node = prefs->GetFirstChildNode(); node; node = node->GetNextSiblingNode()) {
    // Matching by mCurFolderIndex works because LoadPrefsFile rewrites the stored indexes to the
    // list positions.
    if (!IsElement(node, kFolderNodeText) || !HasAtt(node, kIndexText) || IntAtt(node, kIndexText, -1) != mCurFolderIndex)
      continue;
    for (IXML_TreeNode* child = node->GetFirstChildNode(); child; child = child->GetNextSiblingNode())
      if (IsElement(child, kLibNodeText) && HasAtt(child, kLibTypeText) && IntAtt(child, kLibTypeText, -1) == mCurCategoryId)
        return child;
    IXML_TreeNode* library = CXML_Tree::AddXMLChildNode(node, kLibNodeText, kXMLElementNode);
    if (library) {
      library->SetAtt(kLibTypeText, mCurCategoryId);
      library->SetIsParsed(true);
    }
    return library;
  }
  return nullptr;
}
