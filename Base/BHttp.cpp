#include "BHttp.h"

#include <curl/curl.h>
#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace {

constexpr long kTimeoutSeconds = 60;
// A chain of redirections longer than this is taken for a loop and fails
// the transfer instead of running forever.
constexpr long kMaxRedirections = 30;

// libcurl is loaded the first time a transfer needs it: it and the two dozen
// libraries it links (TLS, Kerberos, LDAP, ...) would otherwise be mapped at
// the start of every program of the base library, most of which never make
// a request. Without it every transfer fails as if unreachable.
struct CurlLibrary {
  CURLcode (*global_init)(long) = nullptr;
  CURL* (*easy_init)() = nullptr;
  void (*easy_cleanup)(CURL*) = nullptr;
  CURLcode (*easy_setopt)(CURL*, CURLoption, ...) = nullptr;
  CURLcode (*easy_perform)(CURL*) = nullptr;
  CURLcode (*easy_getinfo)(CURL*, CURLINFO, ...) = nullptr;
  char* (*easy_escape)(CURL*, const char*, int) = nullptr;
  char* (*easy_unescape)(CURL*, const char*, int, int*) = nullptr;
  void (*free)(void*) = nullptr;
  bool loaded = false;
};

template <class F>
bool Bind(void* library, const char* name, F& to) {
  to = reinterpret_cast<F>(dlsym(library, name));
  return to != nullptr;
}

// libcurl's process-wide set-up is not safe to race with the first handle
// made on another thread, so it runs once before any handle.
const CurlLibrary& Curl() {
  static CurlLibrary lib;
  static std::once_flag once;
  std::call_once(once, [] {
    void* library = dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
    if (!library) library = dlopen("libcurl.so", RTLD_NOW | RTLD_LOCAL);
    if (!library) {
      fprintf(stderr, "BHttp: libcurl cannot be loaded: %s\n", dlerror());
      return;
    }
    CurlLibrary l;
    if (!Bind(library, "curl_global_init", l.global_init) || !Bind(library, "curl_easy_init", l.easy_init) ||
        !Bind(library, "curl_easy_cleanup", l.easy_cleanup) || !Bind(library, "curl_easy_setopt", l.easy_setopt) ||
        !Bind(library, "curl_easy_perform", l.easy_perform) || !Bind(library, "curl_easy_getinfo", l.easy_getinfo) ||
        !Bind(library, "curl_easy_escape", l.easy_escape) ||
        !Bind(library, "curl_easy_unescape", l.easy_unescape) || !Bind(library, "curl_free", l.free)) {
      fprintf(stderr, "BHttp: the loaded libcurl lacks a function it needs\n");
      return;
    }
    // The library stays loaded for the life of the process.
    l.loaded = l.global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    lib = l;
  });
  return lib;
}

// An easy handle released at the end of its scope; null when libcurl is
// missing.
class EasyHandle {
 public:
  EasyHandle() : fHandle(Curl().loaded ? Curl().easy_init() : nullptr) {}
  ~EasyHandle() {
    if (fHandle) Curl().easy_cleanup(fHandle);
  }
  EasyHandle(const EasyHandle&) = delete;
  EasyHandle& operator=(const EasyHandle&) = delete;
  CURL* get() const { return fHandle; }

 private:
  CURL* fHandle;
};

// Appends the chunk to the response string. Reporting fewer bytes than
// given (when the string could not grow) makes libcurl end the transfer
// with an error rather than hand back a truncated body as a success.
size_t AppendToString(char* data, size_t size, size_t count, void* user) {
  BString* out = static_cast<BString*>(user);
  const size_t n = size * count;
  if (n == 0) return 0;
  const size_t before = out->length();
  out->ConcatSelf(n, data);
  return out->length() == before + n ? n : 0;
}

size_t WriteToFile(char* data, size_t size, size_t count, void* user) {
  return fwrite(data, 1, size * count, static_cast<FILE*>(user));
}

// The options every transfer shares.
void SetCommonOptions(CURL* h, const char* url) {
  Curl().easy_setopt(h, CURLOPT_URL, url);
  Curl().easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  Curl().easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  Curl().easy_setopt(h, CURLOPT_MAXREDIRS, kMaxRedirections);
  Curl().easy_setopt(h, CURLOPT_CONNECTTIMEOUT, kTimeoutSeconds);
  // A server that takes the request and then sends nothing would otherwise
  // hold the caller for ever: a transfer that stalls for the time-out ends
  // as failed. A slow but moving transfer is never cut off.
  Curl().easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
  Curl().easy_setopt(h, CURLOPT_LOW_SPEED_TIME, kTimeoutSeconds);
}

}  // namespace

BHttp::BHttp() : fEmptyURL(false), fUserAgent("BHttp (Tessadin)/1.0"), fDownloadMode(false) {}

BHttp::~BHttp() {}

bool BHttp::Request(BHttpRequestType type, BString& url, BMapStringToString& fields, bool escapeFields, bool,
                    bool, BString& response) {
  response.Empty();
  fEmptyURL = false;
  if (url.IsEmpty()) {
    fEmptyURL = true;
    return false;
  }

  BString body;
  POSITION pos = fields.GetStartPosition();
  while (pos) {
    BString key, value;
    fields.GetNextAssoc(pos, key, value);
    if (!body.IsEmpty()) body += '&';
    if (escapeFields) {
      body += URLEncode(key);
      body += '=';
      body += URLEncode(value);
    } else {
      body += key;
      body += '=';
      body += value;
    }
  }

  EasyHandle handle;
  CURL* h = handle.get();
  if (!h) return false;

  FILE* file = fDownloadMode ? fopen(fDownloadTarget.GetFullPath(), "wb") : nullptr;

  BString target(url);
  if (type == kGet && !body.IsEmpty()) {
    target += strchr(target.c_str(), '?') ? '&' : '?';
    target += body;
  }

  SetCommonOptions(h, target.c_str());
  if (file) {
    Curl().easy_setopt(h, CURLOPT_WRITEFUNCTION, WriteToFile);
    Curl().easy_setopt(h, CURLOPT_WRITEDATA, file);
  } else {
    Curl().easy_setopt(h, CURLOPT_WRITEFUNCTION, AppendToString);
    Curl().easy_setopt(h, CURLOPT_WRITEDATA, &response);
  }
  BString credentials;
  if (!fUserName.IsEmpty() && !fPassword.IsEmpty()) {
    credentials = BString::Format("%s:%s", fUserName.c_str(), fPassword.c_str());
    Curl().easy_setopt(h, CURLOPT_HTTPAUTH, CURLAUTH_BASIC);
    Curl().easy_setopt(h, CURLOPT_USERPWD, credentials.c_str());
  }
  if (type == kPost || type == kDelete) {
    if (type == kPost)
      Curl().easy_setopt(h, CURLOPT_POST, 1L);
    else
      Curl().easy_setopt(h, CURLOPT_CUSTOMREQUEST, "DELETE");
    Curl().easy_setopt(h, CURLOPT_POSTFIELDS, body.c_str());
    Curl().easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.length()));
  }

  bool ok = Curl().easy_perform(h) == CURLE_OK;
  if (ok) {
    long status = 0;
    Curl().easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    if (status >= 400 && status <= 599) ok = false;
  }
  // A body that could not be written out completely is no success either.
  if (file && fclose(file) != 0) ok = false;
  return ok;
}

bool BHttp::GetURL(BString& url, BString& response, bool, bool) {
  BMapStringToString none;
  return Request(kGet, url, none, false, false, false, response);
}

bool BHttp::DownloadFile(BString& url, BPath& target, bool, bool) {
  fDownloadMode = true;
  fDownloadTarget = target;
  BString scratch;
  const bool ok = GetURL(url, scratch, false, false);
  // A body that arrived in the scratch response could not go to the target
  // file: the caller asked for a file and has none, so that is no success.
  // An empty body leaves the scratch response empty either way; then only a
  // target that exists and can be written shows that the file was opened.
  return ok && scratch.IsEmpty() && access(fDownloadTarget.GetFullPath(), W_OK) == 0;
}

BString BHttp::URLEncode(BString text) {
  BString result;
  if (text.IsEmpty() || text.length() > static_cast<size_t>(INT_MAX)) return result;
  EasyHandle handle;
  if (!handle.get()) return result;
  char* encoded = Curl().easy_escape(handle.get(), text.c_str(), static_cast<int>(text.length()));
  if (encoded) {
    result = encoded;
    Curl().free(encoded);
  }
  return result;
}

BString BHttp::URLUnencode(BString text) {
  BString result;
  if (text.IsEmpty() || text.length() > static_cast<size_t>(INT_MAX)) return result;
  EasyHandle handle;
  if (!handle.get()) return result;
  int length = 0;
  char* decoded = Curl().easy_unescape(handle.get(), text.c_str(), static_cast<int>(text.length()), &length);
  if (decoded) {
    result = BString(decoded, decoded + length);
    Curl().free(decoded);
  }
  return result;
}

bool BHttp::GetURL_Cocoa(BString& url, BString& response, bool /*reloadIgnoringCache*/) {
  if (url.IsEmpty()) return true;
  EasyHandle handle;
  CURL* h = handle.get();
  if (!h) return true;
  BString data;
  SetCommonOptions(h, url.c_str());
  Curl().easy_setopt(h, CURLOPT_WRITEFUNCTION, AppendToString);
  Curl().easy_setopt(h, CURLOPT_WRITEDATA, &data);
  if (Curl().easy_perform(h) == CURLE_OK) response = data;
  return true;
}
