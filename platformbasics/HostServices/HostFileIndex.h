#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The system's file metadata index: the service that answers "which files
// have this name" from a catalogue kept up to date in the background.
//
// This host has no such service. A query cannot be made
// (HostFileIndexQuery_Create answers null), so a search by index finds
// nothing and callers that need results walk the folders themselves. The
// query operations still take and ignore a null query, so code written
// against them runs unchanged here.
//
// Items, the metadata records of single files, are available: one is read
// from the file itself when it is made.

struct HostFileIndexQuery;
struct HostFileIndexItem;

// Whether queries can be made on this host: false.
bool HostFileIndex_Available();

// --- queries ---------------------------------------------------------------------

// How often a running query hands results over: the first batch, progress
// batches and update batches each end after a time (seconds) or a count.
struct HostFileIndexBatching {
  double firstMaxTime = 0.08;
  uint64_t firstMaxCount = 20;
  double progressMaxTime = 1.0;
  uint64_t progressMaxCount = 2000;
  double updateMaxTime = 1.0;
  uint64_t updateMaxCount = 2000;
};

// What a query reports to its observer.
enum HostFileIndexEvent { kHostFileIndexProgress = 0, kHostFileIndexFinished = 1 };
typedef void (*HostFileIndexObserver)(void* context, HostFileIndexEvent event);

// A query for the items that fulfil the query text, sorted by the given
// attribute; null when the query cannot be made (always, on this host).
HostFileIndexQuery* HostFileIndexQuery_Create(const char* queryText, const char* sortAttribute);
void HostFileIndexQuery_Release(HostFileIndexQuery* query);

// False (and *out untouched) without a query.
bool HostFileIndexQuery_GetBatching(const HostFileIndexQuery* query, HostFileIndexBatching* out);
void HostFileIndexQuery_SetBatching(HostFileIndexQuery* query, const HostFileIndexBatching& batching);
// The folders searched, as absolute paths.
void HostFileIndexQuery_SetScope(HostFileIndexQuery* query, const std::vector<std::string>& folders);
// The one observer of the query, called at once on the thread that runs it;
// a null observer removes it.
void HostFileIndexQuery_SetObserver(HostFileIndexQuery* query, HostFileIndexObserver observer,
                                    void* context);
// Starts the query. Synchronous: returns when the results are gathered.
// Otherwise the results arrive in the background and keep being updated.
bool HostFileIndexQuery_Execute(HostFileIndexQuery* query, bool synchronous);
void HostFileIndexQuery_Stop(HostFileIndexQuery* query);
// While updates are disabled the result list does not change.
void HostFileIndexQuery_DisableUpdates(HostFileIndexQuery* query);
void HostFileIndexQuery_EnableUpdates(HostFileIndexQuery* query);
long HostFileIndexQuery_ResultCount(const HostFileIndexQuery* query);
// The item at index (from 0), not retained for the caller; null when none.
HostFileIndexItem* HostFileIndexQuery_ResultAt(const HostFileIndexQuery* query, long index);

// --- items -----------------------------------------------------------------------

// The item of the file or folder at path, with one reference for the caller;
// null when the path names nothing. The attributes are read now.
HostFileIndexItem* HostFileIndexItem_CreateForPath(const char* path);
// Reference counting, safe from any thread; both accept null.
void HostFileIndexItem_Retain(HostFileIndexItem* item);
void HostFileIndexItem_Release(HostFileIndexItem* item);

// Each answers false (out untouched) when the item lacks the attribute.
bool HostFileIndexItem_Path(const HostFileIndexItem* item, std::string* out);
// Bytes of a regular file.
bool HostFileIndexItem_Size(const HostFileIndexItem* item, int64_t* out);
// Seconds since 1970-01-01 00:00:00 UTC; missing where the file system keeps
// no creation time.
bool HostFileIndexItem_CreationDate(const HostFileIndexItem* item, int64_t* out);
// The people who made the file's content; this host records none.
bool HostFileIndexItem_Authors(const HostFileIndexItem* item, std::vector<std::string>* out);

// --- display texts -----------------------------------------------------------------

// Whole numbers and dates shown to the user, the same whatever the
// process locale: "-1234567" (plain digits, no grouping) and "Mar 7, 2024"
// (medium date without time, English month abbreviations, local time zone).
std::string HostFormatInteger(int64_t value);
std::string HostFormatMediumDate(int64_t secondsSince1970);
