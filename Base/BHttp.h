#pragma once

#include "BMap.h"
#include "BPath.h"
#include "BString.h"

// A small synchronous HTTP client. Each call blocks the calling thread until
// the transfer ends. It fetches a URL into a string or a file, sends form
// fields by GET, POST or DELETE, adds basic authentication when both user
// name and password are set, and percent-encodes and decodes URL text.
//
// The server's TLS certificate is always verified. One object serves one
// request at a time; separate objects may run on separate threads.
class BHttp {
 public:
  enum BHttpRequestType { kGet = 0, kPost = 1, kDelete = 2 };

  BHttp();
  virtual ~BHttp();
  BHttp(const BHttp&) = delete;
  BHttp& operator=(const BHttp&) = delete;

  // Performs one request; true on success. The fields join as key=value
  // pairs separated by "&" in the map's order, each key and value
  // percent-encoded when escapeFields is set; GET appends them to the URL
  // behind "?" (or "&" when the URL has a query already), POST and DELETE
  // send them as the body. Fails on an empty URL (setting fEmptyURL), on a
  // transfer error and on an HTTP status from 400 to 599; the response then
  // holds whatever body arrived. In download mode the body goes to the
  // download target instead (or to the response when the file cannot be
  // made). The two unnamed flags have no effect.
  bool Request(BHttpRequestType type, BString& url, BMapStringToString& fields, bool escapeFields, bool,
               bool, BString& response);
  // A GET without fields. The two flags have no effect.
  bool GetURL(BString& url, BString& response, bool, bool);
  // Switches the object to download mode for good (every later request
  // also writes its body to the file) and fetches the URL into target.
  bool DownloadFile(BString& url, BPath& target, bool, bool);

  // Percent-encodes every byte but A-Z, a-z, 0-9, "-", ".", "_" and "~";
  // empty when encoding fails.
  static BString URLEncode(BString text);
  // Decodes every %XX sequence ("+" stays "+"); empty when decoding fails.
  static BString URLUnencode(BString text);

  // Fetches the URL with a 60-second time-out. When the transfer completes,
  // the response becomes the body that arrived (whatever the HTTP status);
  // otherwise it is left unchanged, so callers tell success by a changed
  // response. No local cache is kept, so reloadIgnoringCache changes
  // nothing. Always returns true.
  bool GetURL_Cocoa(BString& url, BString& response, bool reloadIgnoringCache);

  // Fields in stored order.
  bool fEmptyURL;            // the last Request was refused for an empty URL
  BString fUserAgent;        // "BHttp (Tessadin)/1.0"; not sent
  bool fDownloadMode;        // set by DownloadFile, never cleared
  BPath fDownloadTarget;
  BString fUserName;         // basic authentication when both are set
  BString fPassword;
};
