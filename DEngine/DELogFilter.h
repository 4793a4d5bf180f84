#pragma once

#include <cstdio>

#include "BMap.h"
#include "BPath.h"
#include "BString.h"

// The process log: one line per message, in a file that is emptied when the
// first line is written.
class DELogFilter {
 public:
  explicit DELogFilter(const BPath& path);
  virtual ~DELogFilter();
  DELogFilter(const DELogFilter&) = delete;
  DELogFilter& operator=(const DELogFilter&) = delete;

  // The display name written for a category.
  void RegisterCategory(const char* category, const char* displayName);
  void SetTimeStamps(bool on) { fTimeStamps = on; }
  void SetCategoryNames(bool on) { fCategoryNames = on; }
  // Writes "hh:mm:ss - ", "category: " and the text as one line. False when
  // the file cannot be written. A link in the file's place is not followed.
  virtual bool LogMessage(const char* category, const char* text);
  const BPath& Path() const { return fPath; }

 private:
  BPath fPath;
  FILE* fFile;
  bool fOpenFailed;
  bool fTimeStamps;
  bool fCategoryNames;
  BMapStringToString fCategories;
};
