#include "QUAppSupport.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <wx/defs.h>
#include <wx/snglinst.h>
#include <wx/string.h>
#include <wx/utils.h>

#include "BDravoPath.h"
#include "BUnicodeConvert.h"
#include "QUServer.h"
#include "XMLStringRes.h"

namespace {

// The length of the valid UTF-8 sequence at text[at]; 0 when there is none.
size_t Utf8SequenceLength(const unsigned char* text, size_t size, size_t at) {
  const unsigned char lead = text[at];
  if (lead < 0x80) return 1;
  if (!isLegalUTF8Sequence(text + at, text + size)) return 0;
  return lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
}

}  // namespace

bool QUIsUtf8(const char* text) { return text == nullptr || IsLegalUTF8String(text); }

wxString QUWindowText(const char* utf8) {
  if (utf8 == nullptr) return wxString();
  const unsigned char* text = reinterpret_cast<const unsigned char*>(utf8);
  const size_t size = strlen(utf8);
  // The toolkit turns a text with an invalid sequence into nothing at all:
  // the valid runs are taken as they are, and each other byte is replaced.
  wxString shown;
  size_t run = 0;
  size_t at = 0;
  while (at < size) {
    const size_t length = Utf8SequenceLength(text, size, at);
    if (length > 0) {
      at += length;
      continue;
    }
    if (at > run) shown += wxString::FromUTF8(utf8 + run, at - run);
    shown += wxUniChar(0xFFFD);
    run = ++at;
  }
  if (size > run) shown += wxString::FromUTF8(utf8 + run, size - run);
  return shown;
}

BString QUVersionString() { return BString("11") + ".3" + ".818" + ""; }

BString QUTimeStampLogName(const struct tm& now) {
  return BString::Format("%4d-%2d-%2d_%2dh%2dm%2ds_log.txt", now.tm_year + 1900, now.tm_mon + 1, now.tm_mday,
                         now.tm_hour, now.tm_min, now.tm_sec);
}

BPath QULogFilePath(bool timeStamp, const struct tm& now) {
  // Beside the preferences, never in the temporary folder that every start
  // and quit empties: the log of a run that crashed is still there after it.
  return QueueStateFilePath(timeStamp ? QUTimeStampLogName(now).c_str() : "log.txt");
}

BPath QUOlderLogFilePath(const BPath& file) {
  std::string name = file.GetFullPath();
  const size_t slash = name.rfind('/');
  const size_t dot = name.rfind('.');
  if (dot != std::string::npos && (slash == std::string::npos || dot > slash))
    name.insert(dot, ".old");
  else
    name += ".old";
  return BPath(name.c_str(), BPath::kPosixPath);
}

bool QUKeepOlderLogFile(const BPath& file) {
  if (!file.FileExists()) return false;
  return rename(file.GetFullPath(), QUOlderLogFilePath(file).GetFullPath()) == 0;
}

bool QUAppendLogFile(const BPath& file, const BString& timeText, const BString& message, long maxBytes) {
  FILE* f = Bfopen(file.GetFullPath(), "a");
  if (f == nullptr) return false;
  // A record cut by a full disk is taken back, so the next one starts
  // afresh.
  std::string record = timeText.c_str();
  record += ": ";
  record += message.c_str();
  const bool written = BAppendWhole(f, record.data(), record.size());
  const long size = ftell(f);
  const bool closed = fclose(f) == 0;
  if (!written || !closed) return false;
  if (maxBytes > 0 && size >= maxBytes) QUKeepOlderLogFile(file);
  return true;
}

BPath QUSingleInstanceFolder() {
  // Beside the state, preferences and (through the same data folder) the
  // temporary folder that two copies would spoil for each other; never from
  // the session's runtime folder, which a start from cron or su does not
  // share with the desktop's.
  BPath path = QueueStateFilePath("QuorvelSingleInstanceCheck");
  if (!BString(path.GetFullPath()).empty() && !path.DirExists()) path.CreateDir(0700);
  return path;
}

wxSingleInstanceChecker* QUCreateInstanceChecker() {
  const wxString name = wxString::Format("Quorvel-%s", wxGetUserId());
  return new wxSingleInstanceChecker(name, wxString::FromUTF8(QUSingleInstanceFolder().GetFullPath()));
}

bool QUHoldInstanceFolderLock() {
  static int held = -1;
  if (held >= 0) return true;
  const int fd = open(QUSingleInstanceFolder().GetFullPath(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return true;
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const bool taken = errno == EWOULDBLOCK;
    close(fd);
    return !taken;
  }
  held = fd;
  return true;
}

BPath QUResourcesFolder() {
  BPath path(BDravoPath::DravoRootPathStr().c_str(), BPath::kPosixPath);
  path.AppendPath("Runtime", BPath::kPosixPath, true);
  path.AppendPath("ui", BPath::kPosixPath, true);
  return path;
}

int QULanguageNumber(const char* name) {
  const std::string n = name != nullptr ? name : "";
  if (n == "Japanese") return XMLStringRes::kLangJapanese;
  if (n == "German") return XMLStringRes::kLangGerman;
  if (n == "French") return XMLStringRes::kLangFrench;
  return XMLStringRes::kLangEnglish;
}

bool QUInstallStringTable(const BPath& file, const char* language) {
  XMLStringRes* table = new XMLStringRes();
  if (!table->OpenResFile(file.GetFullPath()) || !table->SetLang(QULanguageNumber(language))) {
    delete table;
    return false;
  }
  delete gXMLStringRes;
  gXMLStringRes = table;
  return true;
}
