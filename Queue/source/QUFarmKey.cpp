/*
 * Signs calls between queues with a shared key and checks them on arrival, using OpenSSL's HMAC
 * with SHA-256. QUMakeCallTag turns the call into a fixed text, adds time, nonce and target, and
 * returns time:nonce:mac; QUCallTagChecker::Check rebuilds the same text from what arrived and
 * compares. Both go through QUCallText and TagHmac, so a change to either makes queues with
 * different builds refuse each other. The checker remembers accepted nonces in memory and, once
 * SetStore has succeeded, in a file that outlasts a restart. One mutex guards the nonce table and
 * the store, and the caller supplies the current time.
 */
#include "QUFarmKey.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/params.h>
#include <openssl/rand.h>

#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <vector>

// A null ctx is the one sign of failed set-up: Add then does nothing and Final returns random
// bytes.
struct QUHmac::Impl {
  EVP_MAC* mac = nullptr;
  EVP_MAC_CTX* ctx = nullptr;
};

QUHmac::QUHmac(const std::string& key) : fImpl(new Impl) {
  fImpl->mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
  if (fImpl->mac != nullptr) fImpl->ctx = EVP_MAC_CTX_new(fImpl->mac);
  if (fImpl->ctx != nullptr) {
    char digest[] = "SHA256";
    // The length 0 tells OpenSSL to measure the string itself. The digest name is a local array
    // because the call takes a pointer to non-const characters.
    OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
                           OSSL_PARAM_construct_end()};
    // An empty key is still a key to HMAC; a null pointer is not.
    static const unsigned char kNone = 0;
    // The size passed along stays 0, so the byte of kNone never becomes part of the key.
    const unsigned char* bytes = key.empty() ? &kNone : reinterpret_cast<const unsigned char*>(key.data());
    if (EVP_MAC_init(fImpl->ctx, bytes, key.size(), params) != 1) {
      EVP_MAC_CTX_free(fImpl->ctx);
      fImpl->ctx = nullptr;
    }
  }
}

QUHmac::~QUHmac() {
  // OpenSSL's free functions accept null, so an object whose set-up stopped halfway needs no tests
  // here.
  EVP_MAC_CTX_free(fImpl->ctx);
  EVP_MAC_free(fImpl->mac);
  delete fImpl;
}

void QUHmac::Add(const void* data, size_t n) {
  if (fImpl->ctx != nullptr && n > 0) EVP_MAC_update(fImpl->ctx, static_cast<const unsigned char*>(data), n);
}

// Highest byte first whatever the machine's own order, so that both ends hash the same bytes: 258
// goes in as 0, 0, 1, 2.
void QUHmac::AddU32(uint32_t value) {
  const unsigned char b[4] = {static_cast<unsigned char>(value >> 24), static_cast<unsigned char>(value >> 16),
                              static_cast<unsigned char>(value >> 8), static_cast<unsigned char>(value)};
  Add(b, 4);
}

void QUHmac::AddU64(uint64_t value) {
  // High half first, which makes the eight bytes one big-endian number.
  AddU32(static_cast<uint32_t>(value >> 32));
  AddU32(static_cast<uint32_t>(value));
}

std::string QUHmac::Final() {
  unsigned char out[EVP_MAX_MD_SIZE];
  size_t length = 0;
  // Without a working HMAC no tag can ever match: a random result.
  if (fImpl->ctx == nullptr || EVP_MAC_final(fImpl->ctx, out, &length, sizeof out) != 1 || length != kQUHmacBytes) {
    std::string junk(kQUHmacBytes, '\0');
    QURandomBytes(&junk[0], junk.size());
    return junk;
  }
  return std::string(reinterpret_cast<char*>(out), length);
}

std::string QUHmacOf(const std::string& key, const std::string& data) {
  QUHmac mac(key);
  mac.Add(data.data(), data.size());
  return mac.Final();
}

// CRYPTO_memcmp takes the same time wherever the bytes differ, so the delay does not tell how much
// of a tag was right. The sizes must match first, as it reads a.size() bytes from both.
bool QUSameBytes(const std::string& a, const std::string& b) {
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

bool QURandomBytes(void* out, size_t n) {
  // RAND_bytes takes its count as an int, so n has to fit in one.
  return RAND_bytes(static_cast<unsigned char*>(out), static_cast<int>(n)) == 1;
}

std::string QUHexBytes(const std::string& raw) {
  static const char kDigits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(raw.size() * 2);
  // The bytes must be unsigned: a negative char would shift to a negative index into kDigits. The
  // byte 167 gives 10 and 7, written "a7".
  for (unsigned char c : raw) {
    hex += kDigits[c >> 4];
    hex += kDigits[c & 15];
  }
  return hex;
}

namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool ParseHex(const std::string& hex, std::string* raw) {
  // An even length guarantees that hex[i + 1] exists for each pair; the result goes to raw only
  // once all pairs are valid.
  if (hex.size() % 2 != 0) return false;
  std::string bytes;
  for (size_t i = 0; i < hex.size(); i += 2) {
    const int hi = HexValue(hex[i]);
    const int lo = HexValue(hex[i + 1]);
    if (hi < 0 || lo < 0) return false;
    bytes += static_cast<char>(hi * 16 + lo);
  }
  *raw = bytes;
  return true;
}

}  // namespace

std::string QUMakeFarmKey() {
  std::string raw(kQUFarmKeyBytes, '\0');
  // An empty result reports failure; a made key is never empty.
  if (!QURandomBytes(&raw[0], raw.size())) return std::string();
  return QUHexBytes(raw);
}

bool QUParseFarmKey(const std::string& text, std::string* raw) {
  size_t b = 0;
  size_t e = text.size();
  while (b < e && isspace(static_cast<unsigned char>(text[b]))) ++b;
  while (e > b && isspace(static_cast<unsigned char>(text[e - 1]))) --e;
  const std::string hex = text.substr(b, e - b);
  // Blank text counts as valid and means no key, so a caller has to look at raw as well as at the
  // result.
  if (hex.empty()) {
    raw->clear();
    return true;
  }
  if (hex.size() != kQUFarmKeyBytes * 2) return false;
  return ParseHex(hex, raw);
}

// Each value carries a type letter and each string its length, so different calls do not run
// together into one text: "ab", "c" gives s2:ab and s1:c, while "a", "bc" gives s1:a and s2:bc.
std::string QUCallText(const std::string& method, XmlRpc::XmlRpcValue& params, int count) {
  std::string text = method;
  text += '\n';
  char number[64];
  for (int i = 0; i < count; ++i) {
    XmlRpc::XmlRpcValue& p = params[i];
    switch (p.getType()) {
      case XmlRpc::XmlRpcValue::TypeInt:
        snprintf(number, sizeof number, "i%d\n", static_cast<int>(p));
        text += number;
        break;
      case XmlRpc::XmlRpcValue::TypeDouble:
        // Seventeen significant digits tell any two doubles apart, so a value that arrives
        // unchanged prints the same on both sides.
        snprintf(number, sizeof number, "d%.17g\n", static_cast<double>(p));
        text += number;
        break;
      case XmlRpc::XmlRpcValue::TypeString: {
        const std::string& s = p;
        snprintf(number, sizeof number, "s%zu:", s.size());
        text += number;
        text += s;
        text += '\n';
        break;
      }
      case XmlRpc::XmlRpcValue::TypeBoolean:
        text += static_cast<bool>(p) ? "b1\n" : "b0\n";
        break;
      default:
        // Other types are never sent between queues; they cannot be tagged.
        text += "?\n";
        break;
    }
  }
  return text;
}

std::string QUCallTarget(const std::string& address, int port) { return address + ":" + std::to_string(port); }

namespace {

// Time, nonce and target are covered by the MAC along with the call, so none can be altered
// afterwards and a tag made for one target fails at another. The order and the line breaks are
// part of the format.
std::string TagHmac(const std::string& key, const std::string& method, XmlRpc::XmlRpcValue& params, int count,
                    const std::string& time, const std::string& nonce, const std::string& target) {
  std::string data = QUCallText(method, params, count);
  data += time;
  data += '\n';
  data += nonce;
  data += '\n';
  data += target;
  return QUHmacOf(key, data);
}

// A store line: the tag's time, a blank and the nonce (32 hex digits).
bool ParseStoreLine(const std::string& line, int64_t* stamp, std::string* nonce) {
  const size_t blank = line.find(' ');
  // At most 18 digits are allowed for the time, because every such number fits in an int64_t and
  // strtoll cannot overflow.
  if (blank == std::string::npos || blank == 0 || blank > 18 || line.size() - blank - 1 != 32) return false;
  const std::string time = line.substr(0, blank);
  if (time.find_first_not_of("0123456789") != std::string::npos) return false;
  *nonce = line.substr(blank + 1);
  if (nonce->find_first_not_of("0123456789abcdef") != std::string::npos) return false;
  *stamp = strtoll(time.c_str(), nullptr, 10);
  return true;
}

bool WriteWhole(int fd, const std::string& text) {
  size_t done = 0;
  // write may take only part of the text, so it goes on from where it stopped; a signal before any
  // byte was written just repeats the call.
  while (done < text.size()) {
    const ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// The nonces a checker keeps: those whose tag may still be shown.
bool Alive(int64_t stamp, int64_t now) { return stamp >= now - 2 * kQUTagMaxAgeSeconds; }

}  // namespace

std::string QUMakeCallTag(const std::string& key, const std::string& method, XmlRpc::XmlRpcValue& params,
                          int count, int64_t now, const std::string& target) {
  std::string nonce(16, '\0');
  QURandomBytes(&nonce[0], nonce.size());
  const std::string nonceHex = QUHexBytes(nonce);
  const std::string time = std::to_string(static_cast<long long>(now));
  // The nonce enters the MAC as hex text, not raw bytes, since that is the form the checker reads
  // from the tag.
  return time + ":" + nonceHex + ":" + QUHexBytes(TagHmac(key, method, params, count, time, nonceHex, target));
}

QUCallTagChecker::~QUCallTagChecker() {
  if (fStoreFd >= 0) close(fStoreFd);
}

bool QUCallTagChecker::SetStore(const std::string& path, int64_t now) {
  std::lock_guard<std::mutex> lock(fMutex);
  if (fStoreFd >= 0) close(fStoreFd);
  fStoreFd = -1;
  fStore = path;
  // The store is this program's own file, but it is read as if it were not:
  // only whole lines of the right form count, and no more than a store
  // rewritten at its limit can hold.
  const int in = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  // A store that cannot be opened is not an error yet: on a first start there is none, and Rewrite
  // creates it.
  if (in >= 0) {
    std::string text;
    char buffer[65536];
    for (;;) {
      const ssize_t n = read(in, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      text.append(buffer, static_cast<size_t>(n));
      if (text.size() > (64u << 20)) break;
    }
    close(in);
    for (size_t at = 0; at < text.size();) {
      const size_t end = text.find('\n', at);
      if (end == std::string::npos) break;  // a line cut short by a crash
      int64_t stamp = 0;
      std::string nonce;
      if (ParseStoreLine(text.substr(at, end - at), &stamp, &nonce) && Alive(stamp, now)) fSeen[nonce] = stamp;
      at = end + 1;
    }
  }
  // Drops expired and malformed lines and opens the store for appending. Rewrite returns nothing,
  // so fStoreFd tells whether it worked.
  Rewrite(now);
  if (fStoreFd < 0) {
    // Nothing can be remembered across a restart: what came before now may
    // have been taken by the program before this one.
    fStore.clear();
    // Check refuses any stamp below this, and with fStore empty it goes on with nonces held in
    // memory only.
    fNotBefore = now;
    return false;
  }
  return true;
}

// The caller must hold fMutex. The live nonces go to a second file that is then renamed over the
// store, so a crash leaves either the old store or the new one, not a half-written mix.
void QUCallTagChecker::Rewrite(int64_t now) {
  if (fStore.empty()) return;
  std::string text;
  for (auto it = fSeen.begin(); it != fSeen.end();) {
    if (!Alive(it->second, now)) {
      it = fSeen.erase(it);
      continue;
    }
    text += std::to_string(static_cast<long long>(it->second)) + " " + it->first + "\n";
    ++it;
  }
  const std::string temporary = fStore + ".new";
  // A file left behind by an interrupted rewrite would make the O_EXCL open below fail.
  unlink(temporary.c_str());
  const int out = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  // The data is forced to disk before the rename, so the store's name does not come to stand for
  // contents not yet written.
  bool ok = out >= 0 && WriteWhole(out, text) && fsync(out) == 0;
  if (out >= 0 && close(out) != 0) ok = false;
  ok = ok && rename(temporary.c_str(), fStore.c_str()) == 0;
  if (!ok) unlink(temporary.c_str());
  // The old descriptor still points to the replaced file, where appended lines would be lost. If
  // the rewrite failed it becomes -1, and Check refuses calls while a store is set.
  if (fStoreFd >= 0) close(fStoreFd);
  fStoreFd = ok ? open(fStore.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC | O_NOFOLLOW) : -1;
  fStoreLines = fSeen.size();
}

bool QUCallTagChecker::Check(const std::string& key, const std::string& method, XmlRpc::XmlRpcValue& params,
                             int count, const std::string& tag, int64_t now, const std::string& target,
                             std::string* why) {
  const size_t first = tag.find(':');
  const size_t second = first == std::string::npos ? first : tag.find(':', first + 1);
  if (second == std::string::npos) {
    *why = "no farm key tag";
    return false;
  }
  const std::string time = tag.substr(0, first);
  const std::string nonce = tag.substr(first + 1, second - first - 1);
  std::string mac;
  if (time.empty() || time.size() > 18 || time.find_first_not_of("0123456789") != std::string::npos ||
      nonce.size() != 32 || nonce.find_first_not_of("0123456789abcdef") != std::string::npos ||
      !ParseHex(tag.substr(second + 1), &mac) || mac.size() != kQUHmacBytes) {
    *why = "malformed farm key tag";
    return false;
  }
  // Verified before the nonce table is touched, so only a sender with the key can make the table
  // or the store grow.
  if (!QUSameBytes(mac, TagHmac(key, method, params, count, time, nonce, target))) {
    *why = "wrong farm key tag";
    return false;
  }
  const int64_t stamp = strtoll(time.c_str(), nullptr, 10);
  // The allowance runs both ways because the sender's clock may be ahead of this one as well as
  // behind.
  if (stamp < now - kQUTagMaxAgeSeconds || stamp > now + kQUTagMaxAgeSeconds) {
    *why = "stale farm key tag";
    return false;
  }
  // Taken only now, so parsing and hashing of several calls can run side by side; from here the
  // lookup and the recording of the nonce must be one step, or two copies of a tag could both
  // pass.
  std::lock_guard<std::mutex> lock(fMutex);
  if (stamp < fNotBefore) {
    *why = "farm key tag made before this queue started";
    return false;
  }
  // Expired nonces are dropped at each check, so the table holds no more than the calls accepted
  // within the keeping time.
  for (auto it = fSeen.begin(); it != fSeen.end();) {
    if (!Alive(it->second, now))
      it = fSeen.erase(it);
    else
      ++it;
  }
  if (fSeen.count(nonce) != 0) {
    *why = "replayed farm key tag";
    return false;
  }
  // Appending leaves expired lines in the file, so it is rewritten when they pile up: with 10 live
  // nonces, once it has more than 1064 lines.
  if (!fStore.empty()) {
    // Written before the call counts: a program killed right after it
    // still knows the nonce when it starts again.
    if (fStoreLines > 4 * fSeen.size() + 1024) Rewrite(now);
    if (fStoreFd < 0 || !WriteWhole(fStoreFd, std::to_string(static_cast<long long>(stamp)) + " " + nonce + "\n")) {
      *why = "farm key tag not taken: the queue cannot remember it";
      return false;
    }
    ++fStoreLines;
  }
  // Set only after the store took the line, so a refused call leaves no trace in the table.
  fSeen[nonce] = stamp;
  return true;
}
