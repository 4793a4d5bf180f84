#pragma once

#include "BString.h"

class BFile;

// A named selection of animation. The scene owns its sets; the entries and
// attributes join with the animation-set Part of the channel system.
class DEAnimSet {
 public:
  // Keeps at most 128 characters of the name; null gives an empty name.
  explicit DEAnimSet(const char* name);
  virtual ~DEAnimSet() {}
  const char* Name() const { return fName; }
  // Writes the "animSet" block; 0 on success.
  virtual int WriteAnimSet(BFile* file);

 private:
  char fName[129];
};
