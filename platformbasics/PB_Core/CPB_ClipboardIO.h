#pragma once

#include "CPB_BaseObject.h"

class CPB_Offscreen;
struct HostUIObject;

// Text and images exchanged with the system clipboard. This platform offers
// no clipboard (the library runs without a window system), so putting
// anything there fails, nothing is ever available and loads answer null.
// The delete operations still release what the caller hands them.
class CPB_ClipboardIO : public CPB_BaseObject {
 public:
  explicit CPB_ClipboardIO(HostUIObject* owner);
  ~CPB_ClipboardIO() override;

  // False: no clipboard.
  bool TextSet(char* text);
  // Null: no clipboard. A text block would hold the UTF-8 bytes without a
  // terminating zero, sized by PB_PtrGetSize.
  char* TextLoad();
  bool TextAvailable();
  // Frees a block from TextLoad; false for null.
  bool TextDelete(char* text);

  // False: no clipboard; the offscreen is left as it was.
  bool OffscreenSet(CPB_Offscreen* offscreen);
  // Always null.
  CPB_Offscreen* OffscreenLoad();
  bool OffscreenAvailable();
  // Destroys the offscreen; false for null.
  bool OffscreenDelete(CPB_Offscreen* offscreen);
};
