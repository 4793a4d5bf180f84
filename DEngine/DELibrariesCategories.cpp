// The category table of the content libraries and its queries; the search
// criteria (never filled) and the search-filter tags.

#include <cstdint>
#include <cstring>

#include "BFileSearch.h"
#include "DELibraries.h"
#include "DELibrariesInternal.h"
#include "DEUniverse.h"
#include "XMLStringRes.h"

namespace {

// Keeps one table row per library category and answers questions about it: which file types it
// takes, which segment they belong to, what an operation is called and whether it is allowed. The
// table starts with identifiers and English labels. DELibrariesInitCategoryTypes adds the file
// types and localised texts from kCategoryRows, and DELibrariesDeleteCategoryTypes takes them away
// again, so type queries outside that span find nothing. Callers name a category by library index,
// which is the row position, or by category id, and the two are converted here. The criteria
// getters and filter tags at the end work on arrays of their own.
constexpr int kNumRows = 11;
// Collections has to stay the last row: NumCategories leaves it out by subtracting one, and
// completion copies the types of the rows before it.
constexpr int kCollectionsRow = 10;

// Rows in library-index order: identifier, string id, English label.
DELibraryCategoryMapItem sLibraryCategoryMap[kNumRows] = {
    {kLibCatFigures, "Character", "Figures"}, {kLibCatPose, "Pose", "Pose"},
    {kLibCatFace, "Face", "Face"},            {kLibCatHair, "Hair", "Hair"},
    {kLibCatHands, "Hand", "Hands"},          {kLibCatProps, "Props", "Props"},
    {kLibCatLight, "Light", "Light"},         {kLibCatCamera, "Camera", "Camera"},
    {kLibCatMaterials, "Materials", "Materials"}, {kLibCatScene, "Scene", "Scene"},
    {kLibCatCollections, "Collections", "Collections"}};

bool sLibraryCategoryMapInited = false;

BArray<DELibraryCriteriaMapItem> sLibraryCriteriaMap(8, 4);

struct LocText {
  int major;
  int minor;
  const char* text;  // null: the empty label, no lookup
};

struct FileTypes {
  const char* types[5];
  const char* segment;
};

// The completed table, in the order the categories are completed.
struct CategoryRow {
  int id;
  LocText label;
  // Two groups, because the materials row has types in two segments. The other rows leave the
  // second group null, and completion skips null types.
  FileTypes files[2];
  // op0 becomes the label of the add operation and op1 that of the apply operation.
  LocText op0;
  LocText op1;
};

// The order differs from the table's: light is third here but has library index 6. Rows are
// therefore matched by id, not by position.
const CategoryRow kCategoryRows[] = {
    {kLibCatFigures, {85, 18, "Figures"}, {{{"fg2", "fgz"}, "Character"}}, {3011, 53, "Create New Figure"},
     {0, 165, "Change Figure"}},
    {kLibCatPose, {85, 143, "Pose"}, {{{"dv2", "d2v"}, "Pose"}}, {3010, 14, "Apply Universal Pose"},
     {3010, 13, "Apply Original Pose"}},
    {kLibCatLight, {85, 144, "Light"}, {{{"li2", "liz"}, "Light"}}, {3010, 48, "Add Preset to Current Scene Lights"},
     {3010, 1, "Apply Library Preset"}},
    {kLibCatCamera, {85, 145, "Camera"}, {{{"ca2", "caz"}, "Camera"}}, {0, 0, nullptr},
     {3010, 1, "Apply Library Preset"}},
    {kLibCatHands, {85, 146, "Hands"}, {{{"hn2", "hnz"}, "Hand"}}, {0, 0, nullptr}, {3010, 1, "Apply Library Preset"}},
    {kLibCatFace, {85, 19, "Face"}, {{{"fa2", "faz"}, "Face"}}, {0, 0, nullptr}, {3010, 1, "Apply Library Preset"}},
    {kLibCatHair, {85, 147, "Hair"}, {{{"hi2", "hiz", "fg2", "fgz"}, "Hair"}}, {0, 0, nullptr},
     {3010, 1, "Apply Library Preset"}},
    {kLibCatProps, {85, 148, "Props"}, {{{"pr2", "prz", "fg2", "fgz"}, "Props"}}, {0, 0, nullptr},
     {3010, 1, "Apply Library Preset"}},
    {kLibCatMaterials,
     {85, 149, "Materials"},
     {{{"ma5", "maz"}, "Materials"}, {{"mtz", "mk6", "mkz"}, "Materials_Collection"}},
     {3010, 114, "Add to material"},
     {3010, 1, "Apply Library Preset"}},
    {kLibCatScene, {85, 168, "Scene"}, {{{"dv3", "dvz"}, "Scene"}}, {3010, 91, "Import Scene"},
     {3010, 92, "Load New Scene"}},
};

BString Localized(const LocText& text) {
  return text.text ? XMLStringResGetLocStr(text.major, text.minor, text.text) : BString();
}

// An id the table lacks ends up at row 0 through the fallback of DravoIdToLibIndex, so pass only
// ids that have a row.
DELibraryCategoryMapItem& RowOfId(int id) { return sLibraryCategoryMap[DravoIdToLibIndex(id)]; }

// The maps are keyed by pointer, so the operation's number is carried as one; it is not an address
// to follow.
void* OpKey(E_LibraryItemOpType op) { return reinterpret_cast<void*>(static_cast<intptr_t>(op)); }

bool ValidRow(int libIndex) { return libIndex >= 0 && libIndex < kNumRows; }

// The first type record of the row whose extension matches without regard
// to case.
DELibraryCatTypeInfo* FindType(int libIndex, const char* fileType) {
  if (!ValidRow(libIndex) || !fileType) return nullptr;
  const auto& types = sLibraryCategoryMap[libIndex].mFileTypes;
  for (long i = 0; i < types.GetCount(); ++i)
    if (types[i] && bsStricmp(types[i]->mFileType.c_str(), fileType) == 0) return types[i];
  return nullptr;
}

bool ValidCriterion(int index) { return index >= 0 && index < sLibraryCriteriaMap.GetCount(); }

}  // namespace

// ----------------------------------------------------------------------------
// Completing and releasing the table
// ----------------------------------------------------------------------------

void DELibrariesInitCategoryTypes() {
  // Without this test a second call would append another set of type records to each row.
  if (sLibraryCategoryMapInited) return;
  for (const CategoryRow& row : kCategoryRows) {
    DELibraryCategoryMapItem& item = RowOfId(row.id);
    for (const FileTypes& files : row.files)
      for (const char* type : files.types)
        if (type) item.mFileTypes.Append(new DELibraryCatTypeInfo(type, files.segment));
    item.mLabel = Localized(row.label);
    item.mOpMessages[OpKey(kLibItemOpAdd)] = Localized(row.op0);
    item.mOpMessages[OpKey(kLibItemOpApply)] = Localized(row.op1);
    item.mOpMessages[OpKey(kLibItemOpAddToLibrary)] = XMLStringResGetLocStr(3010, 4, "Add to Library");
    item.mOpMessages[OpKey(kLibItemOpDeleteFromLibrary)] = XMLStringResGetLocStr(3010, 5, "Delete from Library");
    item.mOpMessages[OpKey(kLibItemOpAddToFavorites)] = XMLStringResGetLocStr(3010, 25, "Add to Favorites");
  }
  // Collections comes after the loop because it takes its types from the ten rows completed there.
  // It gets no operation labels, so CategoryOpMessage gives an empty text for it.
  DELibraryCategoryMapItem& collections = RowOfId(kLibCatCollections);
  collections.mLabel = XMLStringResGetLocStr(85, 150, "Collections");
  for (int row = 0; row < kCollectionsRow; ++row) {
    const auto& types = sLibraryCategoryMap[row].mFileTypes;
    // Each row owns its records, so the types are cloned. Sharing the pointers would make
    // DELibrariesDeleteCategoryTypes delete them twice. "fg2" arrives three times, from figures,
    // hair and props, each time with its own segment.
    for (long i = 0; i < types.GetCount(); ++i) collections.mFileTypes.Append(types[i]->Clone());
  }
  sLibraryCategoryMapInited = true;
}

void DELibrariesDeleteCategoryTypes() {
  // The rows are emptied as well and the table may be completed again: a
  // manager made after this one (a later universe) must find its file types.
  // Until then the table is as before completion, identifiers and English
  // labels only, not the operation labels of a string table gone with it.
  for (DELibraryCategoryMapItem& row : sLibraryCategoryMap) {
    for (long i = 0; i < row.mFileTypes.GetCount(); ++i) {
      delete row.mFileTypes[i];
      row.mFileTypes[i] = nullptr;
    }
    // The count is reset only after the records are deleted, since the loop above needs it. A
    // later completion then appends from position 0 again.
    row.mFileTypes.fCount = 0;
    row.mOpMessages.RemoveAll();
  }
  // The English text of each label comes from the same row that supplied its localised form;
  // collections has no row there and is reset separately.
  for (const CategoryRow& row : kCategoryRows) RowOfId(row.id).mLabel = row.label.text;
  RowOfId(kLibCatCollections).mLabel = "Collections";
  sLibraryCategoryMapInited = false;
}

// ----------------------------------------------------------------------------
// Type records
// ----------------------------------------------------------------------------

DELibraryCatTypeInfo::DELibraryCatTypeInfo(const char* fileType, const char* segment)
    : mFileType(fileType), mSegment(segment), mCanCallbacks(10, 17), mCanUserData(10, 17) {}

// The caller owns the copy. Callbacks and user data are taken as they are now, so a callback set
// later on the original does not reach the clone.
DELibraryCatTypeInfo* DELibraryCatTypeInfo::Clone() const {
  auto* copy = new DELibraryCatTypeInfo(mFileType.c_str(), mSegment.c_str());
  // This relies on the operation values being consecutive, from add to add-to-favorites. An
  // operation numbered outside that range would lose its callback in the clone.
  for (int op = kLibItemOpAdd; op <= kLibItemOpAddToFavorites; ++op) {
    void* key = OpKey(static_cast<E_LibraryItemOpType>(op));
    void* value = nullptr;
    if (mCanCallbacks.Lookup(key, value)) copy->mCanCallbacks[key] = value;
    if (mCanUserData.Lookup(key, value)) copy->mCanUserData[key] = value;
  }
  return copy;
}

// An operation without a callback is allowed. Setting a null callback has the same effect, because
// the stored value is tested as well as the key's presence.
bool DELibraryCatTypeInfo::Can(E_LibraryItemOpType op, const char* text) const {
  void* callback = nullptr;
  if (!mCanCallbacks.Lookup(OpKey(op), callback) || !callback) return true;
  void* userData = nullptr;
  mCanUserData.Lookup(OpKey(op), userData);
  return reinterpret_cast<DELibraryCanCallback>(callback)(text, userData);
}

void DELibraryCatTypeInfo::SetCanCB(E_LibraryItemOpType op, DELibraryCanCallback callback, void* userData) {
  mCanCallbacks[OpKey(op)] = reinterpret_cast<void*>(callback);
  mCanUserData[OpKey(op)] = userData;
}

// ----------------------------------------------------------------------------
// Queries
// ----------------------------------------------------------------------------

int DELibraries::NumCategories(bool withCollections) { return withCollections ? kNumRows : kNumRows - 1; }

BString DELibraries::CategoryStrId(int libIndex) {
  return ValidRow(libIndex) ? sLibraryCategoryMap[libIndex].mStrId : BString();
}

BString DELibraries::CategoryLabel(int libIndex) {
  return ValidRow(libIndex) ? sLibraryCategoryMap[libIndex].mLabel : BString();
}

// Compares the string ids, not the labels: "Character" gives 0 and "Hand" gives 4, while the label
// "Figures" gives -1.
int DELibraries::CategoryIndexFromStrId(const char* strId, bool caseSensitive) {
  if (!strId) return -1;
  for (int i = 0; i < kNumRows; ++i) {
    const char* id = sLibraryCategoryMap[i].mStrId.c_str();
    if (caseSensitive ? strcmp(id, strId) == 0 : bsStricmp(id, strId) == 0) return i;
  }
  return -1;
}

// For the collections row, the completed table gives 27 entries with repeats, as "fg2" and "fgz"
// come from three rows.
BArrayString DELibraries::CategoryFileTypes(int libIndex) {
  BArrayString out(false);
  if (!ValidRow(libIndex)) return out;
  const auto& types = sLibraryCategoryMap[libIndex].mFileTypes;
  for (long i = 0; i < types.GetCount(); ++i)
    if (types[i]) out.Add(types[i]->mFileType);
  return out;
}

// The clones in the collections row match too, so for "Pose" both "dv2" and "d2v" are added twice.
// The segment is compared with case; a null one matches nothing.
BArrayString DELibraries::SegmentFileTypes(const char* segment) {
  BArrayString out(false);
  for (const DELibraryCategoryMapItem& row : sLibraryCategoryMap)
    for (long i = 0; i < row.mFileTypes.GetCount(); ++i)
      if (row.mFileTypes[i] && segment && strcmp(row.mFileTypes[i]->mSegment.c_str(), segment) == 0)
        out.Add(row.mFileTypes[i]->mFileType);
  return out;
}

// Each segment is added at its first appearance in row order. The collections row adds nothing
// new, since its clones carry segments already seen.
BArrayString DELibraries::AllDistinctCategorySegments() {
  BArrayString out(false);
  for (const DELibraryCategoryMapItem& row : sLibraryCategoryMap)
    for (long i = 0; i < row.mFileTypes.GetCount(); ++i)
      if (row.mFileTypes[i] && out.Index(row.mFileTypes[i]->mSegment.c_str(), true, false) < 0)
        out.Add(row.mFileTypes[i]->mSegment);
  return out;
}

// Index -1 searches the whole table, and the last matching row wins. That is the collections row,
// whose first match is the clone from the earliest category: "fg2" passes "Character", "Hair" and
// "Props" and ends as "Character" again.
BString DELibraries::CategoryFileTypeSegment(int libIndex, const char* fileType) {
  if (libIndex == -1) {
    BString segment;
    for (int row = 0; row < kNumRows; ++row)
      if (const DELibraryCatTypeInfo* type = FindType(row, fileType)) segment = type->mSegment;
    return segment;
  }
  const DELibraryCatTypeInfo* type = FindType(libIndex, fileType);
  return type ? type->mSegment : BString();
}

// Affects this one row's record. A callback set for "fg2" in figures leaves the "fg2" of hair,
// props and collections unchanged. False means the row does not have the type.
bool DELibraries::SetCategoryFileTypeCanCB(int libIndex, const char* fileType, E_LibraryItemOpType op,
                                           DELibraryCanCallback callback, void* userData) {
  DELibraryCatTypeInfo* type = FindType(libIndex, fileType);
  if (!type) return false;
  type->SetCanCB(op, callback, userData);
  return true;
}

// A type the row does not have is refused, whereas a known type without a callback is allowed. The
// callback receives the file type as the caller wrote it, not the table's spelling.
bool DELibraries::CategoryFileTypeCan(int libIndex, const char* fileType, E_LibraryItemOpType op) {
  const DELibraryCatTypeInfo* type = FindType(libIndex, fileType);
  return type && type->Can(op, fileType);
}

// The result is empty for a bad index, for an operation without an entry, and for a label left
// empty on purpose, such as adding in the camera category.
BString DELibraries::CategoryOpMessage(int libIndex, E_LibraryItemOpType op) {
  BString label;
  if (ValidRow(libIndex)) sLibraryCategoryMap[libIndex].mOpMessages.Lookup(OpKey(op), label);
  return label;
}

// Gives the row's own id, also for collections, where LibIndexToDravoId would give 0.
int DELibraries::FindIdForType(int libIndex, const char* fileType) {
  return FindType(libIndex, fileType) ? sLibraryCategoryMap[libIndex].mId : -1;
}

bool DELibraries::CategoryHasFileType(int categoryId, const char* fileType) {
  return FindType(DravoIdToLibIndex(categoryId), fileType) != nullptr;
}

// The lowest row wins, so "fg2" belongs to figures although hair and props take it too. Reordering
// the table would change this answer.
int DELibraries::PrimaryCategoryOfFileType(const char* fileType) {
  for (int row = 0; row < kNumRows; ++row)
    if (FindType(row, fileType)) return sLibraryCategoryMap[row].mId;
  return -1;
}

// The extension decides first, without regard to case; the Mac type is consulted only when the
// extension matches neither form.
bool DELibraries::FileIsMtlCollection(const BPath& file) {
  const BString extension = BString(file.GetFullPath()).AfterLast('.');
  if (bsStricmp(extension.c_str(), "mk6") == 0 || bsStricmp(extension.c_str(), "mkz") == 0) return true;
  const unsigned type = file.GetMacType();
  return type == 0x6D6B3654u /* 'mk6T' */ || type == 0x6D6B365Au /* 'mk6Z' */;
}

// The path is judged by the part split off at its rightmost "Runtime", placed under the content
// root. A path without that keyword gives -1. The result is a category id, not a library index.
int DELibraries::CheckLibraryType(const BPath& path, bool collections) {
  BString before, from;
  if (!BFileSearch::SplitPathStrForRightmostKeyword(BString(path.GetPath()), BString("Runtime"), false, &before, &from,
                                                    '/'))
    from.clear();
  const BPath judged(from.c_str(), BPath::kPosixPath, DravoContentRootPath());
  if (from.empty()) return -1;
  if (collections) {
    // A file in the collections folder belongs to the collections category.
    return mCollectionsPath && judged.ChildOf(mCollectionsPath, true) ? kLibCatCollections : -1;
  }
  // Positions must equal library indices, because the loop turns its counter into an id: a file
  // under the hand folder matches at 4, the hands row. The search ends at the first null folder,
  // and scene has no entry.
  const BPath* folders[9] = {mFigureLibPath, mPoseLibPath,  mFaceLibPath,   mHairLibPath,    mHandLibPath,
                             mPropLibPath,   mLightLibPath, mCameraLibPath, mMaterialLibPath};
  for (int i = 0; i < 9 && folders[i]; ++i)
    if (judged.ChildOf(folders[i], true)) return LibIndexToDravoId(i);
  return -1;
}

// Not a full inverse of DravoIdToLibIndex: the collections id maps to 10, but 10 maps back to 0
// here, the same answer as for an invalid index.
int LibIndexToDravoId(int libIndex) {
  if (!ValidRow(libIndex) || libIndex == kCollectionsRow) return 0;
  return sLibraryCategoryMap[libIndex].mId;
}

// An unknown id gives 0, which is also the index of figures, so the result alone cannot tell the
// two apart.
int DravoIdToLibIndex(int categoryId) {
  for (int i = 0; i < kNumRows; ++i)
    if (sLibraryCategoryMap[i].mId == categoryId) return i;
  return 0;
}

BString DFLC_GetLocStr(int major, int minor, const char* fallback) { return XMLStringResGetLocStr(major, minor, fallback); }

// ----------------------------------------------------------------------------
// Search criteria (never filled) and search-filter tags
// ----------------------------------------------------------------------------

BArray<BString> DELibraries::smSearchFilterCriteriaTags(8, 4);

int DELibraries::NumCriteria() { return static_cast<int>(sLibraryCriteriaMap.GetCount()); }

BString DELibraries::CriterionId(int index) {
  return ValidCriterion(index) ? sLibraryCriteriaMap[index].mCriterionId : BString();
}

BString DELibraries::CriterionLabel(int index) {
  return ValidCriterion(index) ? sLibraryCriteriaMap[index].mCriterionLabel : BString();
}

BString DELibraries::CriterionType(int index) {
  return ValidCriterion(index) ? sLibraryCriteriaMap[index].mCriterionType : BString();
}

// 0 stands both for an invalid index and for a criterion without options.
uint64_t DELibraries::CriterionOptions(int index) {
  return ValidCriterion(index) ? sLibraryCriteriaMap[index].mOptions : 0;
}

int DELibraries::CriterionNumChoices(int index) {
  return ValidCriterion(index) ? static_cast<int>(sLibraryCriteriaMap[index].mChoices.GetCount()) : 0;
}

namespace {
const DELibraryCriteriaChoice* Choice(int index, int choice) {
  // The criterion is checked first because the test of the choice's upper bound already reads that
  // criterion's entry.
  if (!ValidCriterion(index) || choice < 0 || choice >= sLibraryCriteriaMap[index].mChoices.GetCount()) return nullptr;
  return sLibraryCriteriaMap[index].mChoices[choice];
}
}  // namespace

BString DELibraries::CriterionChoiceId(int index, int choice) {
  const DELibraryCriteriaChoice* c = Choice(index, choice);
  return c ? c->mChoiceId : BString();
}

BString DELibraries::CriterionChoiceLabel(int index, int choice) {
  const DELibraryCriteriaChoice* c = Choice(index, choice);
  return c ? c->mChoiceLabel : BString();
}

BString DELibraries::CriterionChoiceThumbnail(int index, int choice) {
  const DELibraryCriteriaChoice* c = Choice(index, choice);
  return c ? c->mChoiceThumbnail : BString();
}

int DELibraries::CriterionNumRequirements(int index) {
  return ValidCriterion(index) ? static_cast<int>(sLibraryCriteriaMap[index].mRequirements.GetCount()) : 0;
}

BString DELibraries::CriterionRequirement(int index, int requirement) {
  if (!ValidCriterion(index) || requirement < 0 || requirement >= sLibraryCriteriaMap[index].mRequirements.GetCount())
    return BString();
  return sLibraryCriteriaMap[index].mRequirements[requirement];
}

long DELibraries::NumSearchFilterCriteriaTags() { return smSearchFilterCriteriaTags.GetCount(); }

BString DELibraries::SearchFilterCriteriaTag(long index) {
  if (index < 0 || index >= smSearchFilterCriteriaTags.GetCount()) return BString();
  return smSearchFilterCriteriaTags[index];
}

// The comparison respects case, so "Hat" and "hat" are two different tags.
long DELibraries::FindSearchFilterCriteriaTagIndex(const char* tag) {
  if (!tag) return -1;
  for (long i = 0; i < smSearchFilterCriteriaTags.GetCount(); ++i)
    if (strcmp(smSearchFilterCriteriaTags[i].c_str(), tag) == 0) return i;
  return -1;
}

// Refusing duplicates lets a tag's text identify one entry, which removal by text relies on. An
// empty text is accepted once; null is refused.
bool DELibraries::AddSearchFilterCriteriaTag(const char* tag) {
  if (!tag || FindSearchFilterCriteriaTagIndex(tag) >= 0) return false;
  return smSearchFilterCriteriaTags.Append(BString(tag));
}

// A literal 0 converts equally well to an index and to a null text, which makes the call
// ambiguous; write 0L to remove the first tag.
bool DELibraries::RemoveSearchFilterCriteriaTag(long index) { return smSearchFilterCriteriaTags.Remove(index); }

bool DELibraries::RemoveSearchFilterCriteriaTag(const char* tag) {
  const long index = FindSearchFilterCriteriaTagIndex(tag);
  return index >= 0 && RemoveSearchFilterCriteriaTag(index);
}
