#pragma once

#include <cstdint>

#include "BMap.h"
#include "BString.h"

struct objc_object;

// User-visible texts of the system, read from an XML string-resource file and
// looked up by a pair of numbers (major, minor) in the current language.
//
// File format (UTF-8, or UTF-16 in the machine's byte order): only the end
// tags of six elements matter, wherever they stand; the text of an element is
// the character data since the most recent start tag of any element.
//   major     its text, a decimal number, becomes the current major number
//             (-1 when the text is not a number)
//   minor     the same for the current minor number
//   language  "English", "Japanese", "German" or "French" (exactly) selects
//             the current language; any other text the unknown language
//   content   with a known language and both numbers set, its text becomes
//             the entry (major, minor, language), replacing an earlier one
//   item      the current language becomes unknown
//   row       both numbers become -1
// So a file is a list of rows, each with a major and a minor number and one
// item per language holding a language name and the content text:
//   <strings><row><major>12</major><minor>3</minor>
//     <item><language>English</language><content>Size</content></item>
//   </row></strings>
// A content text may hold the two-character escapes backslash-n and
// backslash-t, which the lookups can turn into a line feed and a tab.
//
// Not thread-safe: one thread at a time reads files into a table or looks
// texts up, and only one file is read at a time in the whole process.
class XMLStringRes {
 public:
  // Language numbers; they are part of the entry keys.
  enum E_Language {
    kLangEnglish = 0,
    kLangJapanese = 1,
    kLangGerman = 2,
    kLangFrench = 3,
    kLangUnknown = 4
  };

  // An empty table: no entries, English, decimal point ".".
  XMLStringRes();
  // An empty table, then OpenResFile(path). The flag has no effect.
  XMLStringRes(const char* path, bool flag);
  ~XMLStringRes();
  XMLStringRes(const XMLStringRes&) = delete;
  XMLStringRes& operator=(const XMLStringRes&) = delete;

  // Reads a string-resource file into the table; entries already present stay
  // unless the file has the same key. False when the file cannot be opened or
  // read, or is not well-formed XML (expat's message and line then go to the
  // standard error stream; entries stored before the error stay). The flag
  // has no effect.
  bool OpenResFile(const char* path, bool flag = false);
  // Nothing to do: the file is closed once it has been read.
  void CloseResFile() {}

  // Selects the language by its exact English name; any other name (or null)
  // selects the unknown language, in which every lookup misses. Always true.
  bool SetLang(const char* name);
  // 1 Japanese, 2 German, 3 French, any other value English. Always true.
  bool SetLang(E_Language language);
  // The same for a plain number, so that SetLang(0) means English rather
  // than a null name.
  bool SetLang(int language) { return SetLang(static_cast<E_Language>(language)); }
  E_Language getLang() const { return fLanguage; }
  // "English", "Japanese", "German", "French" or "Unknown".
  const char* getLangString() const;

  // Looks up (major, minor) in the current language; there is no fallback to
  // another language. On a hit out receives the text, with backslash-n made a
  // line feed (expandNewlines) and backslash-t a tab (expandTabs), and the
  // result is true. On a miss out is emptied and the result is false.
  bool GetStringRes(int major, int minor, BString& out, bool expandNewlines, bool expandTabs);
  // The same without the precondition check on the table's map.
  bool GetStringResNoAssert(int major, int minor, BString& out, bool expandNewlines, bool expandTabs);

  // For a text of numbers separated by colons (as "12:3:0"): the number
  // before the first colon goes to major, the one after the last colon to
  // minor; -1 for a part that is not a number. Nothing happens unless text,
  // major and minor are all given.
  static void ExtractStringIDs(BString* text, int* major, int* minor);

  // The decimal point of localised number texts.
  void SetDecimalPoint(char point);
  // Unless the decimal point is ".": the C-text forms replace the first ".",
  // the BString forms every "." by the decimal point (Localize), or the
  // decimal point by "." (DeLocalize). Null texts are left alone.
  void LocalizeFloatDec(char* text) const;
  void LocalizeFloatDec(BString& text) const;
  void DeLocalizeFloatDec(char* text) const;
  void DeLocalizeFloatDec(BString& text) const;

 private:
  bool Lookup(int major, int minor, BString& out, bool expandNewlines, bool expandTabs);

  // Key "major:minor:language" (decimal) to the entry's UTF-8 text; null
  // only when it could not be made.
  BMapStringToString* fEntries;
  E_Language fLanguage;
  char fDecimalPoint[2];
  // The five language names in language-number order, owned by the table.
  char* fLanguageNames[5];
};

// The process's string table; null until a program creates it.
extern XMLStringRes* gXMLStringRes;
// Result of the last C-style lookup below: 0 found, -1 not found.
extern int16_t gBResError;

// --- C-style lookups in gXMLStringRes -------------------------------------
// Unless said otherwise both escapes are expanded. A hit sets gBResError to
// 0; a miss, or no table, sets -1 and leaves the output as it was.
int BResError();
void GetIndStringAsBString(BString* out, short major, short minor);
// Copies the text and its terminator into out, which must be large enough.
void GetIndStringAsCString(char* out, short major, short minor);
// As GetIndStringAsCString; the escapes are expanded where the flags are
// non-zero.
void GetIndStringAsCStringEx(void* out, short major, short minor, short expandNewlines, short expandTabs);
// atoi of the text's first 255 bytes; 0 when there is no entry.
int GetIndStringAsInt(short major, short minor);
// Copies a C text into dst as a length-prefixed text (length byte, then the
// bytes, no terminator); dst may be src itself. Texts longer than 255 bytes
// are cut at 255.
void XCopyCtoP(char* dst, const char* src);
// The text as a length-prefixed text in out (at most 255 bytes; out must
// hold the whole C text while it is converted). On a miss out stays as it was.
void GetIndPString(char* out, short major, short minor);
// The entry (major, minor), escapes expanded, when the table exists and has
// it; otherwise defaultText (null: empty).
BString XMLStringResGetLocStr(const int& major, const int& minor, const char* defaultText);

// Diagnostic hook with printf arguments: the message is formatted, trimmed
// and ended with CR LF, then discarded.
void ConsoleMessage(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Shows title and message (UTF-8) as a plain alert to the user. The owner is
// not used. Always true.
bool PB_MessageDialog(objc_object* owner, const char* title, const char* message);
