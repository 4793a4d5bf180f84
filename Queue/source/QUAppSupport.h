#pragma once

// What the queue program needs beside the queue itself: its version text,
// the log file, the folder of the one-copy-per-user lock.

#include <ctime>

#include "BPath.h"
#include "BString.h"

class wxSingleInstanceChecker;
class wxString;

// A text of the queue (UTF-8, but names of files may come in any encoding)
// for the window: valid UTF-8 is taken as it is, and each byte that is not
// part of a valid sequence becomes U+FFFD, so a name in another encoding
// still shows, as does the rest of its message.
wxString QUWindowText(const char* utf8);
// Whether the text is valid UTF-8 throughout (what an XML file can hold).
bool QUIsUtf8(const char* text);

// "11.3.818".
BString QUVersionString();

// The log file of this run, in the state-and-preferences folder (kept across
// starts, quits and crashes): "log.txt", or with the time-stamp option a
// file named after the given local time, ending in "_log.txt".
BPath QULogFilePath(bool timeStamp, const struct tm& now);
// The name of a time-stamped log file: "2011- 5- 3_14h 7m 9s_log.txt".
BString QUTimeStampLogName(const struct tm& now);
// The one older copy a log file keeps: "log.txt" -> "log.old.txt".
BPath QUOlderLogFilePath(const BPath& file);
// Makes the log file its older copy (replacing an earlier one); false when
// there is no file or it cannot be renamed.
bool QUKeepOlderLogFile(const BPath& file);
// A log file becomes its older copy once it has grown to this size.
constexpr long kQULogFileMaxBytes = 8L * 1024 * 1024;
// Appends one record: the time text, ": ", then the message, both written as
// they are (the message brings its own line end). A file that has reached
// maxBytes (0: no limit) then becomes its older copy. False when the file
// cannot be opened or the record cannot be written whole (a full disk);
// such a record is left out of the file entirely.
bool QUAppendLogFile(const BPath& file, const BString& timeText, const BString& message,
                     long maxBytes = kQULogFileMaxBytes);

// The folder that holds the per-user lock file: "QuorvelSingleInstanceCheck"
// in the queue's state folder, made private to the user, whatever the
// session's runtime folder ($XDG_RUNTIME_DIR). Never a shared temporary
// folder.
BPath QUSingleInstanceFolder();
// The checker of the per-user lock ("Quorvel-" and the login name); the
// caller owns it.
wxSingleInstanceChecker* QUCreateInstanceChecker();
// Takes the lock of that folder itself for the rest of the process; false
// when another copy holds it. Unlike the checker's lock file, which holds the
// process id, it needs no room: a copy started on a full or read-only disk
// still keeps out the next one. True when it cannot be taken for another
// reason (no such folder), as the checker then lets the copy run too.
bool QUHoldInstanceFolderLock();

// The program's resources folder: "Runtime/ui" in the application folder.
BPath QUResourcesFolder();
// The string table's language number for a language preference: "English"
// 0, "Japanese" 1, "German" 2, "French" 3, any other name 0.
int QULanguageNumber(const char* name);
// Reads the queue's string table from the file and installs it as the
// program's table with the preference's language. False (and no table)
// when the file cannot be read or the language cannot be selected.
bool QUInstallStringTable(const BPath& file, const char* language);
