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
  if (lead < 0xC0) return 1;
  if (lead < 0xE0) return 2;
  if (lead < 0xF0) return 3;
  return 4;
}

bool IsLegalUTF8Bytes(const std::string& bytes) {
  const UTF8* s = reinterpret_cast<const UTF8*>(bytes.data());
  const UTF8* end = s + bytes.size();
  while (s < end) {
    if (!isLegalUTF8Sequence(s, end)) return false;
    s += SequenceLength(*s);
  }
  return true;
}

}  // namespace

BString BProcess::Output() const { return BString(); }

BProcess* BProcess::CreateBProcess(BPath& executable, int argc, const char** argv, int /*unused*/,
                                   bool inheritOutput) {
  if (!executable.FileExists()) return nullptr;
  return new BProcessCocoa(executable, argc, argv, inheritOutput);
}

BString BProcess::ProcessNameFromID(long const& /*processId*/) { return BString(); }

bool BProcess::ProcessWithBaseNameExists(const char* /*baseName*/, long* /*processId*/) { return false; }

BProcessCocoa::BProcessCocoa(const BPath& executable, int argc, const char** argv, bool inheritOutput) {
  // Texts are UTF-8 and reach the system unchanged. A null entry counts as
  // an empty argument rather than cutting the list short.
  std::vector<std::string> args;
  if (argv && argc > 0) {
    args.reserve(static_cast<size_t>(argc));
    for (int i = 0; i < argc; ++i) args.emplace_back(argv[i] ? argv[i] : "");
  }
  fTask = new HostChildProcess(executable.GetFullPath(), args, !inheritOutput);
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
  if (bytes.empty() || !IsLegalUTF8Bytes(bytes)) return BString();
  return BString(bytes.data(), bytes.data() + bytes.size());
}

int BLaunchExternalApplication(const char* application) {
  if (HostLaunchApplication(application)) return 0;
  syslog(LOG_ERR, "%s", "BLaunchExternalApplication failed to launch application");
  return -1;
}

bool BProcessListensOnTcpPort(long pid, int port) { return HostProcessListensOnTcpPort(static_cast<pid_t>(pid), port); }
