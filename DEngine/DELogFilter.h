#pragma once

#include <cstdio>

#include "BArray.h"
#include "BPath.h"
#include "BString.h"

// A category of log messages: its internal name (what callers pass), the
// name shown in the log, the class name of its HTML fragments and whether
// it is shown there.
struct DELogFilterCategory {
  DELogFilterCategory() : enabled(true) {}
  DELogFilterCategory(const char* internal, const char* external)
      : internalName(internal ? internal : ""), externalName(external ? external : ""), enabled(true) {}

  BString internalName;
  BString externalName;
  BString cssName;
  bool enabled;
};

// The process log: one plain line per message, optionally after the time of
// day and the category's display name, in a file that is emptied when the
// first line is written. Each message also gets an HTML fragment in which
// switched-off parts and disabled categories are present but hidden.
class DELogFilter {
 public:
  explicit DELogFilter(const BPath& logFile);
  virtual ~DELogFilter();
  DELogFilter(const DELogFilter&) = delete;
  DELogFilter& operator=(const DELogFilter&) = delete;

  // The first category with this internal name (exact), or -1.
  long FindCategoryIndex(const char* internalName) const;
  // A known internal name keeps its index and flag and takes the new names;
  // a new one is appended, enabled.
  void RegisterCategory(const char* internalName, const char* externalName, const char* cssName);
  // Empty texts and false for an index out of range.
  BString GetCategoryInternalName(const long& index) const;
  BString GetCategoryExternalName(const long& index) const;
  BString GetCategoryCssName(const long& index) const;
  bool GetCategoryIsEnabled(const long& index) const;
  void SetCategoryIsEnabled(const long& index, bool enabled);

  void SetShowTimeStamp(bool on) { fShowTimeStamp = on; }
  void SetShowCategoryName(bool on) { fShowCategoryName = on; }
  bool ShowTimeStamp() const { return fShowTimeStamp; }
  bool ShowCategoryName() const { return fShowCategoryName; }

  // Builds the plain line and the HTML fragment and hands both on. Whether
  // the line was written (a disabled category is written all the same).
  virtual bool LogMessage(const char* category, const char* text);
  // Writes the plain line, opening the file on first use: private to the
  // user, never through a link planted in its place. A file that cannot be
  // opened drops the message; the next message tries again.
  virtual bool LogMessageInternal(const char* plain, const char* html, const char* category);
  virtual BString BuildFormattedLogMessage(const long& index, const char* text);
  virtual BString BuildHtmlMessage(const long& index, const char* text);

  const BPath& Path() const { return fLogFilePath; }

 private:
  bool Valid(long index) const { return index >= 0 && index < fCategories.GetCount(); }

  BArray<DELogFilterCategory> fCategories;
  BPath fLogFilePath;
  FILE* fLogFile;
  bool fShowTimeStamp;
  bool fShowCategoryName;
};
