#pragma once

#include <cstdint>
#include <cstdio>

#include "BArray.h"
#include "BMap.h"
#include "BPath.h"
#include "BString.h"

// The content file locator: turns a file name written into a scene (on this
// machine or another one, in any path spelling) into an existing file here,
// by trying the name itself, its compression twin, the content roots, the
// names found before and the search paths, and finally asking the client.
//
// Static members only, never instantiated: all state is process-wide and
// unguarded, used by one thread at a time (the one that loads scenes).
class BFileSearch {
 public:
  // File-type codes, ordered as unsigned numbers: Special, client codes from
  // 1 upward, Geom, Image, All, Invalid.
  static constexpr unsigned int kFileTypeSpecial = 0;  // serves every request; tried by bare name
  static constexpr unsigned int kFileTypeGeom = 0xFFFFFFFCu;
  static constexpr unsigned int kFileTypeImage = 0xFFFFFFFDu;  // image-extension alternatives too
  static constexpr unsigned int kFileTypeAll = 0xFFFFFFFEu;
  static constexpr unsigned int kFileTypeInvalid = 0xFFFFFFFFu;  // ends every scan of the paths

  enum eSearchPolicy { kSearchNone = 0, kSearchShallow = 1, kSearchDeep = 2 };

  enum eFileSearchMessage {
    kMsgFileFound = 1,   // found under another name than the one asked for
    kMsgLocateFile = 2   // please locate a missing file
  };

  // The client callback: message, name asked for, result, filter (always
  // "*.*"), file type, client data. For kMsgLocateFile the result comes in
  // holding the name; true with a path in it means "use this file".
  typedef bool (*SearchProc)(eFileSearchMessage message, const BString& name, BString& result,
                             const BString& filter, unsigned int fileType, void* clientData);

  // One search path: a folder, the code of the files it serves and whether
  // its sub-folders are searched too.
  class BSearchPath : public BPath {
   public:
    BSearchPath(const BPath& folder, unsigned int fileType, bool subFolders)
        : BPath(folder), fFileType(fileType), fSubFolders(subFolders) {}

    // Same code and the folders name the same place.
    bool operator==(const BSearchPath& other) const {
      return fFileType == other.fFileType && SameAs(other);
    }

    // Looks for the name in this folder (a relative name as it stands, then
    // its bare file name); on success the name becomes the path found.
    bool FindFile(BString& name, unsigned int requested);
    // FindFile here, then in every sub-folder when the flag is set. A folder
    // reached again through a link is not searched again.
    bool FindFileRecursive(BString& name, unsigned int requested);
    // The name below folder, its compression twin and (for Image paths) its
    // image alternatives. A name that climbs out of folder is not followed.
    bool FindFileInFolder(BPath& folder, BString& name);

    // Whether this path serves a request of the given code.
    bool Serves(unsigned int requested) const;

    unsigned int fFileType;
    bool fSubFolders;

   private:
    friend class BFileSearch;
    struct Searched;
    bool FindFileRecursiveBelow(BString& name, unsigned int requested, Searched& searched);
  };

  // A saved search state: deep copies of the search paths and a copy of the
  // root texts.
  class RememberItem {
   public:
    RememberItem() : fPathList(8, 4), fRootPathStrList(8, 4) {}
    ~RememberItem();
    RememberItem(const RememberItem&) = delete;
    RememberItem& operator=(const RememberItem&) = delete;

    BArray<BSearchPath*> fPathList;  // owned
    BArray<BString> fRootPathStrList;
  };

  BFileSearch() = delete;

  // --- set-up -----------------------------------------------------------------
  static void Init();
  static void Cleanup();
  static void FreeStatics();

  static bool RegisterFileType(unsigned int code);
  static unsigned int FileTypeByIndex(int64_t index);
  static int64_t FileTypeIndex(unsigned int code);

  static eSearchPolicy SearchPolicy() { return smSearchPolicy; }
  static void SetSearchPolicy(eSearchPolicy policy) { smSearchPolicy = policy; }

  // --- search paths -------------------------------------------------------------
  static bool AddSearchPath(const BPath& folder, unsigned int code, bool checkExisting,
                            bool subFolders);
  static bool AddSearchPathToFront(const BPath& folder, unsigned int code, bool subFolders);
  static bool RemoveSearchPath(BPath& folder, unsigned int code, bool subFolders);
  static int64_t SearchPathIndex(const BPath& folder, unsigned int code);
  static void EmptySearchPaths();
  static void MoveSearchPathToFront(uint64_t index);
  static void MoveSearchPathsToFront(const char* folderText, unsigned int code);

  // --- content roots ------------------------------------------------------------
  static bool AppendRootPathStr(const BString& text);
  static bool InsertRootPathStr(int64_t index, const BString& text);
  static bool RemoveRootPathStr(int64_t index);
  static int64_t FindRootPathStrIndex(const BString& text);
  static bool PrioritizeRootPathStr(const BString& text, bool addIfMissing);

  // --- found and missing lists --------------------------------------------------
  static void EmptyFilesFound();
  static bool RemoveFileFound(const BString& name);
  static void AddToMissingFileList(const BString& name);
  static bool IsInMissingFileList(const BString& name, int64_t* index = nullptr);
  static bool RemoveFromMissingFileList(int64_t index);
  static bool RemoveFromMissingFileList(const BString& name);
  static void ResetMissingFileList();

  // --- saved states -------------------------------------------------------------
  static int32_t Remember();
  static bool Restore(int32_t id);
  static bool Forget(int32_t id);
  static void EmptyRememberItems();
  static void SCopyPathList(BArray<BSearchPath*>& destination, BArray<BSearchPath*>& source);

  // --- client callback ----------------------------------------------------------
  static bool ProcessMessage(eFileSearchMessage message, const BString& name, BString& result,
                             unsigned int fileType, void* clientData);

  // --- lookup -------------------------------------------------------------------
  // The entry point: finds the file a scene names (slashForm: the name is
  // first turned into slash form). On success the name becomes the path
  // found, its folder leads the search paths of the type and the found list
  // remembers it; on failure (with addToMissing) the name's key goes to the
  // missing list.
  static bool FindFile(BString& name, unsigned int fileType, bool interactive, void* clientData,
                       bool addToMissing, bool slashForm);
  // The lookup steps in order: the name itself and its compression twin,
  // Special folders, the content roots, the found list, the search paths and
  // their sub-folders, the client.
  static bool FindFileWithNativePath(BString& name, unsigned int fileType, bool interactive,
                                     void* clientData);
  // The name (a relative one taken below the root), its compression twin
  // and image alternatives, then the same for the part of the name from its
  // rightmost "runtime" folder on. A relative name that climbs out of the
  // root is not followed. On success the name becomes the full path.
  static bool CheckExistsUnderRoot(int32_t rootIndex, BString& name, const unsigned int& fileType);
  // The found list only: the path remembered for the name, or for its bare
  // file name, when that file still exists.
  static bool CheckFileFound(const BString& name, BString& result, bool log);
  // Remembers where a name was found (and its bare file name); false when
  // the two texts are identical and nothing was recorded.
  static bool AddFileFound(const BString& requested, const BString& found, unsigned int fileType,
                           bool notify, void* clientData);
  static bool CheckFileNameComplete(const BString& name, BString& result, const unsigned int& fileType,
                                    const bool& recursive);
  static bool CheckFileName(const BString& name, BString& result, const unsigned int& fileType,
                            const bool& recursive);
  static bool CheckFileNameInSubPaths(const BString& name, BString& result, unsigned int fileType);
  // Finds the rightmost folder of the path named keyword (never the first
  // component of a relative path): before gets the folder that holds it,
  // after the relative path from it on.
  static bool SplitPathStrForRightmostKeyword(const BString& path, const BString& keyword,
                                              bool exactCase, BString* before, BString* after,
                                              const char& separator);

  // --- debug log ----------------------------------------------------------------
  // The log goes to a file of its own, created afresh (never an existing
  // file) in the user's private temporary folder; its name is the log path's
  // file name with a unique suffix. Once open, the log path names that file.
  static void SetWriteLogFile(bool on, const BPath& path);
  static BPath WriteLogFilePath();
  static void OpenSearchLog();
  static void DebugWriteToSearchLog(const char* text);

  // --- the state ----------------------------------------------------------------
  static BArray<BSearchPath*> smPathList;  // owned; ascending by code
  static BArray<unsigned int> smFileTypes;
  static BArray<BString> smRootPathStrList;
  static BMapStringToString smFileList;
  static BArray<BString> smMissingFileList;
  static BString smLastPath;
  static BMapIntToTypedPtr<RememberItem*> smRememberItems;
  static int32_t smRememberItemsNextId;
  static eSearchPolicy smSearchPolicy;
  static bool smPromptForMissingFiles;
  static SearchProc smSearchProc;
  static bool smWriteLogFile;
  static BPath* smWriteLogFilePath;
  static FILE* smDebugFileSearchLog;

 private:
  // The key of a name in the missing list: the part after its last
  // backslash, else after its last colon, else the whole name.
  static BString MissingFileKey(const BString& name);
  // The label of a code in the debug log.
  static const char* FileTypeLabel(unsigned int code);
  // Writes a formatted line when logging is on and the log is open.
  static void LogF(const char* format, ...) __attribute__((format(printf, 1, 2)));
};
