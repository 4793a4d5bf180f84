#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "BMap.h"
#include "BString.h"

class BFile;
class BPath;
class DEParser;
class DEScene;
class DESceneObject;

// Handler of one keyword: reads the keyword's arguments from the file. A
// named keyword's handler returns the item it created or reached.
typedef void* (*ParseCommandFunc)(BFile* file, DEParser* parser, char* keyword, char* itemName, void* existing);
// Hook run before or after a keyword's handler.
typedef void* (*ParseHookFunc)(BFile* file, DEParser* parser, char* keyword, char* itemName, void* existing,
                               void* customData);

// One item registered under a named keyword.
struct PARSE_NAMED_ITEM {
  char name[128];
  void* data;
};

// One keyword of a block.
struct PARSE_COMMAND {
  char keyword[64];
  ParseCommandFunc handler;
  ParseHookFunc preParse;
  ParseHookFunc postParse;
  unsigned char named;
  PARSE_NAMED_ITEM* namedItems;
  int32_t numNamedItems;
  int32_t capNamedItems;
};

// The reader of one block of the scene text format: a table of keywords,
// each bound to a handler. ParseAsciiStream reads one brace-delimited block
// and dispatches each keyword it meets.
class DEParser {
 public:
  DEParser();
  virtual ~DEParser();
  DEParser(const DEParser&) = delete;
  DEParser& operator=(const DEParser&) = delete;

  // 1 when registered, 0 when memory ran out. No duplicate check.
  virtual int16_t AddCommand(const char* keyword, ParseCommandFunc handler, bool named);
  // 1 when added, 0 for a null command or when memory ran out.
  virtual int16_t AddNamedItem(PARSE_COMMAND* command, const char* name, void* item);
  // The first item of the keyword registered under exactly that name.
  virtual void* GetNamedItem(const char* keyword, const char* name);
  // Reads one block; the next word must be "{".
  virtual void ParseAsciiStream(BFile* file);
  // How the last block ParseAsciiStream read ended.
  enum BlockEnd { kBlockClosed, kBlockNoWords, kBlockNotABlock, kBlockCutShort };
  BlockEnd LastBlockEnd() const { return fLastBlockEnd; }
  virtual PARSE_COMMAND* FindCommand(const char* keyword);
  virtual void SetItemName(const char* name) { fItemName = name ? name : ""; }
  virtual void SetData(void* data) { fData = data; }
  // Frees the items of the keyword as plain memory blocks.
  virtual void FreeNamedItemData(const char* keyword);

  // From inside a handler: skip the rest of the current block.
  void AbortCurrentBlock(BFile* file);
  // Skip the next block.
  static void IgnoreNextBlock(BFile* file);

  static void AddPreParseFunc(const char* keyword, ParseHookFunc hook, void* customData);
  static void AddPostParseFunc(const char* keyword, ParseHookFunc hook, void* customData);
  static void RemovePreParseFunc(const char* keyword);
  static void RemovePostParseFunc(const char* keyword);
  static void RemoveAllPreParseFuncs();
  static void RemoveAllPostParseFuncs();
  static ParseHookFunc PreParseFunc(const char* keyword);
  static ParseHookFunc PostParseFunc(const char* keyword);
  static void* PreParseFuncCustomData(const char* keyword);
  static void* PostParseFuncCustomData(const char* keyword);

  // Special-function expansion of one rest-of-line text.
  static void EvalSpecialFunctions(char* text, int capacity);
  static void EvalSpecialFunctionsBStr(BString& text);

  static void FreeUnattachedActors(DEParser* parser);
  static bool exactInternalNameMatch(DESceneObject* object, const char* name);
  static void GetMacOrWinIndString(char* buffer, short table, short entry);
  static void GetMacOrWinIndBString(BString& text, short table, short entry);
  static int FindMatchingStringRes(const char* text, short table);
  static bool BeyondDravo2Resources(short table, short entry);

  DEScene* Scene() const { return fScene; }
  void SetScene(DEScene* scene) { fScene = scene; }
  void* Data() const { return fData; }
  const BString& ItemName() const { return fItemName; }
  bool Continue() const { return fContinue != 0; }
  void SetContinue(bool on) { fContinue = on ? 1 : 0; }
  long NumCommands() const { return fNumCommands; }
  char* BlockKeyword() { return fBlockKeyword; }

  static BMapStringToPtr smPreParseFuncs;
  static BMapStringToPtr smPreParseFuncsData;
  static BMapStringToPtr smPostParseFuncs;
  static BMapStringToPtr smPostParseFuncsData;

  // Deepest nesting of "readScript" inclusions.
  static constexpr int kMaxIncludeDepth = 16;
  // Deepest nesting of blocks read at once (every block of every parser
  // counts, included files' too): a block deeper than that is skipped
  // whole, with a warning, so that no file nests the reader's handlers
  // until the stack runs out.
  static constexpr int kMaxBlockDepth = 256;

  // The first word of the block that is no keyword of this parser (and no
  // number, brace or comment); empty when there was none.
  const BString& FirstUnknownWord() const { return fFirstUnknownWord; }

 private:
  void ReadInclusion(BFile* file);

  PARSE_COMMAND* fCommands;
  int32_t fCapCommands;
  DEScene* fScene;
  BString fItemName;
  void* fData;
  int32_t fNumCommands;
  unsigned char fContinue;
  unsigned char fSavedContinue;
  char fBlockKeyword[64];
  BString fFirstUnknownWord;
  BlockEnd fLastBlockEnd = kBlockClosed;
  // For each command (by its place in fCommands), where the first item of
  // each name stands in its list: a file of many named blocks looks up every
  // block's name and every parent it names, which compared each with all the
  // items read before.
  std::vector<std::unordered_map<std::string, int>> fNamedItemIndex;
};

// Opens a scene text file for reading (mode 0) or writing (mode 1). With a
// base folder a relative name is taken from there. With warn, a file that
// cannot be opened shows warning (1031, 38) with its path. Null on failure.
BFile* OpenScript(const char* name, int mode, const BPath* base, bool warn, bool search);
// The file a "readScript" entry names, as a full path: only files under the
// folder of the scene being read, the content root or the application
// folder qualify. False for anything else; then refused, when given, tells
// whether the file is there but lies outside those folders (false: missing).
bool ResolveIncludedScript(const char* name, BString& fullPath, bool* refused = nullptr);

// While it lives, one more file qualifies (by its real path) wherever it
// lies: an undo record reading back what it wrote takes again the geometry
// file the object was read with. Empty or missing paths add nothing.
class DEScopedTrustedFile {
 public:
  explicit DEScopedTrustedFile(const char* path);
  ~DEScopedTrustedFile();
  DEScopedTrustedFile(const DEScopedTrustedFile&) = delete;
  DEScopedTrustedFile& operator=(const DEScopedTrustedFile&) = delete;

 private:
  bool fAdded;
};

// Whether the file (by its real path) is one a DEScopedTrustedFile admits.
bool DEIsTrustedFile(const char* path);

// Tells of a value of the scene file being read that is not taken as it
// stands, in the user's terms: the file, the line the reader is on, the
// keyword and the problem ("has the value nan, which is not a number").
void DEWarnValue(BFile* file, const char* keyword, const char* problem);
// Whether a value follows on the keyword's line: blanks are passed over, but
// not the line's end, and a closing brace is no value. A keyword whose value
// is missing must leave the next line's keyword and its block's brace to
// the block; reading either as the value would run the block on into the
// rest of the file.
bool DEValueFollows(BFile* file);
// The next number of the file as a float. A number that does not fit a
// float (1e39), or a word that is no number ("nan", "inf"), is refused with
// a warning naming the keyword: false, and out keeps its value.
// The owner, when given, follows the keyword in the message ("of the
// channel \"xTran\"").
bool DEReadFiniteFloat(BFile* file, const char* keyword, float* out, const char* owner = nullptr);

// Reads a number as BFile::getdouble does, except that a minus sign followed
// by a letter ("-inf", "-nan") is no number, as the word without the sign is
// none: that word is read past and stored in word (when given, up to size
// - 1 bytes, with its sign), and the result is false. The base reader takes
// such a sign alone for 0.
bool DEReadNumber(BFile* file, double* out, char* word = nullptr, int size = 0);
// The rest of the line into a buffer of size bytes, as readUntilEOL takes
// it, but the whole line is read: a text longer than the buffer is cut, and
// what lies past the cut goes with its line instead of being read as the
// entries that follow. The length of the text kept.
int DEReadLineInto(BFile* file, char* buf, int size, bool quoteFlag);
// The next word into a buffer of size bytes, as BFile::getword takes it, but
// the whole word is read: a word longer than the buffer is cut, and what lies
// past the cut goes with its word instead of being read as the entries that
// follow. Whether a word was read.
bool DEReadWordInto(BFile* file, char* buf, int size);

// The scripts being read, outermost first. A script already on the stack,
// or one more than kMaxIncludeDepth deep, is refused (false).
bool DEPushOpenScript(const char* fullPath);
void DEPopOpenScript();
int DEOpenScriptDepth();
