#pragma once

class BAlert;

// The routing point for messages and questions to the user. Library and
// scene code call it; the host program installs one alert object that
// decides how to show them. Without an installed object every call answers
// 0 and shows nothing. The object is installed once at start-up, before
// other threads report messages; the calls take no lock and run the alert
// object on the calling thread.
class BError {
 public:
  // The kind of a message. BError passes it through unchanged.
  enum TYPE { kWarning = 0, kError = 1, kNote = 2 };
  // An answer. 0 also stands for "nobody answered".
  enum RESPONSE { kNoResponse = 0, kResponseYesOk = 1, kResponseNoCancel = 2 };

  // Installs alert unless it is null (a null argument keeps the current
  // object); returns the object installed before. The object is not owned.
  static BAlert* SetAlertObject(BAlert* alert);

  // The numbers identify the message for the alert object; they and the
  // text pass through unchanged.
  static RESPONSE Show(TYPE type, long id, const char* text);
  static RESPONSE Show(TYPE type, long a, long b, long c);
  static RESPONSE SimpleYesNo(long a, long b);
  static RESPONSE SimpleOkCancel(long a, long b);
  // Shows the message; the answer carries no information (always 0).
  static RESPONSE SimpleOk(long a, long b);

  static BAlert* msAlert;  // the installed object; null at start
};

// The base of the host program's alert object. The defaults show nothing;
// the questions and Show answer 1.
class BAlert {
 public:
  virtual ~BAlert();
  virtual BError::RESPONSE Show(BError::TYPE type, long id, const char* text);
  virtual BError::RESPONSE Show(BError::TYPE type, long a, long b, long c);
  virtual BError::RESPONSE SimpleYesNo(long a, long b);
  virtual BError::RESPONSE SimpleOkCancel(long a, long b);
  virtual void SimpleOk(long a, long b);
};

// Shows text as a warning (Show with type 0 and id 0) when an alert object
// is installed; otherwise nothing happens.
void berrorPutWarning(char* text);
// Hands a non-null text to berrorPutWarning; a null text does nothing.
void bWarning(char const* text);
// The same for a length-prefixed text (first byte the length).
void PutWarning(unsigned char const* text);
