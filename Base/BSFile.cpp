/*
 * Serves the file interface from a growing text. printf appends at the end while getc reads
 * through its own index, so writing does not move the reader. Both work only while the open flag
 * is set, but a pushed-back byte is handed out before that flag is looked at.
 */
#include "BSFile.h"

#include <cstdarg>

#include "CXPString.h"

BSFile::BSFile() : BFile(), fReadPos(-1) {}

BSFile::BSFile(const char* mode, unsigned long size) : BSFile() { Open(mode, size); }

BSFile::~BSFile() { BSFile::Close(); }

bool BSFile::Open(const char* mode, unsigned long size) {
  SetMode(mode);
  fReadPos = -1;
  // With size 0 the earlier text is left alone, and printf goes on after it.
  if (size != 0) fText.Alloc(size);
  fOpen = true;
  return true;
}

bool BSFile::Close() {
  fCRFlag = false;
  fPushedBack = -1;
  fOpen = false;
  fText.Shrink();
  return true;
}

void BSFile::Init() {
  fText.clear();
  fReadPos = -1;
}

void BSFile::ShrinkMemory() { fText.Shrink(); }

int BSFile::getc() {
  if (fPushedBack >= 0) return TakePushedBack();
  if (!fOpen) return -1;
  size_t pos = fReadPos < 0 ? 0 : static_cast<size_t>(fReadPos);
  if (pos >= fText.length()) return -1;
  fReadPos = static_cast<int>(pos + 1);
  return static_cast<unsigned char>(fText.c_str()[pos]);
}

bool BSFile::printf(const char* format, ...) {
  if (!fOpen || format == nullptr) return false;
  BString piece;
  va_list args;
  va_start(args, format);
  int n;
  {
    CXPCLocaleScope cLocale;
    n = piece.PrintfV(format, args);
  }
  va_end(args);
  if (n < 0) return false;
  size_t before = fText.length();
  fText += piece;
  // The append counts as done only when the text grew by the whole piece.
  return fText.length() == before + piece.length();
}

long BSFile::tell() {
  if (!fOpen) return 0;
  return fReadPos < 0 ? 0 : static_cast<long>(fReadPos);
}

long BSFile::size() { return static_cast<long>(fText.length()); }

bool BSFile::rewind() {
  if (!fOpen) return false;
  fReadPos = -1;
  fCRFlag = false;
  fPushedBack = -1;  // a byte pushed back before the move is stale after it
  return true;
}
