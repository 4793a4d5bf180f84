/*
 * Keeps a table of message categories and turns each message into a plain line for a file and an
 * HTML fragment. LogMessage looks up the category's index, has both builders work from it and
 * hands the results to LogMessageInternal, which writes the plain line. A category that was not
 * registered gives index -1, which the getters answer with empty text or false, so its line is
 * still written, with an empty name, and its fragment is hidden. Once opened, the file stays open
 * until the destructor closes it.
 */
#include "DELogFilter.h"


#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <ctime>

namespace {

struct Clock {
  int h, m, s;
};

Clock Now() {
  const time_t now = time(nullptr);
  struct tm local;
  localtime_r(&now, &local);
  return Clock{local.tm_hour, local.tm_min, local.tm_sec};
}

BString Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
BString Format(const char* format, ...) {
  va_list args;
  va_start(args, format);
  // Two passes over the arguments: the first vsnprintf uses up args while it measures, so the
  // second needs its own copy.
  va_list again;
  va_copy(again, args);
  const int n = vsnprintf(nullptr, 0, format, args);
  va_end(args);
  BString out;
  // Nothing to print and a formatting error (n below zero) both give an empty string.
  if (n > 0) {
    // One byte more than the measured length, for the terminator: "09:05:07 - " measures 11 and
    // takes 12.
    std::string buffer(static_cast<size_t>(n) + 1, '\0');
    vsnprintf(&buffer[0], buffer.size(), format, again);
    out = buffer.c_str();
  }
  va_end(again);
  return out;
}

}  // namespace

DELogFilter::DELogFilter(const BPath& logFile)
    : fCategories(8, 4), fLogFilePath(logFile), fLogFile(nullptr), fShowTimeStamp(true), fShowCategoryName(true) {}

DELogFilter::~DELogFilter() {
  if (fLogFile) fclose(fLogFile);
}

long DELogFilter::FindCategoryIndex(const char* internalName) const {
  if (!internalName) return -1;
  for (long i = 0; i < fCategories.GetCount(); ++i)
    if (std::strcmp(fCategories[i].internalName.c_str(), internalName) == 0) return i;
  return -1;
}

void DELogFilter::RegisterCategory(const char* internalName, const char* externalName, const char* cssName) {
  const long index = FindCategoryIndex(internalName);
  if (index >= 0) {
    fCategories[index].externalName = externalName ? externalName : "";
    fCategories[index].cssName = cssName ? cssName : "";
    return;
  }
  DELogFilterCategory category(internalName, externalName);
  category.cssName = cssName ? cssName : "";
  fCategories.Append(category);
}

BString DELogFilter::GetCategoryInternalName(const long& index) const {
  return Valid(index) ? fCategories[index].internalName : BString();
}

BString DELogFilter::GetCategoryExternalName(const long& index) const {
  return Valid(index) ? fCategories[index].externalName : BString();
}

BString DELogFilter::GetCategoryCssName(const long& index) const {
  return Valid(index) ? fCategories[index].cssName : BString();
}

bool DELogFilter::GetCategoryIsEnabled(const long& index) const {
  return Valid(index) && fCategories[index].enabled;
}

void DELogFilter::SetCategoryIsEnabled(const long& index, bool enabled) {
  if (Valid(index)) fCategories[index].enabled = enabled;
}

bool DELogFilter::LogMessage(const char* category, const char* text) {
  const long index = FindCategoryIndex(category);
  const BString plain = BuildFormattedLogMessage(index, text);
  const BString html = BuildHtmlMessage(index, text);
  return LogMessageInternal(plain.c_str(), html.c_str(), category);
}

BString DELogFilter::BuildFormattedLogMessage(const long& index, const char* text) {
  const Clock t = Now();
  BString line;
  // With both switches on, the text "ready" in a category shown as "Scene" gives "09:05:07 -
  // Scene: ready" and a newline.
  if (fShowTimeStamp) line += Format("%02i:%02i:%02i - ", t.h, t.m, t.s);
  if (fShowCategoryName) line += Format("%s: ", GetCategoryExternalName(index).c_str());
  line += Format("%s\n", text ? text : "");
  return line;
}

BString DELogFilter::BuildHtmlMessage(const long& index, const char* text) {
  const Clock t = Now();
  // Ends in a space because it is put directly before class= in the spans below.
  const char* hidden = "style=\"display:none;\" ";
  BString html;
  html += GetCategoryIsEnabled(index) ? "<div class=\"" : "<div style=\"display:none;\" class=\"";
  html += GetCategoryCssName(index);
  html += "\">";
  html += Format("<span %sclass=\"ts\">%02i:%02i:%02i - </span>", fShowTimeStamp ? "" : hidden, t.h, t.m, t.s);
  html += Format("<span %sclass=\"cn\">%s: </span>", fShowCategoryName ? "" : hidden,
                 GetCategoryExternalName(index).c_str());
  html += Format("%s</div>", text ? text : "");
  return html;
}

// The fragment and the category go unused here; an override can make use of them.
bool DELogFilter::LogMessageInternal(const char* plain, const char*, const char*) {
  if (!fLogFile) {
    fLogFile = BOpenPrivateFile(fLogFilePath, false);
    if (!fLogFile) return false;  // lost; the next message tries again
  }
  // A line cut by a full disk is taken back, so the next one starts afresh.
  const char* line = plain ? plain : "";
  return BAppendWhole(fLogFile, line, std::strlen(line));
}
