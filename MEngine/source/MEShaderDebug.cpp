/*
 * Appends shader messages to one log file, whose path is shared through the static in LogPath, so
 * a changed path applies to later writes. MEShaderDebug and MEShaderDebugLong first ask the
 * current scene's delegate, while MEShaderFileDebug writes without asking. Formatted messages go
 * through WriteMessage and pieces of long text through WritePlain.
 */
#include "MEShaderDebug.h"


#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "MEScene.h"
#include "MESceneDelegate.h"

const char* const kMEShaderDebugSeparator =
    "============================================================================";

namespace {

BPath& LogPath() {
  static BPath path = [] {
    BString folder = BPath::SpecialPathString(BPath::kUserAppSupportFolder);
    std::string text = folder.c_str();
    if (!text.empty() && text.back() != '/') text += '/';
    text += "debugShaderPreview.log";
    return BPath(text.c_str(), BPath::kPosixPath);
  }();
  return path;
}

FILE* OpenLog(bool truncate) { return BOpenPrivateFile(LogPath(), !truncate); }

void WriteMessage(const char* format, va_list args) {
  if (!format) return;
  FILE* f = OpenLog(false);
  if (!f) return;
  // A format longer than 1024 characters is written as it stands, its arguments unused, followed
  // by the separator. Others are expanded and cut at 1023 characters, the last byte being the
  // terminator.
  if (std::strlen(format) > 1024) {
    std::fprintf(f, "%s\n%s\n", format, kMEShaderDebugSeparator);
  } else {
    char buffer[1024];
    std::vsnprintf(buffer, sizeof buffer, format, args);
    std::fputs(buffer, f);
  }
  std::fclose(f);
}

void WritePlain(const std::string& text) {
  FILE* f = OpenLog(false);
  if (!f) return;
  std::fputs(text.c_str(), f);
  std::fclose(f);
}

bool DelegateWantsDebugging() {
  MEScene* scene = MEScene::CurrentScene();
  return scene && scene->fDelegate && scene->fDelegate->WantsShaderDebugging();
}

}  // namespace

void MEShaderDebugSetLogFile(const BPath& path) { LogPath() = path; }

BPath MEShaderDebugLogFile() { return LogPath(); }

void MEShaderDebug(const char* format, ...) {
  if (!DelegateWantsDebugging()) return;
  va_list args;
  va_start(args, format);
  WriteMessage(format, args);
  va_end(args);
}

void MEShaderFileDebug(const char* format, ...) {
  va_list args;
  va_start(args, format);
  WriteMessage(format, args);
  va_end(args);
}

BString MEShaderFileDebugTime() {
  const std::time_t now = std::time(nullptr);
  std::tm local;
  if (!localtime_r(&now, &local)) return BString();
  char buffer[64];
  // The asctime form, without asctime's shared buffer.
  std::strftime(buffer, sizeof buffer, "%a %b %e %H:%M:%S %Y\n", &local);
  return BString(buffer);
}

void MEShaderFileDebugReset() {
  FILE* f = OpenLog(true);
  if (!f) return;
  // The time string brings its own line feed, which puts the separator on a new line.
  std::fprintf(f, "shader preview log file of dravo session started at %s%s\n",
               MEShaderFileDebugTime().c_str(), kMEShaderDebugSeparator);
  std::fclose(f);
}

void MEShaderDebugLong(const char* text, int n) {
  if (n < 1 || !text) return;
  const size_t length = std::strlen(text);
  size_t at = 0;
  for (;;) {
    // Ten characters with n = 4 go out as 4, 4 and 2, and the short piece ends the loop. Eight go
    // as 4, 4 and an empty piece, which ends it unwritten.
    const size_t piece = length - at < static_cast<size_t>(n) ? length - at : static_cast<size_t>(n);
    const std::string part(text + at, piece);
    // As plain text: a "%" in the text is not a conversion.
    if (!part.empty() && DelegateWantsDebugging()) WritePlain(part);
    at += piece;
    if (piece < static_cast<size_t>(n)) break;
  }
}
