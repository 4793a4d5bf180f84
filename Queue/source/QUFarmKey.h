#pragma once

// The farm key: a secret shared by the queues of one render farm. With a key,
// queues prove to each other that they belong to the farm: calls between
// queues carry a tag (time, nonce and an HMAC-SHA256 over the call and the
// queue it is made for), and file transfers answer a challenge and seal
// every file. An empty key turns all of
// this off, so a queue without one speaks the plain protocol.

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>

#include <XmlRpcValue.h>

// Bytes of a key, of an HMAC and of a transfer challenge.
constexpr size_t kQUFarmKeyBytes = 32;
constexpr size_t kQUHmacBytes = 32;
constexpr size_t kQUChallengeBytes = 16;
// How old a tagged call may be, in seconds, either way.
constexpr int64_t kQUTagMaxAgeSeconds = 120;

// A new random key as 64 lowercase hex digits; empty when the system has no
// randomness to give.
std::string QUMakeFarmKey();
// Reads a key as text: empty (no key) or exactly 64 hex digits, spaces round
// it ignored. False for anything else, raw untouched.
bool QUParseFarmKey(const std::string& text, std::string* raw);
// Random bytes from the system's generator; false when none were given.
bool QURandomBytes(void* out, size_t n);
std::string QUHexBytes(const std::string& raw);

// HMAC-SHA256 of data under key, fed in pieces.
class QUHmac {
 public:
  explicit QUHmac(const std::string& key);
  ~QUHmac();
  QUHmac(const QUHmac&) = delete;
  QUHmac& operator=(const QUHmac&) = delete;
  void Add(const void* data, size_t n);
  void AddU32(uint32_t value);  // big-endian
  void AddU64(uint64_t value);  // big-endian
  // The 32-byte result; the object is spent afterwards.
  std::string Final();

 private:
  struct Impl;
  Impl* fImpl;
};
std::string QUHmacOf(const std::string& key, const std::string& data);
// Compares two byte strings in time that does not depend on where they differ.
bool QUSameBytes(const std::string& a, const std::string& b);

// The text over which a call's tag is made: the method name and every
// parameter with its type, so no parameter can be changed or retyped.
std::string QUCallText(const std::string& method, XmlRpc::XmlRpcValue& params, int count);
// The queue a call is for, as both ends know it: the IPv4 address the caller
// connects to (dotted) and the port, "address:port". The caller knows whom it
// calls; the called queue learns the address its connection came in on.
std::string QUCallTarget(const std::string& address, int port);
// The tag that a caller appends to a call as a last string parameter:
// "time:nonce:hmac" (decimal seconds, 32 and 64 hex digits). The HMAC covers
// the call, the time, the nonce and the target (QUCallTarget), so a tag is
// good only at the queue it was made for.
std::string QUMakeCallTag(const std::string& key, const std::string& method, XmlRpc::XmlRpcValue& params,
                          int count, int64_t now, const std::string& target);

// Checks tags of incoming calls and remembers the nonces it saw for as long
// as a tag may live, so a replayed call is refused. With a store the nonces
// also outlive the program: each one taken is written there before the call
// counts, and a new checker reads those still alive.
class QUCallTagChecker {
 public:
  QUCallTagChecker() = default;
  ~QUCallTagChecker();
  QUCallTagChecker(const QUCallTagChecker&) = delete;
  QUCallTagChecker& operator=(const QUCallTagChecker&) = delete;

  // Keeps the nonces in the file at path (made when missing) and takes in
  // those it holds that are alive at now. False when the file cannot be
  // kept; the checker then refuses every tag made before now, which a
  // program that started again could have taken before.
  bool SetStore(const std::string& path, int64_t now);

  // True when tag is a right tag under key for the call's first count
  // parameters at target (QUCallTarget of the address the call came in on),
  // within the age limit of now and not seen before; otherwise false with
  // the reason in why.
  bool Check(const std::string& key, const std::string& method, XmlRpc::XmlRpcValue& params, int count,
             const std::string& tag, int64_t now, const std::string& target, std::string* why);

 private:
  // Writes the nonces alive at now anew into the store (under fMutex).
  void Rewrite(int64_t now);

  std::mutex fMutex;
  std::map<std::string, int64_t> fSeen;  // nonce -> time of its tag
  std::string fStore;                    // the store's path, "" none
  int fStoreFd = -1;                     // open for appending
  size_t fStoreLines = 0;                // lines in the store now
  int64_t fNotBefore = 0;                // tags older than this are refused
};
