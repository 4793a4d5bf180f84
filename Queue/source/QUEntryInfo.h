#pragma once

// A value snapshot of one queue job for display, and the job list's rules
// that work on such snapshots: ordering, cell texts, when the rows must be
// rebuilt, and the neighbour of a job in queue order.

#include <cstdint>

#include "BArray.h"
#include "BString.h"

class QUServer;
class QUEntry;

class QUEntryInfo {
 public:
  QUEntryInfo();
  QUEntryInfo(int entryID, const char* cmdString, const char* documentFile, const char* outputPath, const char* status,
              int startFrame, int endFrame, int currentFrame, float progress, int increment, bool remoted,
              const char* host, int cmdPathKind, int priority, const char* startTime, const char* completedTime);
  // Copies every field and derives the output file name again.
  QUEntryInfo(const QUEntryInfo& other);
  QUEntryInfo& operator=(const QUEntryInfo& other) = default;
  virtual ~QUEntryInfo() = default;

  // Every field but the command-path kind; a NaN progress is never equal.
  bool operator==(const QUEntryInfo& other) const;
  bool operator!=(const QUEntryInfo& other) const { return !(*this == other); }
  // Ordered by the class-wide sort column; direction 1 inverts the test.
  bool operator<(const QUEntryInfo& other) const;

  int32_t mEntryID;
  BString mCmdString;
  BString mDocumentFile;
  BString mOutputPath;
  BString mOutputFileName;
  BString mStatus;
  int32_t mStartFrame;
  int32_t mCurrentFrame;
  float mProgress;
  int32_t mEndFrame;
  int32_t mIncrement;
  bool mRemoted;
  BString mHost;
  int32_t mCmdPathKind;
  int32_t mPriority;
  BString mStartTime;
  BString mCompletedTime;

  // The sort column (0 to 9; any other value: the queue order) and
  // direction (1 descending) of every comparison in the process.
  static int smSortCriteria;
  static int smSortDirection;

 private:
  void DeriveOutputFileName();
};

// Number of columns of the job list.
constexpr int kQUListColumns = 12;

// The local time of a seconds value as "%Y-%m-%d %H:%M:%S"; empty when it
// cannot be converted.
BString FormatDateTimeStr(long seconds);

// The snapshot of one job (the caller holds the queue's entries lock).
QUEntryInfo QUEntryInfoFromEntry(const QUEntry& entry);
// Appends a snapshot of every job, in the queue's order, under the queue's
// entries lock.
void QUServerGetInfo(QUServer& server, BArray<QUEntryInfo>& out);

// A sorted copy for display: stable; equal keys keep the queue's order when
// ascending and come out reversed when descending.
void QUEntryInfoSortForDisplay(const BArray<QUEntryInfo>& list, BArray<QUEntryInfo>& sorted, int criteria,
                               int direction);
// 0 nothing changed, 1 rows changed in number, identity or order, 2 only
// shown values changed.
int QUEntryInfoNeedsRestock(const BArray<QUEntryInfo>& last, const BArray<QUEntryInfo>& fresh);
// The job next to the given one in queue order, finished jobs left out:
// with lower the one just ahead (next smaller order value), else the one
// just behind. False when there is none.
bool QUEntryInfoFindClosestPriority(const BArray<QUEntryInfo>& list, int entryID, bool lower, QUEntryInfo* out);

// The text of one cell (column 0 to 11); empty for other columns.
BString QUEntryInfoCellText(const QUEntryInfo& info, long column, bool queueSuspended);
// The title key (group 1) and built-in title of a column, and its width.
int QUListColumnTitleId(int column);
const char* QUListColumnTitle(int column);
int QUListColumnWidth(int column);

enum QURowLook { kQURowPlain = 0, kQURowDone = 1, kQURowRemoted = 2 };
// Finished rows are drawn as done, other remoted rows as remoted.
QURowLook QUEntryInfoRowLook(const QUEntryInfo& info);

// A suspended job can be resumed; a running or waiting local job suspended.
bool QUEntryCanBeResumed(const QUEntryInfo& info);
bool QUEntryCanBeSuspended(const QUEntryInfo& info);
