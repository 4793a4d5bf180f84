#pragma once

#include <cstddef>

class DvrAlertInternal;

// Kinds of an alert as the SDK hands them to its user.
enum DvrAlertType { kDvrAlertWarning = 0, kDvrAlertError = 1, kDvrAlertNote = 2 };

// The object an SDK user derives from to receive the system's alerts and
// questions. Installed with SetAlertObject, it must stay alive while it is
// installed. The defaults show nothing and answer 1 (yes / ok).
class DvrAlert {
 public:
  DvrAlert();
  virtual ~DvrAlert();
  DvrAlert(const DvrAlert&) = delete;
  DvrAlert& operator=(const DvrAlert&) = delete;

  virtual long Show(DvrAlertType type, long code, const char* text);
  virtual long Show(DvrAlertType type, long code, long major, long minor);
  virtual long SimpleYesNo(long major, long minor);
  virtual long SimpleOkCancel(long major, long minor);
  virtual void SimpleOk(long major, long minor);

  // Routes the base library's alerts to alert (which must not be null);
  // returns the alert object that was installed before.
  static void* SetAlertObject(DvrAlert* alert);
  // The localised text of a string resource copied into buffer (at most size
  // bytes, terminated only when shorter): false without string resources or
  // when the pair is unknown.
  static bool GetResourceString(long major, long minor, char* buffer, size_t size);

  DvrAlertInternal* Internal() const { return fInternal; }

 private:
  DvrAlertInternal* fInternal;
};
