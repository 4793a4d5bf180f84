/*
 * Answers each clipboard request with false or null, whatever the arguments. Only the two delete
 * calls do work: TextDelete returns a block to PB_PtrFree and OffscreenDelete destroys the object,
 * so the pointer passed in is dead afterwards.
 */
#include "CPB_ClipboardIO.h"

#include "CPB_Offscreen.h"
#include "PB_Memory.h"

CPB_ClipboardIO::CPB_ClipboardIO(HostUIObject*) {}

CPB_ClipboardIO::~CPB_ClipboardIO() {}

bool CPB_ClipboardIO::TextSet(char*) { return false; }

char* CPB_ClipboardIO::TextLoad() { return nullptr; }

bool CPB_ClipboardIO::TextAvailable() { return false; }

bool CPB_ClipboardIO::TextDelete(char* text) {
  if (!text) return false;
  PB_PtrFree(text);
  return true;
}

bool CPB_ClipboardIO::OffscreenSet(CPB_Offscreen*) { return false; }

CPB_Offscreen* CPB_ClipboardIO::OffscreenLoad() { return nullptr; }

bool CPB_ClipboardIO::OffscreenAvailable() { return false; }

bool CPB_ClipboardIO::OffscreenDelete(CPB_Offscreen* offscreen) {
  if (!offscreen) return false;
  delete offscreen;
  return true;
}
