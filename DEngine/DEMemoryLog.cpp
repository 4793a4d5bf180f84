/*
 * Writes memory messages to one log file shared by the whole process. MEM_LogMemory sets the
 * switch that the writing calls test first; the file is then opened by the first message or by
 * MEM_OpenLogFile, whichever comes sooner, and starts with an "On Log Open..." entry.
 */
#include "DEMemoryLog.h"


#include <cstdio>

#include "BDravoPath.h"

namespace {

BPath& LogPath() {
  static BPath path = BDravoPath("debugMemory.log", BPath::kPosixPath);
  return path;
}

bool sLogMem = false;
FILE* sDebugMemLogFile = nullptr;  // never closed: the log lives as long as the process

const char* const kDashes = "--------------------------------------------\n";

// Opens the log emptied, private and never through a planted link.
bool OpenLog() {
  BMakeParentFolders(LogPath().GetFullPath());
  sDebugMemLogFile = BOpenPrivateFile(LogPath(), false);
  return sDebugMemLogFile != nullptr;
}

// Needs an open file. A null message with memory still gets its leading dashes, and the flush puts
// each entry out before the program goes on.
void WriteEntry(const char* message, bool withMemory) {
  if (message) fprintf(sDebugMemLogFile, "%s%s\n", kDashes, message);
  if (withMemory) {
    if (!message) fputs(kDashes, sDebugMemLogFile);
    unsigned long physical = 0;
    const unsigned long virt = MEM_getAvailableMemory(&physical);
    // Bytes to megabytes: 9999999999 / 1048576 prints as 9536.74.
    fprintf(sDebugMemLogFile, "      physical mem avail.....%.2f meg\n", static_cast<float>(physical) / 1048576.0f);
    fprintf(sDebugMemLogFile, "      virtual  mem avail.....%.2f meg\n", static_cast<float>(virt) / 1048576.0f);
    fprintf(sDebugMemLogFile, "%s\n", kDashes);
  }
  fflush(sDebugMemLogFile);
}

}  // namespace

void MEM_SetLogMemoryPath(const BPath& path) { LogPath() = path; }
void MEM_LogMemory(bool on) { sLogMem = on; }
bool MEM_LoggingMemory() { return sLogMem; }

unsigned long MEM_getAvailableMemory(unsigned long* physical) {
  if (physical) *physical = 9999999999UL;
  return 99999999999UL;
}

void MEM_MemoryLogMessage(const char* message, bool withMemory) {
  if (!sLogMem) return;
  if (!sDebugMemLogFile) {
    // A failed open leaves the file pointer null, so the next message tries again.
    if (!OpenLog()) return;
    WriteEntry("On Log Open...", true);
  }
  WriteEntry(message, withMemory);
}

void MEM_OpenLogFile() {
  if (!sLogMem || sDebugMemLogFile) return;
  if (OpenLog()) WriteEntry("On Log Open...", true);
}
