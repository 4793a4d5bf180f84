#pragma once

// Keeps the screen saver off while it lives, where the host has one to
// keep off. This host offers the library no screen-saver service (it may
// run without any display), so the object does nothing.
class BDisableScreenSave {
 public:
  BDisableScreenSave();
  virtual ~BDisableScreenSave();
};
