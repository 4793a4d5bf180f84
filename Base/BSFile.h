#pragma once

#include "BFile.h"

// A file kept in memory: printf appends to the text, the readers read it
// from the start (or from where rewind put them). The text survives Close.
class BSFile : public BFile {
 public:
  // A closed memory file.
  BSFile();
  BSFile(const char* mode, unsigned long size);
  ~BSFile() override;

  // Clears the open flag and trims the text's storage; the text stays.
  bool Close() override;
  // The next byte of the text, -1 when all have been read (until rewind).
  int getc() override;
  bool printf(const char* format, ...) override __attribute__((format(printf, 2, 3)));
  long tell() override;
  long size() override;
  bool rewind() override;

  // Takes the mode, moves to the start and reserves room for size bytes of
  // text when size is not 0.
  virtual bool Open(const char* mode, unsigned long size);

  // Empties the text and moves to the start.
  void Init();
  // Trims the text's storage to its length.
  void ShrinkMemory();

 protected:
  BString fText;
  int fReadPos;  // index of the next byte to read; -1 at the start
};
