/*
 * Puts the BProcess interface on top of a HostChildProcess and turns the bytes a child writes into
 * text. CreateBProcess checks the executable and builds a BProcessCocoa, whose methods forward to
 * the task it owns. Output and OutputTail treat bad bytes differently: the first gives up the
 * whole text, the second replaces what it cannot show.
 */
#include "BProcess.h"

#include <syslog.h>

#include <string>
#include <vector>

#include "BUnicodeConvert.h"
#include "HostChildProcess.h"

namespace {

// Byte count of the UTF-8 sequence a lead byte starts (only relied upon for
// sequences already found legal).
size_t SequenceLength(unsigned char lead) {
  // For example, lead byte 0xE2 is below 0xF0 but not below 0xE0, so its sequence has 3 bytes.
  if (lead < 0xC0) return 1;
  if (lead < 0xE0) return 2;
  if (lead < 0xF0) return 3;
  return 4;
}

bool IsLegalUTF8Bytes(const std::string& bytes) {
  const UTF8* s = reinterpret_cast<const UTF8*>(bytes.data());
  const UTF8* end = s + bytes.size();
  while (s < end) {
    // The check comes before the step, so s advances only by the length of a sequence known to be
    // legal and to end within the buffer.
    if (!isLegalUTF8Sequence(s, end)) return false;
    s += SequenceLength(*s);
  }
  return true;
}

// The last lines of a child's output as text for a log: a first line the
// kept bytes begin inside of is left out, and so are empty lines.
std::string LastLines(const std::string& bytes, bool cut, int maxLines) {
  // Works in two passes: the bytes are first cleaned into text, then the text is split and its
  // last maxLines non-blank lines are joined without a final newline.
  std::string text;
  const UTF8* s = reinterpret_cast<const UTF8*>(bytes.data());
  const UTF8* end = s + bytes.size();
  if (cut) {
    while (s < end && *s != '\n') ++s;
    // Without any newline there is no later line to start from, so the partial line is kept rather
    // than returning nothing.
    if (s == end) s = reinterpret_cast<const UTF8*>(bytes.data());  // one long line: its end
  }
  while (s < end) {
    const unsigned char c = *s;
    if (c >= 0x80) {
      if (isLegalUTF8Sequence(s, end)) {
        const size_t n = SequenceLength(c);
        text.append(reinterpret_cast<const char*>(s), n);
        s += n;
      } else {
        // Only one byte is skipped, so a legal character right after a bad byte is still found.
        text += '?';
        ++s;
      }
      continue;
    }
    // Carriage returns vanish without a "?", so a line ending in "\r\n" reads like one ending in
    // "\n".
    if (c == '\n' || c == '\t' || (c >= 0x20 && c != 0x7F))
      text += static_cast<char>(c);
    else if (c != '\r')
      text += '?';
    ++s;
  }
  std::vector<std::string> lines;
  size_t from = 0;
  while (from <= text.size()) {
    size_t to = text.find('\n', from);
    if (to == std::string::npos) to = text.size();
    // A line of only spaces and tabs is dropped too: the search then stops at the newline itself
    // or finds nothing, and neither is below to.
    if (text.find_first_not_of(" \t", from) < to) lines.push_back(text.substr(from, to - from));
    from = to + 1;
  }
  const size_t first = lines.size() > static_cast<size_t>(maxLines) ? lines.size() - static_cast<size_t>(maxLines) : 0;
  std::string out;
  for (size_t i = first; i < lines.size(); ++i) {
    if (!out.empty()) out += '\n';
    out += lines[i];
  }
  return out;
}

}  // namespace

BString BProcess::Output() const { return BString(); }

BString BProcess::OutputTail() const { return BString(); }

BProcess* BProcess::CreateBProcess(BPath& executable, int argc, const char** argv, int /*unused*/,
                                   bool inheritOutput, bool keepOutputTail, bool endsWithParent) {
  if (!executable.FileExists()) return nullptr;
  return new BProcessCocoa(executable, argc, argv, inheritOutput, keepOutputTail, endsWithParent);
}

BString BProcess::ProcessNameFromID(long const& /*processId*/) { return BString(); }

bool BProcess::ProcessWithBaseNameExists(const char* /*baseName*/, long* /*processId*/) { return false; }

BProcessCocoa::BProcessCocoa(const BPath& executable, int argc, const char** argv, bool inheritOutput,
                             bool keepOutputTail, bool endsWithParent) {
  // Texts are UTF-8 and reach the system unchanged. A null entry counts as
  // an empty argument rather than cutting the list short.
  std::vector<std::string> args;
  if (argv && argc > 0) {
    args.reserve(static_cast<size_t>(argc));
    // The strings are copied here, with null entries replaced before the list is handed on.
    for (int i = 0; i < argc; ++i) args.emplace_back(argv[i] ? argv[i] : "");
  }
  // The flag is inverted on the way: the task is told whether to capture, the caller says whether
  // to inherit.
  fTask = new HostChildProcess(executable.GetFullPath(), args, !inheritOutput, keepOutputTail, endsWithParent);
}

BProcessCocoa::~BProcessCocoa() { delete fTask; }

bool BProcessCocoa::IsRunning() const { return fTask->IsRunning(); }

int BProcessCocoa::ReturnCode() const { return fTask->ExitCode(); }

int BProcessCocoa::WaitUntilFinished() { return fTask->Wait(); }

bool BProcessCocoa::WaitUntilFinished(double seconds) { return fTask->WaitFor(seconds); }

void BProcessCocoa::Terminate() { fTask->Terminate(); }

long BProcessCocoa::ProcessId() const { return static_cast<long>(fTask->Pid()); }

BString BProcessCocoa::Output() const {
  std::string bytes = fTask->TakeOutput();
  // One illegal sequence anywhere empties the whole result, not just the part around it.
  if (bytes.empty() || !IsLegalUTF8Bytes(bytes)) return BString();
  return BString(bytes.data(), bytes.data() + bytes.size());
}

BString BProcessCocoa::OutputTail() const {
  const std::string bytes = fTask->Tail();
  // A tail that fills the buffer may begin in the middle of a line and counts as cut; a shorter
  // one still has its first line whole.
  const std::string text = LastLines(bytes, bytes.size() >= HostChildProcess::kTailBytes, kOutputTailLines);
  return BString(text.c_str());
}

int BLaunchExternalApplication(const char* application) {
  if (HostLaunchApplication(application)) return 0;
  // The message goes through a fixed "%s" format, so syslog never interprets it as a format
  // itself.
  syslog(LOG_ERR, "%s", "BLaunchExternalApplication failed to launch application");
  return -1;
}

bool BProcessListensOnTcpPort(long pid, int port) { return HostProcessListensOnTcpPort(static_cast<pid_t>(pid), port); }
