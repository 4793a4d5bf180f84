/*
 * Forwards each message to the one installed alert object, or answers kNoResponse when there is
 * none. The free functions form a chain, from PutWarning through bWarning to berrorPutWarning,
 * which calls the object directly.
 */
#include "BError.h"

#include <cstring>

BAlert* BError::msAlert = nullptr;

BAlert* BError::SetAlertObject(BAlert* alert) {
  BAlert* previous = msAlert;
  if (alert) msAlert = alert;
  return previous;
}

BError::RESPONSE BError::Show(TYPE type, long id, const char* text) {
  return msAlert ? msAlert->Show(type, id, text) : kNoResponse;
}

BError::RESPONSE BError::Show(TYPE type, long a, long b, long c) {
  return msAlert ? msAlert->Show(type, a, b, c) : kNoResponse;
}

BError::RESPONSE BError::SimpleYesNo(long a, long b) { return msAlert ? msAlert->SimpleYesNo(a, b) : kNoResponse; }

BError::RESPONSE BError::SimpleOkCancel(long a, long b) {
  return msAlert ? msAlert->SimpleOkCancel(a, b) : kNoResponse;
}

BError::RESPONSE BError::SimpleOk(long a, long b) {
  if (msAlert) msAlert->SimpleOk(a, b);
  return kNoResponse;
}

BAlert::~BAlert() {}

// A host class that overrides only some methods inherits yes as the answer to the other questions.
BError::RESPONSE BAlert::Show(BError::TYPE, long, const char*) { return BError::kResponseYesOk; }

BError::RESPONSE BAlert::Show(BError::TYPE, long, long, long) { return BError::kResponseYesOk; }

BError::RESPONSE BAlert::SimpleYesNo(long, long) { return BError::kResponseYesOk; }

BError::RESPONSE BAlert::SimpleOkCancel(long, long) { return BError::kResponseYesOk; }

void BAlert::SimpleOk(long, long) {}

void berrorPutWarning(char* text) {
  if (BError::msAlert) BError::msAlert->Show(BError::kWarning, 0, text);
}

void bWarning(char const* text) {
  // The cast only fits the parameter type; the text travels on as const and is not written to.
  if (text) berrorPutWarning(const_cast<char*>(text));
}

void PutWarning(unsigned char const* text) {
  if (!text) return;
  // The length byte is at most 255, so text and terminator fit. The buffer ends with this call, so
  // an alert object has to copy text it wants to keep.
  char buffer[256];
  const size_t length = text[0];
  memcpy(buffer, text + 1, length);
  buffer[length] = '\0';
  bWarning(buffer);
}
