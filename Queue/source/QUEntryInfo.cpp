/*
 * Turns live queue entries into value snapshots and answers the job list's questions about them.
 * QUServerGetInfo walks the server's entries under their lock and has QUEntryInfoFromEntry copy
 * each one; sorting, comparing, cell texts and the resume and suspend rules then work on the
 * copies alone. Both ordering helpers steer operator< through two static members, so they share
 * process-wide state: the display sort leaves its column and direction set, while the priority
 * search puts the earlier values back. Row looks and the resume and suspend rules compare the
 * status text with localised strings, so they depend on both being in the same language.
 */
#include "QUEntryInfo.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "BPath.h"
#include "QUEntry.h"
#include "QULocStr.h"
#include "QUServer.h"

// Column 3 is the start time and direction 1 is descending, so the latest start comes first until
// a display sort chooses otherwise.
int QUEntryInfo::smSortCriteria = 3;
int QUEntryInfo::smSortDirection = 1;

namespace {

struct ColumnSpec {
  int titleId;
  const char* title;
  int width;
};

// Indexed by column number, so the order here must match the cases of QUEntryInfoCellText and, for
// 0 to 9, those of operator<.
const ColumnSpec kColumns[kQUListColumns] = {
    {63, "Document", 70},    {64, "Output File", 100}, {93, "Progress", 70},  {65, "Start Time", 140},
    {66, "Completed Time", 140}, {67, "Status", 70},   {68, "Frame", 70},     {69, "Start", 70},
    {70, "End", 70},         {80, "Increment", 70},    {90, "Host", 100},     {91, "Order", 70}};

// Lets the constructor take null for a text, which then becomes an empty one.
const char* Str(const char* s) { return s != nullptr ? s : ""; }

// Plain byte order, not the locale's. For the zero-padded date texts of FormatDateTimeStr this is
// also time order, and an empty text sorts first.
bool Before(const BString& a, const BString& b) { return strcmp(a.c_str(), b.c_str()) < 0; }

BPath::ePathType PathKind(int cmdPathKind) {
  if (cmdPathKind == 1) return BPath::kWindowsPath;
  if (cmdPathKind == 2) return BPath::kPosixPath;
  return BPath::kDetectPath;
}

// The start time of a job that has not started: read from its command
// file's name, which carries the moment it was made.
BString StartTimeFromCommand(const BString& cmdString, int cmdPathKind) {
  BPath path(cmdString.c_str(), PathKind(cmdPathKind));
  BString name;
  path.GetFileName(&name, false);
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  // All six numbers must be read, otherwise the bare file name itself serves as the time text.
  // Since sscanf counts conversions only, the letter after the seconds and anything behind it do
  // not matter.
  if (sscanf(name.c_str(), "%4d-%2d-%2d_%2dh%2dm%2ds", &year, &month, &day, &hour, &minute, &second) != 6) return name;
  struct tm t = {};
  // struct tm counts years from 1900 and months from 0: year 2000 becomes 100 and month 3 becomes
  // 2.
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = second;
  // With -1 mktime works out for itself whether daylight saving was in force; 0 would shift summer
  // times by an hour.
  t.tm_isdst = -1;
  const time_t seconds = mktime(&t);
  if (seconds == static_cast<time_t>(-1)) return BString();
  return FormatDateTimeStr(static_cast<long>(seconds));
}

}  // namespace

QUEntryInfo::QUEntryInfo()
    : mEntryID(0),
      mStartFrame(0),
      mCurrentFrame(0),
      mProgress(0.0f),
      mEndFrame(0),
      mIncrement(0),
      mRemoted(false),
      mCmdPathKind(0),
      mPriority(0) {}

QUEntryInfo::QUEntryInfo(int entryID, const char* cmdString, const char* documentFile, const char* outputPath,
                         const char* status, int startFrame, int endFrame, int currentFrame, float progress,
                         int increment, bool remoted, const char* host, int cmdPathKind, int priority,
                         const char* startTime, const char* completedTime)
    : mEntryID(entryID),
      mCmdString(Str(cmdString)),
      mDocumentFile(Str(documentFile)),
      mOutputPath(Str(outputPath)),
      mStatus(Str(status)),
      mStartFrame(startFrame),
      mCurrentFrame(currentFrame),
      mProgress(progress),
      mEndFrame(endFrame),
      mIncrement(increment),
      mRemoted(remoted),
      mHost(Str(host)),
      mCmdPathKind(cmdPathKind),
      mPriority(priority),
      mStartTime(Str(startTime)),
      mCompletedTime(Str(completedTime)) {
  // The name is derived, never passed in, so it cannot disagree with the path.
  DeriveOutputFileName();
}

// Each text is built anew from its characters. A new field must be added here by hand, and in
// operator== too, whereas the defaulted assignment picks it up by itself.
QUEntryInfo::QUEntryInfo(const QUEntryInfo& other)
    : mEntryID(other.mEntryID),
      mCmdString(other.mCmdString.c_str()),
      mDocumentFile(other.mDocumentFile.c_str()),
      mOutputPath(other.mOutputPath.c_str()),
      mStatus(other.mStatus.c_str()),
      mStartFrame(other.mStartFrame),
      mCurrentFrame(other.mCurrentFrame),
      mProgress(other.mProgress),
      mEndFrame(other.mEndFrame),
      mIncrement(other.mIncrement),
      mRemoted(other.mRemoted),
      mHost(other.mHost.c_str()),
      mCmdPathKind(other.mCmdPathKind),
      mPriority(other.mPriority),
      mStartTime(other.mStartTime.c_str()),
      mCompletedTime(other.mCompletedTime.c_str()) {
  DeriveOutputFileName();
}

void QUEntryInfo::DeriveOutputFileName() {
  mOutputFileName = BString();
  if (mOutputPath.empty()) return;
  // mCmdPathKind describes the command file's path and plays no part here.
  BPath path(mOutputPath.c_str(), BPath::kPosixPath);
  path.GetFileName(&mOutputFileName, true);
}

// QUEntryInfoNeedsRestock notices changed rows only through this test, so a shown field missing
// here could change without the list being told.
bool QUEntryInfo::operator==(const QUEntryInfo& o) const {
  return mEntryID == o.mEntryID && strcmp(mCmdString.c_str(), o.mCmdString.c_str()) == 0 &&
         strcmp(mDocumentFile.c_str(), o.mDocumentFile.c_str()) == 0 &&
         strcmp(mOutputPath.c_str(), o.mOutputPath.c_str()) == 0 &&
         strcmp(mOutputFileName.c_str(), o.mOutputFileName.c_str()) == 0 &&
         strcmp(mStatus.c_str(), o.mStatus.c_str()) == 0 && mStartFrame == o.mStartFrame &&
         mCurrentFrame == o.mCurrentFrame && mProgress == o.mProgress && mEndFrame == o.mEndFrame &&
         mIncrement == o.mIncrement && mRemoted == o.mRemoted && strcmp(mHost.c_str(), o.mHost.c_str()) == 0 &&
         mPriority == o.mPriority && strcmp(mStartTime.c_str(), o.mStartTime.c_str()) == 0 &&
         strcmp(mCompletedTime.c_str(), o.mCompletedTime.c_str()) == 0;
}

bool QUEntryInfo::operator<(const QUEntryInfo& o) const {
  bool less;
  switch (smSortCriteria) {
    case 0: less = Before(mDocumentFile, o.mDocumentFile); break;
    case 1: less = Before(mOutputFileName, o.mOutputFileName); break;
    case 2: less = mProgress < o.mProgress; break;
    case 3: less = Before(mStartTime, o.mStartTime); break;
    case 4: less = Before(mCompletedTime, o.mCompletedTime); break;
    case 5: less = Before(mStatus, o.mStatus); break;
    case 6: less = mCurrentFrame < o.mCurrentFrame; break;
    case 7: less = mStartFrame < o.mStartFrame; break;
    case 8: less = mEndFrame < o.mEndFrame; break;
    case 9: less = mIncrement < o.mIncrement; break;
    // Takes column 11 and also column 10, the host, which has no ordering of its own.
    default: less = mPriority < o.mPriority; break;
  }
  // For equal keys less is false, so direction 1 answers true and direction 0 false.
  return smSortDirection == 1 ? !less : less;
}

BString FormatDateTimeStr(long seconds) {
  const time_t t = static_cast<time_t>(seconds);
  struct tm local;
  // localtime_r fills the caller's struct instead of a buffer shared between threads.
  if (localtime_r(&t, &local) == nullptr) return BString();
  char text[64];
  if (strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local) == 0) return BString();
  return BString(text);
}

QUEntryInfo QUEntryInfoFromEntry(const QUEntry& e) {
  const BString cmd = e.mCommand != nullptr ? e.mCommand->mCmdString : BString();
  const QUFrameRange& range = e.mFrameRange;
  const int next = range.NextNeededFrame();
  int current;
  // The next needed frame is still to be done, so the current one lies a step before it. With
  // start 1 and increment 5, a next frame of 11 gives 6, and a next frame of 1 gives 0. If
  // stepping back does not stay above zero, the end frame is used.
  if (next == range.mStartFrame)
    current = 0;
  else if (next - range.mIncrement > 0)
    current = next - range.mIncrement;
  else
    current = range.mEndFrame;
  // A stored time of 0 means not started; the command's file name is then the source, and without
  // a command the text stays empty.
  const BString started = e.mTimeStarted != 0 ? FormatDateTimeStr(static_cast<long>(e.mTimeStarted))
                                              : (cmd.empty() ? BString() : StartTimeFromCommand(cmd, e.mPathStyle));
  const BString completed = e.mTimeCompleted != 0 ? FormatDateTimeStr(static_cast<long>(e.mTimeCompleted)) : BString();
  return QUEntryInfo(e.mID, cmd.c_str(), e.mDocumentFile.c_str(), e.mOutputFile.GetFullPath(),
                     e.GetStatusAsBString().c_str(), range.mStartFrame, range.mEndFrame, current, e.Progress(),
                     range.mIncrement, e.mIsRemoted != 0, e.mRemoteHost.c_str(), e.mPathStyle, e.mPriority,
                     started.c_str(), completed.c_str());
}

void QUServerGetInfo(QUServer& server, BArray<QUEntryInfo>& out) {
  server.EnterEntriesCriticalSection();
  // Entries and their links are read only inside the lock; the snapshots in out can be used after
  // it is released.
  for (const QUEntry* e = server.FirstEntry(); e != nullptr; e = e->mNext) out.Append(QUEntryInfoFromEntry(*e));
  server.LeaveEntriesCriticalSection();
}

void QUEntryInfoSortForDisplay(const BArray<QUEntryInfo>& list, BArray<QUEntryInfo>& sorted, int criteria,
                               int direction) {
  // Both must be set before sorting, as operator< has no other way to learn the column and
  // direction.
  QUEntryInfo::smSortCriteria = criteria;
  QUEntryInfo::smSortDirection = direction;
  sorted = list;
  sorted.InsertionSort(0, sorted.GetCount());
}

int QUEntryInfoNeedsRestock(const BArray<QUEntryInfo>& last, const BArray<QUEntryInfo>& fresh) {
  if (last.GetCount() != fresh.GetCount()) return 1;
  if (last.GetCount() == 0) return 0;
  bool changed = false;
  // Rows are compared by position, so a moved job shows up as another ID at its index. A mere
  // value change cannot end the scan, because a later row may still call for 1.
  for (long i = 0; i < last.GetCount(); ++i) {
    if (last[i] == fresh[i]) continue;
    if (last[i].mEntryID != fresh[i].mEntryID || last[i].mPriority != fresh[i].mPriority) return 1;
    changed = true;
  }
  return changed ? 2 : 0;
}

bool QUEntryInfoFindClosestPriority(const BArray<QUEntryInfo>& list, int entryID, bool lower, QUEntryInfo* out) {
  const int savedCriteria = QUEntryInfo::smSortCriteria;
  const int savedDirection = QUEntryInfo::smSortDirection;
  // No case of operator< handles 11, so it falls to the default, the priority.
  QUEntryInfo::smSortCriteria = 11;
  // The wanted neighbour is made to follow the job in either direction. With priorities 0, 1 and 2
  // and the job at 1, lower sorts 2, 1, 0 and finds 0; otherwise the order is 0, 1, 2 and 2 is
  // found.
  QUEntryInfo::smSortDirection = lower ? 1 : 0;
  BArray<QUEntryInfo> ordered;
  for (long i = 0; i < list.GetCount(); ++i)
    if (list[i].mPriority >= 0) ordered.Append(list[i]);
  if (ordered.GetCount() > 1) ordered.QuickSort(0, ordered.GetCount() - 1);
  bool found = false;
  // The last element has no follower, so a job found there gives false and leaves out untouched.
  for (long i = 0; i + 1 < ordered.GetCount(); ++i) {
    if (ordered[i].mEntryID != entryID) continue;
    if (out != nullptr) *out = ordered[i + 1];
    found = true;
    break;
  }
  // The loop leaves by break, not return, so this is reached on success too and the list keeps its
  // chosen sort order.
  QUEntryInfo::smSortCriteria = savedCriteria;
  QUEntryInfo::smSortDirection = savedDirection;
  return found;
}

BString QUEntryInfoCellText(const QUEntryInfo& info, long column, bool queueSuspended) {
  switch (column) {
    case 0: return info.mDocumentFile;
    case 1: return info.mOutputFileName;
    case 2: return BString::Format("%.1f %%", static_cast<double>(info.mProgress));
    case 3: return info.mStartTime.empty() ? BString("-") : info.mStartTime;
    case 4: return info.mCompletedTime.empty() ? BString("-") : info.mCompletedTime;
    // A suspended queue hides each row's own status here, but mStatus is unchanged, so the row
    // look and the resume and suspend rules still see the real one.
    case 5: return queueSuspended ? QUGetLocStrBStr(1, 171, "Suspended*") : info.mStatus;
    case 6: return BString::Format("%d", static_cast<int>(info.mCurrentFrame));
    case 7: return BString::Format("%d", static_cast<int>(info.mStartFrame));
    case 8: return BString::Format("%d", static_cast<int>(info.mEndFrame));
    case 9: return BString::Format("%d", static_cast<int>(info.mIncrement));
    case 10: return info.mHost.empty() ? QUGetLocStrBStr(1, 172, "Local") : info.mHost;
    // Priorities count from 0 but are shown from 1, so 0 reads "1"; a negative one has no place in
    // the order and gets a dash.
    case 11: return info.mPriority < 0 ? BString("-") : BString::Format("%d", static_cast<int>(info.mPriority) + 1);
    default: return BString();
  }
}

int QUListColumnTitleId(int column) { return column >= 0 && column < kQUListColumns ? kColumns[column].titleId : 0; }
const char* QUListColumnTitle(int column) { return column >= 0 && column < kQUListColumns ? kColumns[column].title : ""; }
int QUListColumnWidth(int column) { return column >= 0 && column < kQUListColumns ? kColumns[column].width : 0; }

QURowLook QUEntryInfoRowLook(const QUEntryInfo& info) {
  // Looked up at the first call and kept for the life of the process.
  static const BString done = QUGetLocStrBStr(1, 169, "Done");
  if (strcmp(info.mStatus.c_str(), done.c_str()) == 0) return kQURowDone;
  return info.mRemoted ? kQURowRemoted : kQURowPlain;
}

bool QUEntryCanBeResumed(const QUEntryInfo& info) {
  // A failed job is resumed to try its frames again.
  return strcmp(info.mStatus.c_str(), QUGetLocStrBStr(1, 167, "Suspended").c_str()) == 0 ||
         strcmp(info.mStatus.c_str(), QUFailedStatusText().c_str()) == 0;
}

bool QUEntryCanBeSuspended(const QUEntryInfo& info) {
  if (info.mRemoted) return false;
  return strcmp(info.mStatus.c_str(), QUGetLocStrBStr(1, 168, "Running").c_str()) == 0 ||
         strcmp(info.mStatus.c_str(), QUGetLocStrBStr(1, 170, "Waiting").c_str()) == 0;
}
