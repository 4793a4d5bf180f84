#include "DvrPath.h"

#include <cstring>
#include <memory>
#include <vector>

#include "BPath.h"
#include "BString.h"
#include "CXML_Tree.h"

namespace {

char* CopyText(const char* text) {
  if (!text) return nullptr;
  const size_t n = strlen(text) + 1;
  char* copy = new char[n];
  memcpy(copy, text, n);
  return copy;
}

// The answer text of one query, kept until exit. The buffer stays in place
// while the answers fit, so an answer handed out earlier reads the latest
// answer of its query; a longer answer gets a larger buffer, whole (a path
// text may be longer than any the system opens). A buffer outgrown is kept
// too, so that a pointer to it never dangles.
struct AnswerText {
  std::unique_ptr<char[]> text{new char[4096]()};
  size_t size = 4096;
  std::vector<std::unique_ptr<char[]>> outgrown;
};

const char* Answer(int which, const char* text) {
  // Made on first use: a query from another file's start-up code finds it.
  static AnswerText answers[5];
  AnswerText& answer = answers[which];
  const size_t n = strlen(text ? text : "") + 1;
  if (n > answer.size) {
    size_t size = answer.size;
    while (size < n) size *= 2;
    answer.outgrown.push_back(std::move(answer.text));
    answer.text.reset(new char[size]);
    answer.size = size;
  }
  memcpy(answer.text.get(), text ? text : "", n);
  return answer.text.get();
}

const char* Answer(int which, const BString& text) { return Answer(which, text.c_str()); }

enum { kRootQuery, kFolderQuery, kFolderFullQuery, kNameQuery, kExtensionQuery };

BPath PosixPath(const char* text) { return BPath(text, BPath::kPosixPath, nullptr); }

}  // namespace

DvrPath::DvrPath(const char* text) : fText(CopyText(text)) {}

DvrPath::DvrPath(const DvrPath& other) : fText(CopyText(other.fText)) {}

DvrPath::~DvrPath() { FreePath(); }

void DvrPath::SetPath(const char* text) {
  // The text may be this path's own: copy before freeing.
  char* copy = CopyText(text);
  FreePath();
  fText = copy;
}

void DvrPath::FreePath() {
  delete[] fText;
  fText = nullptr;
}

const char* DvrPath::GetRootPath() const {
  BPath path = PosixPath(c_str());
  return Answer(kRootQuery, path.GetRootPath());
}

const char* DvrPath::GetFullPath() const { return c_str(); }

const char* DvrPath::GetFolderFullPath() const {
  BString text;
  PosixPath(c_str()).GetFolderFullPath(&text);
  return Answer(kFolderFullQuery, text);
}

const char* DvrPath::GetFileName(bool withExtension) const {
  BString text;
  PosixPath(c_str()).GetFileName(&text, withExtension);
  return Answer(kNameQuery, text);
}

const char* DvrPath::GetExtension() const {
  BString text;
  PosixPath(c_str()).GetExtension(&text);
  return Answer(kExtensionQuery, text);
}

const char* DvrPath::GetFolder() const {
  BString text;
  PosixPath(c_str()).GetFolder(&text);
  return Answer(kFolderQuery, text);
}

bool DvrPath::CreateDir() {
  if (IsEmpty()) return false;
  BPath path = PosixPath(c_str());
  return path.CreateDir(0777);
}

void DvrPath::DeleteThisFile() {
  if (IsEmpty()) return;
  BPath path = PosixPath(c_str());
  path.DeleteThisFile(true);
}

void DvrPath::MoveUpOneFolder() {
  BPath path = PosixPath(c_str());
  path.MoveUpOneFolder(nullptr);
  SetPath(path.GetFullPath());
}

void DvrPath::AppendPath(const char* text) {
  BPath path = PosixPath(c_str());
  path.AppendPath(text ? text : "", BPath::kPosixPath, true);
  SetPath(path.GetFullPath());
}

void DvrPath::ForceExtension(const char* extension) {
  BPath path = PosixPath(c_str());
  path.ForceExtension(BString(extension ? extension : ""), true);
  SetPath(path.GetFullPath());
}

bool DvrPath::IsEmpty() const { return !fText || !*fText; }

bool DvrPath::IsRelative() const { return PosixPath(c_str()).IsRelative(); }

bool DvrPath::DirExists() const { return PosixPath(c_str()).DirExists(); }

bool DvrPath::FileExists() const { return PosixPath(c_str()).FileExists(); }

const char* DvrPath::c_str() const { return fText ? fText : ""; }

DvrPath::operator const char*() const { return c_str(); }

DvrPath& DvrPath::operator=(const char* text) {
  SetPath(text);
  return *this;
}

DvrPath& DvrPath::operator=(const DvrPath& other) {
  if (this != &other) SetPath(other.GetFullPath());
  return *this;
}

const char* UTF8ToSystemString(const char* text) { return text; }

const char* SystemToUTF8String(const char* text) { return text; }

CXML_Tree* force_export() { return new CXML_Tree(); }
