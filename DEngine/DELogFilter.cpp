#include "DELogFilter.h"

#include <fcntl.h>
#include <unistd.h>

#include <ctime>

DELogFilter::DELogFilter(const BPath& path)
    : fPath(path), fFile(nullptr), fOpenFailed(false), fTimeStamps(true), fCategoryNames(true) {}

DELogFilter::~DELogFilter() {
  if (fFile) fclose(fFile);
}

void DELogFilter::RegisterCategory(const char* category, const char* displayName) {
  if (category) fCategories[category] = displayName ? displayName : "";
}

bool DELogFilter::LogMessage(const char* category, const char* text) {
  if (!fFile) {
    if (fOpenFailed) return false;
    // Private to the user, and never through a link planted in its place.
    // The full path of a BPath already follows links: open the text as given.
    const char* given = fPath.GetPath();
    const char* file = given[0] == '/' ? given : fPath.GetFullPath();
    int fd = open(file, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) fFile = fdopen(fd, "w");
    if (!fFile) {
      if (fd >= 0) close(fd);
      fOpenFailed = true;
      return false;
    }
  }
  if (fTimeStamps) {
    time_t now = time(nullptr);
    struct tm local;
    localtime_r(&now, &local);
    fprintf(fFile, "%02i:%02i:%02i - ", local.tm_hour, local.tm_min, local.tm_sec);
  }
  if (fCategoryNames) {
    BString display;
    if (category) fCategories.Lookup(category, display);
    fprintf(fFile, "%s: ", display.c_str());
  }
  fprintf(fFile, "%s\n", text ? text : "");
  return fflush(fFile) == 0;
}
