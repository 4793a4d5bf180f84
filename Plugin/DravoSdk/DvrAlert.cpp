/*
 * Connects the base library's alerts to an SDK user's DvrAlert. Each DvrAlert creates a
 * DvrAlertInternal that points back to it, and SetAlertObject installs that inner object in
 * BError. A call from the base library then reaches the inner object, which translates the alert
 * type, calls the owner's virtual method and turns the numeric answer into a BError response.
 */
#include "DvrAlert.h"

#include <cstring>

#include "BString.h"
#include "DvrAlertInternal.h"
#include "XMLStringRes.h"

namespace {

// Every type other than error and note is reported as a warning.
DvrAlertType ToDvrType(BError::TYPE type) {
  if (type == BError::kError) return kDvrAlertError;
  if (type == BError::kNote) return kDvrAlertNote;
  return kDvrAlertWarning;
}

// 1 means yes or ok and 2 means no or cancel; other answers, 0 included, become kNoResponse.
BError::RESPONSE ToResponse(long answer) {
  if (answer == 1) return BError::kResponseYesOk;
  if (answer == 2) return BError::kResponseNoCancel;
  return BError::kNoResponse;
}

}  // namespace

// The inner object only stores this pointer, so handing it over during construction calls no
// virtual method.
DvrAlert::DvrAlert() : fInternal(new DvrAlertInternal(this)) {}

DvrAlert::~DvrAlert() {
  // An alert must not be destroyed while installed; forget it rather than
  // leave the base library calling into freed memory.
  if (BError::msAlert == fInternal) BError::msAlert = nullptr;
  delete fInternal;
}

long DvrAlert::Show(DvrAlertType, long, const char*) { return 1; }

long DvrAlert::Show(DvrAlertType, long, long, long) { return 1; }

long DvrAlert::SimpleYesNo(long, long) { return 1; }

long DvrAlert::SimpleOkCancel(long, long) { return 1; }

void DvrAlert::SimpleOk(long, long) {}

void* DvrAlert::SetAlertObject(DvrAlert* alert) {
  // Null installs nothing and just reports the alert object now in place.
  if (!alert) return BError::msAlert;
  return BError::SetAlertObject(alert->fInternal);
}

bool DvrAlert::GetResourceString(long major, long minor, char* buffer, size_t size) {
  if (!gXMLStringRes || !buffer) return false;
  BString text;
  if (!gXMLStringRes->GetStringRes(static_cast<int>(major), static_cast<int>(minor), text, true, true)) return false;
  strncpy(buffer, text.c_str(), size);
  return true;
}

BError::RESPONSE DvrAlertInternal::Show(BError::TYPE type, long code, const char* text) {
  return ToResponse(fOwner->Show(ToDvrType(type), code, text));
}

BError::RESPONSE DvrAlertInternal::Show(BError::TYPE type, long code, long major, long minor) {
  return ToResponse(fOwner->Show(ToDvrType(type), code, major, minor));
}

BError::RESPONSE DvrAlertInternal::SimpleYesNo(long major, long minor) {
  return ToResponse(fOwner->SimpleYesNo(major, minor));
}

BError::RESPONSE DvrAlertInternal::SimpleOkCancel(long major, long minor) {
  return ToResponse(fOwner->SimpleOkCancel(major, minor));
}

void DvrAlertInternal::SimpleOk(long major, long minor) { fOwner->SimpleOk(major, minor); }
