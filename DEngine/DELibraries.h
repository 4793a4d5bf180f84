#pragma once

#include <cstdint>

#include "BArray.h"
#include "BArrayString.h"
#include "BMap.h"
#include "BPath.h"
#include "BRWLock.h"
#include "BSimpleTreeNode.h"
#include "BString.h"

class CXML_Tree;
class IXML_TreeNode;
class XMLStringRes;
class DELibrariesItemArray;

// Category identifiers of the content libraries (-1: none).
enum {
  kLibCatNone = -1,
  kLibCatPose = 1,
  kLibCatFigures = 2,
  kLibCatLight = 3,
  kLibCatCamera = 4,
  kLibCatHands = 5,
  kLibCatFace = 6,
  kLibCatHair = 7,
  kLibCatProps = 8,
  kLibCatMaterials = 9,
  kLibCatScene = 10,
  kLibCatCollections = 11
};

// The five operations on a library item; the value keys the labels and the
// "can" callbacks of a category.
enum E_LibraryItemOpType : int32_t {
  kLibItemOpAdd = 0,
  kLibItemOpApply = 1,
  kLibItemOpAddToLibrary = 2,
  kLibItemOpDeleteFromLibrary = 3,
  kLibItemOpAddToFavorites = 4
};

// Asked whether an operation is allowed on a file type: (extension, user data).
typedef bool (*DELibraryCanCallback)(const char* text, void* userData);

// One file type (extension) of one category, with the segment it belongs to
// and the callbacks that allow or refuse operations on it.
class DELibraryCatTypeInfo {
 public:
  DELibraryCatTypeInfo(const char* fileType, const char* segment);
  virtual ~DELibraryCatTypeInfo() {}
  DELibraryCatTypeInfo(const DELibraryCatTypeInfo&) = delete;
  DELibraryCatTypeInfo& operator=(const DELibraryCatTypeInfo&) = delete;

  // A new record with the same extension, segment and callbacks.
  virtual DELibraryCatTypeInfo* Clone() const;
  // True without a callback for the operation, else the callback's answer.
  bool Can(E_LibraryItemOpType op, const char* text) const;
  void SetCanCB(E_LibraryItemOpType op, DELibraryCanCallback callback, void* userData);

  BString mFileType;  // lower case, no dot
  BString mSegment;
  BMapPtrToPtr mCanCallbacks;
  BMapPtrToPtr mCanUserData;
};

// One row of the category table.
struct DELibraryCategoryMapItem {
  DELibraryCategoryMapItem(int32_t id, const char* strId, const char* label)
      : mId(id), mFileTypes(8, 4), mStrId(strId), mLabel(label), mOpMessages(17, 10) {}
  int32_t mId;
  BArray<DELibraryCatTypeInfo*> mFileTypes;  // owned by the table
  BString mStrId;
  BString mLabel;
  BMapPtrToString mOpMessages;
};

// A search criterion and its choices. Nothing in this program fills them.
struct DELibraryCriteriaChoice {
  BString mChoiceId;
  BString mChoiceLabel;
  BString mChoiceThumbnail;
};

struct DELibraryCriteriaMapItem {
  DELibraryCriteriaMapItem() : mChoices(8, 4), mRequirements(8, 4), mOptions(0) {}
  BString mCriterionId;
  BString mCriterionLabel;
  BString mCriterionType;
  BArray<DELibraryCriteriaChoice*> mChoices;
  BArray<BString> mRequirements;
  uint64_t mOptions;
};

// The items of one library category: file names found in a library folder.
class DELibrariesItemArray {
 public:
  DELibrariesItemArray() : mItems(false) {}
  virtual ~DELibrariesItemArray() {}
  DELibrariesItemArray(const DELibrariesItemArray&) = delete;
  DELibrariesItemArray& operator=(const DELibrariesItemArray&) = delete;

  virtual long Find(const char* text, bool caseSensitive, bool fromEnd);
  virtual void Sort(bool ascending);
  virtual void DeleteItem(long index);
  // Refills the list with the plain, visible files of the folder (relative
  // to base) whose lower-cased extension is one of fileTypes, in listing order.
  virtual void IFolder(const char* folder, BArrayString fileTypes, const char* base);
  virtual void AddArrayEntry(const char* name);
  // The item's path: the folder (relative to the content root) and the name.
  virtual BPath GetArrayItemPath(const char* folder, long index, bool resolveAliases);
  // The item's full path, cut to fit the buffer and always terminated.
  virtual void GetArrayItemFileName(const char* folder, long index, char* buffer, int size, bool resolveAliases);
  virtual BString GetArrayItem(long index);
  virtual void InsertAtIndex(const char* name, long index);
  long GetNumItems() const { return static_cast<long>(mItems.GetSize()); }

 protected:
  BArrayString mItems;
};

// A text ordered by the number it reads as; texts that are not wholly a
// number are neither greater nor smaller than any other.
struct SortableStrItem {
  SortableStrItem() {}
  explicit SortableStrItem(const BString& text) : mText(text.c_str()) {}
  bool operator>(const SortableStrItem& other) const;
  bool operator<(const SortableStrItem& other) const { return other > *this; }
  BString mText;
};

// The content-library manager: the user's content folders and the file
// search paths built from them, the library folders named by the library
// string table, the library preferences, the per-category item arrays and
// the collection folders. One lives in DEUniverse::msLibraries.
//
// Only the content-folder and missing-folder lists are locked; the _MT
// operations may be called from any thread, everything else belongs to the
// thread that owns the manager.
class DELibraries {
 public:
  DELibraries();
  virtual ~DELibraries();
  DELibraries(const DELibraries&) = delete;
  DELibraries& operator=(const DELibraries&) = delete;

  // --- content folders (locked) -------------------------------------------
  void ContentFolders_ReadLock() { mContentFoldersLock.ReadLock(); }
  void ContentFolders_Unlock() { mContentFoldersLock.Unlock(); }
  // Between ContentFolders_ReadLock and ContentFolders_Unlock.
  unsigned long ContentFoldersCount() const;
  BString ContentFolder(unsigned long index) const;
  BArrayString GetContentFolders();
  BArrayString GetMissingFolders();
  // A text compare without regard to case, no path resolution.
  bool IsContentFolder(const char* path);
  bool IsChildOfContentFolder(const BPath& path);
  // The first content folder naming the same place, else -1.
  int FindPathInContentFolders(const BPath& path);
  int AddToContentFolders_MT(const char* path);
  bool RemovePathFromContentFolders_MT(const BPath& path, int* index);

  // --- folder items (owner thread, no lock) -------------------------------
  int NumFolderItems() const;
  BString FolderItem(int index) const;
  void RemoveFolder(int index);
  BString CurrentRuntimeLibraries() const;
  void ChangeLibraryRoot(long index);
  int CurFolderIndex() const { return mCurFolderIndex; }

  void SetContentFoldersSearchIndexed(const int& index, bool value);
  bool ContentFoldersSearchIndexed(const int& index) const;

  // --- file search paths ---------------------------------------------------
  void BuildBFileSearchPaths();
  void AddContentFolderSearchPath(const BString& folder);
  // The content root above a content folder's "runtime" component, when that
  // folder exists; otherwise the path stays as it is.
  static void ContentFolderToSearchPath(BPath& path);
  // Brings the search paths of the file's content root to the front; only
  // the outermost of nested calls works.
  void PrepareForLoad(const BPath& file);
  int UnprepareForLoad();

  static BPath DownloadsRuntimeLibrariesPath(const char* root);
  // The name of the folder that holds a content folder's "Runtime/Libraries".
  static BString LabelFromRuntimeLibrariesPath(const BPath& folder);

  // --- collections ----------------------------------------------------------
  void InitContentCollectionsPath();
  void InitContentCollections(int index, bool unused);
  int ChangeContentCollectionRoot(long index);
  int CurCollectionIndex() const { return mCurCollectionIndex; }
  BArrayString GetCollectionFolders() const { return *mCollectionFolders; }
  const BPath* CollectionsPath() const { return mCollectionsPath; }
  const BPath* CollectionFolder() const { return mCollectionFolder; }

  // --- library string table -------------------------------------------------
  int ReadXML();
  void SetupTranslations();
  bool ReadLibraryString(int which);
  static void DestroyTranslationsMap(BMapStringToPtr* map);
  void InitCurLibraryPath();
  // A translation record of the two name maps.
  struct TranslationRecord {
    int mGroup;
    BString mText;
  };
  BMapStringToPtr* NativeToLocalMap() const { return mNativeToLocalMap; }
  BMapStringToPtr* LocalToNativeMap() const { return mLocalToNativeMap; }
  XMLStringRes* LibraryStrings() const { return mLibraryStrings; }
  const BPath* LibrariesRootPath() const { return mLibrariesRootPath; }
  // The library folder of a category identifier (null when not known).
  const BPath* LibraryPath(int categoryId) const;
  const BPath* CurLibraryFolder() const { return mCurLibraryFolder; }
  bool LocalizeNames() const { return mLocalizeNames; }

  // --- library preferences ----------------------------------------------------
  void SavePrefsFile() {}
  void LoadPrefsFile();
  void LoadPrefsFile(const BPath& file);
  // The preferences file the loader would choose now.
  BPath ChoosePrefsFile();
  IXML_TreeNode* InitPrefsNode();
  bool AddPrefsFileContentFolder(const char* path, BPath::ePathType type, int index, bool searchIndexed);
  bool AddPrefsFileCollectionFolder(const char* path, BPath::ePathType type, int index);
  bool RemovePrefsFileContentFolder(const BPath& folder);
  bool RemovePrefsFileCollectionFolder(int index);
  bool LoadContentCollectionPrefs(IXML_TreeNode* node, bool* changed);
  bool VerifyLibraryFolders(BPath* folder, bool create);
  void SetMaxPreviewItems(int value);
  void SetLimitPreviewItems(bool value);
  void SetDoubleClickReplace(bool value);
  int MaxPreviewItems() const { return mMaxPreviewItems; }
  bool LimitPreviewItems() const { return mLimitPreviewItems; }
  bool DoubleClickReplace() const { return mDoubleClickReplace; }
  IXML_TreeNode* LibraryPrefsNode();
  CXML_Tree* PrefsDoc() const { return mPrefsDoc; }

  // --- categories (the table is module-wide) ----------------------------------
  static int NumCategories(bool withCollections);
  static BString CategoryStrId(int libIndex);
  static BString CategoryLabel(int libIndex);
  static int CategoryIndexFromStrId(const char* strId, bool caseSensitive);
  static BArrayString CategoryFileTypes(int libIndex);
  static BArrayString SegmentFileTypes(const char* segment);
  static BArrayString AllDistinctCategorySegments();
  static BString CategoryFileTypeSegment(int libIndex, const char* fileType);
  static bool SetCategoryFileTypeCanCB(int libIndex, const char* fileType, E_LibraryItemOpType op,
                                       DELibraryCanCallback callback, void* userData);
  static bool CategoryFileTypeCan(int libIndex, const char* fileType, E_LibraryItemOpType op);
  static BString CategoryOpMessage(int libIndex, E_LibraryItemOpType op);
  static int FindIdForType(int libIndex, const char* fileType);
  static bool CategoryHasFileType(int categoryId, const char* fileType);
  static int PrimaryCategoryOfFileType(const char* fileType);
  static bool FileIsMtlCollection(const BPath& file);
  int CheckLibraryType(const BPath& path, bool collections);
  int CurCategoryId() const { return mCurCategoryId; }
  void SetCurCategoryId(int id) { mCurCategoryId = id; }

  // --- item arrays ------------------------------------------------------------
  void SetupLibraryArrays(const char* base);
  DELibrariesItemArray* CurArray() const;
  void SortCurArray(bool ascending);

  // --- items --------------------------------------------------------------------
  // Deletes a library item file and its .png, .dmd and .xmp companions. Only
  // regular files inside a content folder go, never through a link. True when
  // the item itself was deleted; an item that stays keeps its companions.
  bool DeleteItem(const BPath& item, bool unused);

  // --- search criteria and filter tags ------------------------------------------
  static void InitLibraryCriteriaTypes(uint16_t) {}
  static int NumCriteria();
  static BString CriterionId(int index);
  static BString CriterionLabel(int index);
  static BString CriterionType(int index);
  static uint64_t CriterionOptions(int index);
  static int CriterionNumChoices(int index);
  static BString CriterionChoiceId(int index, int choice);
  static BString CriterionChoiceLabel(int index, int choice);
  static BString CriterionChoiceThumbnail(int index, int choice);
  static int CriterionNumRequirements(int index);
  static BString CriterionRequirement(int index, int requirement);
  static long NumSearchFilterCriteriaTags();
  static BString SearchFilterCriteriaTag(long index);
  static bool AddSearchFilterCriteriaTag(const char* tag);
  static long FindSearchFilterCriteriaTagIndex(const char* tag);
  static bool RemoveSearchFilterCriteriaTag(long index);
  static bool RemoveSearchFilterCriteriaTag(const char* tag);

  static BArray<BString> smSearchFilterCriteriaTags;

 private:
  DELibrariesItemArray*& ItemArraySlot(int categoryId);
  // A copy of one of the locked folder lists, taken under the read lock.
  BArrayString LockedCopy(const BArrayString* list);
  // Takes the flag of a removed content folder out, so that every later
  // folder keeps its own.
  void DropSearchIndexed(int index);
  // Takes the content roots of folders no longer listed out of the search.
  void DropRootsOfRemovedFolders();
  BPath** LibraryMember(int which);
  // Creates a folder from a resolved, absolute path without ".." and logs it;
  // nothing is made while the content root does not exist.
  static bool CreateLibraryFolder(const BPath& folder);

  BMapStringToPtr* mNativeToLocalMap;
  BMapStringToPtr* mLocalToNativeMap;
  XMLStringRes* mLibraryStrings;
  BPath* mLibrariesRootPath;
  BPath* mExtraLibraryPath;
  BPath* mPoseLibPath;
  BPath* mCameraLibPath;
  BPath* mFigureLibPath;
  BPath* mLightLibPath;
  BPath* mHandLibPath;
  BPath* mFaceLibPath;
  BPath* mHairLibPath;
  BPath* mPropLibPath;
  BPath* mMaterialLibPath;
  BPath* mCollectionsPath;
  // One per category: Figures, Scene, Pose, Light, Camera, Hands, Face,
  // Hair, Props, Materials, Collections.
  DELibrariesItemArray* mItemArrays[11];
  BPath* mCurLibraryFolder;
  BPath* mCollectionFolder;
  int mCurCategoryId;
  int mCurFolderIndex;
  int mCurCollectionIndex;
  BArrayString* mContentFolders;
  BArrayString* mMissingFolders;
  BRWLock mContentFoldersLock;
  BArray<bool> mSearchIndexed;
  bool mSearchPathsDirty;
  int mSearchStateId;
  bool mSearchStateValid;
  BArrayString* mCollectionFolders;
  BArrayString* mFolderItems;
  // The content roots AddContentFolderSearchPath added to the file search,
  // as full paths.
  BArrayString mAddedRoots;
  CXML_Tree* mPrefsDoc;
  int mMaxPreviewItems;
  bool mLimitPreviewItems;
  bool mDoubleClickReplace;
  bool mLocalizeNames;
  int mPrepareCount;
};

// A category's identifier from its row of the category table (0 outside the
// table and for the collections row), and back (row 0 when no row has it).
int LibIndexToDravoId(int libIndex);
int DravoIdToLibIndex(int categoryId);
BString DFLC_GetLocStr(int major, int minor, const char* fallback);

// Walks the shared content runtime into a tree of folders and lets it go.
void DELibraryCreateDirTree();
// The folders below folder as a tree of named nodes, each carrying a
// DELibraryDirData with its depth (0 directly in folder); the caller deletes
// the root. Files make no nodes.
BSimpleTreeNode* DELibraryBuildDirTree(const char* folder);

class DELibraryDirData : public BSimpleTreeNodeInfo {
 public:
  explicit DELibraryDirData(int depth) : mDepth(depth) {}
  int mDepth;
};
