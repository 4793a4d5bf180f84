#include "BRequestServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "BConnectionPlaces.h"
#include "BNetworkInterface.h"

namespace {

double NowSeconds() {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

std::string Trimmed(const std::string& text) {
  const size_t b = text.find_first_not_of(" \t");
  if (b == std::string::npos) return std::string();
  const size_t e = text.find_last_not_of(" \t\r");
  return text.substr(b, e - b + 1);
}

// Accepts in one pass at most this many newcomers, so that the clients
// already connected are served between bursts.
constexpr int kAcceptsPerPass = 256;
// How long the listening socket rests when the process has no descriptor
// left for a newcomer.
constexpr double kOutOfDescriptorsPause = 0.1;
// The longest wait of one poll, so that the time limits are kept.
constexpr double kLongestPoll = 0.25;

}  // namespace

struct BRequestServer::Connection {
  int fd = -1;
  uint64_t id = 0;
  std::string peer;
  std::string local;  // the address the peer connected to
  bool loopback = false;
  double lastActivity = 0.0;
  double requestSince = 0.0;  // when the request being read began coming
  std::string in;
  std::string out;
  size_t written = 0;
  bool keepAlive = false;
  bool eof = false;
  bool waiting = false;  // a request was handed out; its answer comes later

  bool Writing() const { return written < out.size(); }
  // The order in which connections make room: idle ones first, then those
  // still sending their request, then those taking an answer, then those
  // whose answer is being worked out.
  int Rank() const {
    if (waiting) return 3;
    if (Writing()) return 2;
    if (!in.empty()) return 1;
    return 0;
  }
  double Since() const { return Rank() == 1 ? requestSince : lastActivity; }
};

BRequestServer::BRequestServer() : BRequestServer(Limits()) {}

BRequestServer::BRequestServer(const Limits& limits) : fLimits(limits) {
  int fds[2];
  if (pipe2(fds, O_NONBLOCK | O_CLOEXEC) == 0) {
    fWakeRead = fds[0];
    fWakeWrite = fds[1];
  }
}

BRequestServer::~BRequestServer() {
  Close();
  if (fWakeRead >= 0) close(fWakeRead);
  if (fWakeWrite >= 0) close(fWakeWrite);
}

bool BRequestServer::Listen(const char* address, int port) {
  if (fListenFd >= 0) return true;
  int bound = port;
  const int fd = BListenTcp(address, port, true, &bound);
  if (fd < 0) return false;
  // A long queue of handshakes done by the system: under a flood of
  // connections, a newcomer waits there for its turn instead of having to
  // try again a second later.
  listen(fd, SOMAXCONN);
  fListenFd = fd;
  fPort = bound;
  return true;
}

void BRequestServer::Close() {
  if (fListenFd >= 0) close(fListenFd);
  fListenFd = -1;
  for (auto& c : fConnections) close(c->fd);
  fConnections.clear();
  std::lock_guard<std::mutex> lock(fAnswersMutex);
  fAnswers.clear();
}

void BRequestServer::Wake() {
  if (fWakeWrite < 0) return;
  const char byte = 1;
  // A full pipe already wakes the server.
  ssize_t ignored = write(fWakeWrite, &byte, 1);
  (void)ignored;
}

void BRequestServer::DrainWake() {
  char buffer[64];
  while (fWakeRead >= 0 && read(fWakeRead, buffer, sizeof buffer) > 0) {
  }
}

void BRequestServer::Answer(uint64_t id, std::string response) {
  {
    std::lock_guard<std::mutex> lock(fAnswersMutex);
    fAnswers.emplace_back(id, std::move(response));
  }
  Wake();
}

void BRequestServer::Serve(double seconds) {
  const double end = NowSeconds() + std::max(0.0, seconds);
  std::vector<pollfd> fds;
  std::vector<uint64_t> ids;
  for (;;) {
    ApplyAnswers();
    DropLate(NowSeconds());
    fds.clear();
    ids.clear();
    fds.push_back({fWakeRead, POLLIN, 0});
    const bool listening = fListenFd >= 0 && NowSeconds() >= fListenPausedUntil;
    fds.push_back({listening ? fListenFd : -1, POLLIN, 0});
    for (auto& c : fConnections) {
      const short events = c->waiting ? 0 : (c->Writing() ? POLLOUT : POLLIN);
      fds.push_back({c->fd, events, 0});
      ids.push_back(c->id);
    }
    const double left = end - NowSeconds();
    const int timeout = left <= 0.0 ? 0 : static_cast<int>(std::ceil(std::min(left, kLongestPoll) * 1000.0));
    const int n = poll(fds.data(), static_cast<nfds_t>(fds.size()), timeout);
    bool woken = false;
    if (n > 0) {
      if (fds[0].revents != 0) {
        DrainWake();
        woken = true;
      }
      // The clients already here first: a request that came with its
      // connection is read before newcomers can push that connection out.
      for (size_t i = 0; i < ids.size(); ++i) {
        const short revents = fds[i + 2].revents;
        if (revents == 0) continue;
        auto it = std::find_if(fConnections.begin(), fConnections.end(),
                               [&](const std::unique_ptr<Connection>& c) { return c->id == ids[i]; });
        if (it == fConnections.end()) continue;
        Connection& c = **it;
        bool keep;
        if (c.waiting)
          keep = (revents & (POLLERR | POLLHUP | POLLNVAL)) == 0;
        else if (c.Writing())
          keep = OnWritable(c);
        else
          keep = OnReadable(c);
        if (!keep) Drop(&c);
      }
      if (listening && fds[1].revents != 0) AcceptAll();
    }
    if (woken) ApplyAnswers();
    if (woken || NowSeconds() >= end) break;
  }
}

void BRequestServer::AcceptAll() {
  for (int i = 0; i < kAcceptsPerPass && fListenFd >= 0; ++i) {
    sockaddr_storage address;
    socklen_t length = sizeof address;
    const int fd = accept4(fListenFd, reinterpret_cast<sockaddr*>(&address), &length, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd >= 0) {
      Admit(fd, address, length);
      continue;
    }
    if (errno == EINTR || errno == ECONNABORTED) continue;
    if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
      // No descriptor for the newcomer: one that matters least gives its
      // own, and the listening socket rests a moment instead of waking the
      // server over and over.
      if (Connection* c = Evictable(false, nullptr)) Drop(c);
      fListenPausedUntil = NowSeconds() + kOutOfDescriptorsPause;
    }
    break;
  }
}

void BRequestServer::Admit(int fd, const sockaddr_storage& address, socklen_t length) {
  const sockaddr* a = reinterpret_cast<const sockaddr*>(&address);
  const std::string peer = BSocketAddressText(a, length);
  const bool loopback = BIsLoopbackAddress(a, length);
  if ((fPeerFilter && !fPeerFilter(peer, loopback)) || !MakeRoom(peer, loopback)) {
    close(fd);
    return;
  }
  auto connection = std::make_unique<Connection>();
  connection->fd = fd;
  connection->id = fNextId++;
  connection->peer = peer;
  sockaddr_storage local;
  socklen_t localLength = sizeof local;
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &localLength) == 0)
    connection->local = BSocketAddressText(reinterpret_cast<const sockaddr*>(&local), localLength);
  connection->loopback = loopback;
  connection->lastActivity = NowSeconds();
  Connection* c = connection.get();
  fConnections.push_back(std::move(connection));
  // A request that came with the connection is served at once.
  if (!OnReadable(*c)) Drop(c);
}

bool BRequestServer::MakeRoom(const std::string& peer, bool loopback) {
  BPlaceLimits limits;
  limits.total = fLimits.maxConnections;
  limits.perPeer = fLimits.maxPerPeer;
  limits.loopbackReserve = fLimits.loopbackReserve;
  std::vector<BPlace> places;
  places.reserve(fConnections.size());
  for (const auto& c : fConnections) {
    BPlace p;
    p.id = c->id;
    p.peer = c->peer;
    p.loopback = c->loopback;
    p.rank = c->Rank();
    p.since = c->Since();
    places.push_back(p);
  }
  std::vector<uint64_t> drop;
  const bool room = BMakeRoom(limits, std::move(places), peer, loopback, &drop);
  // As before: what had to go for the newcomer goes even when it finds no
  // place after all.
  for (uint64_t id : drop) {
    auto it = std::find_if(fConnections.begin(), fConnections.end(),
                           [&](const std::unique_ptr<Connection>& p) { return p->id == id; });
    if (it != fConnections.end()) Drop(it->get());
  }
  return room;
}

BRequestServer::Connection* BRequestServer::Evictable(bool remoteOnly, const std::string* peer) const {
  Connection* best = nullptr;
  for (const auto& c : fConnections) {
    if (remoteOnly && c->loopback) continue;
    if (peer != nullptr && c->peer != *peer) continue;
    if (best == nullptr || c->Rank() < best->Rank() || (c->Rank() == best->Rank() && c->Since() < best->Since()))
      best = c.get();
  }
  return best;
}

void BRequestServer::Drop(Connection* c) {
  auto it = std::find_if(fConnections.begin(), fConnections.end(),
                         [&](const std::unique_ptr<Connection>& p) { return p.get() == c; });
  if (it == fConnections.end()) return;
  close((*it)->fd);
  fConnections.erase(it);
}

void BRequestServer::DropLate(double now) {
  const double idle = IdleSeconds();
  const double request = RequestSeconds();
  std::vector<Connection*> late;
  for (const auto& c : fConnections) {
    if (c->waiting) continue;
    const bool reading = !c->Writing() && !c->in.empty();
    if (now - c->lastActivity > idle || (reading && now - c->requestSince > request)) late.push_back(c.get());
  }
  for (Connection* c : late) Drop(c);
}

bool BRequestServer::OnReadable(Connection& c) {
  // One whole request at most, plus one read of what follows it.
  const size_t limit = fLimits.maxHeaderBytes + fLimits.maxBodyBytes + 4;
  char buffer[16384];
  for (;;) {
    if (c.in.size() > limit) return false;
    const ssize_t n = recv(c.fd, buffer, sizeof buffer, 0);
    if (n > 0) {
      const double now = NowSeconds();
      if (c.in.empty()) c.requestSince = now;
      c.lastActivity = now;
      c.in.append(buffer, static_cast<size_t>(n));
      continue;
    }
    if (n == 0) {
      c.eof = true;
      break;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) break;
    return false;
  }
  return Continue(c);
}

bool BRequestServer::Continue(Connection& c) {
  while (!c.waiting && !c.Writing()) {
    std::string body;
    bool keepAlive = false;
    const TakeResult taken = TakeRequest(c.in, fLimits, &body, &keepAlive);
    if (taken == kBroken) return false;
    if (taken == kNeedMore) return !c.eof;
    // What follows was sent with this request: its time runs from now.
    c.requestSince = NowSeconds();
    c.keepAlive = keepAlive;
    Request request;
    request.id = c.id;
    request.peer = c.peer;
    request.local = c.local;
    request.loopback = c.loopback;
    request.body = std::move(body);
    std::string response;
    if (fHandler && !fHandler(request, &response)) {
      c.waiting = true;
      return true;
    }
    if (response.empty()) return false;
    c.out = std::move(response);
    c.written = 0;
    if (!Flush(c)) return false;
    if (c.Writing()) return true;
    c.out.clear();
    c.written = 0;
    if (!c.keepAlive) return false;
  }
  return true;
}

bool BRequestServer::Flush(Connection& c) {
  while (c.written < c.out.size()) {
    const ssize_t n = send(c.fd, c.out.data() + c.written, c.out.size() - c.written, MSG_NOSIGNAL);
    if (n > 0) {
      c.written += static_cast<size_t>(n);
      c.lastActivity = NowSeconds();
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
  }
  return true;
}

bool BRequestServer::OnWritable(Connection& c) {
  if (!Flush(c)) return false;
  if (c.Writing()) return true;
  c.out.clear();
  c.written = 0;
  if (!c.keepAlive) return false;
  return Continue(c);
}

void BRequestServer::ApplyAnswers() {
  std::vector<std::pair<uint64_t, std::string>> answers;
  {
    std::lock_guard<std::mutex> lock(fAnswersMutex);
    answers.swap(fAnswers);
  }
  for (auto& answer : answers) {
    auto it = std::find_if(fConnections.begin(), fConnections.end(),
                           [&](const std::unique_ptr<Connection>& c) { return c->id == answer.first; });
    if (it == fConnections.end() || !(*it)->waiting) continue;
    Connection& c = **it;
    c.waiting = false;
    c.lastActivity = NowSeconds();
    if (answer.second.empty()) {
      Drop(&c);
      continue;
    }
    c.out = std::move(answer.second);
    c.written = 0;
    if (!OnWritable(c)) Drop(&c);
  }
}

std::string BRequestServer::ServeBuffered(const std::string& bytes, const std::string& peer, bool loopback) {
  std::string in = bytes;
  std::string answers;
  for (int i = 0; i < 4; ++i) {
    Request request;
    bool keepAlive = false;
    if (TakeRequest(in, fLimits, &request.body, &keepAlive) != kTaken) break;
    request.peer = peer;
    request.loopback = loopback;
    std::string response;
    if (!fHandler || !fHandler(request, &response) || response.empty()) break;
    answers += response;
    if (!keepAlive) break;
  }
  return answers;
}

BRequestServer::TakeResult BRequestServer::TakeRequest(std::string& in, const Limits& limits, std::string* body,
                                                       bool* keepAlive) {
  const size_t crlf = in.find("\r\n\r\n");
  const size_t lf = in.find("\n\n");
  const size_t headerEnd = std::min(crlf, lf);
  if (headerEnd == std::string::npos) return in.size() > limits.maxHeaderBytes ? kBroken : kNeedMore;
  if (headerEnd > limits.maxHeaderBytes) return kBroken;
  const size_t bodyStart = headerEnd + (headerEnd == crlf ? 4 : 2);

  // The request line, then "Name: value" lines.
  const std::string header = in.substr(0, headerEnd);
  bool keep = false;
  long contentLength = -1;
  size_t lineStart = 0;
  bool first = true;
  while (lineStart <= header.size()) {
    size_t lineEnd = header.find('\n', lineStart);
    if (lineEnd == std::string::npos) lineEnd = header.size();
    std::string line = header.substr(lineStart, lineEnd - lineStart);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lineStart = lineEnd + 1;
    if (first) {
      first = false;
      keep = line.find("HTTP/1.1") != std::string::npos;
      continue;
    }
    const size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    const std::string name = Trimmed(line.substr(0, colon));
    const std::string value = Trimmed(line.substr(colon + 1));
    if (strcasecmp(name.c_str(), "Content-Length") == 0) {
      // Digits only, and never more than one whole request body.
      if (value.empty() || value.size() > 8 || value.find_first_not_of("0123456789") != std::string::npos)
        return kBroken;
      const long length = std::strtol(value.c_str(), nullptr, 10);
      if (contentLength >= 0 && contentLength != length) return kBroken;
      contentLength = length;
    } else if (strcasecmp(name.c_str(), "Connection") == 0) {
      if (strcasecmp(value.c_str(), "close") == 0) keep = false;
      if (strcasecmp(value.c_str(), "keep-alive") == 0) keep = true;
    }
  }
  if (contentLength <= 0 || static_cast<size_t>(contentLength) > limits.maxBodyBytes) return kBroken;
  if (in.size() - bodyStart < static_cast<size_t>(contentLength)) return kNeedMore;

  *body = in.substr(bodyStart, static_cast<size_t>(contentLength));
  in.erase(0, bodyStart + static_cast<size_t>(contentLength));
  *keepAlive = keep;
  return kTaken;
}

std::string BSocketAddressText(const struct sockaddr* address, socklen_t length) {
  if (address == nullptr) return std::string();
  char text[INET6_ADDRSTRLEN] = {0};
  if (address->sa_family == AF_INET && length >= static_cast<socklen_t>(sizeof(sockaddr_in))) {
    inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(address)->sin_addr, text, sizeof text);
  } else if (address->sa_family == AF_INET6 && length >= static_cast<socklen_t>(sizeof(sockaddr_in6))) {
    const in6_addr& a = reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr;
    if (IN6_IS_ADDR_V4MAPPED(&a))
      inet_ntop(AF_INET, &a.s6_addr[12], text, sizeof text);
    else
      inet_ntop(AF_INET6, &a, text, sizeof text);
  }
  return text;
}

bool BIsLoopbackAddress(const struct sockaddr* address, socklen_t length) {
  if (address == nullptr) return false;
  if (address->sa_family == AF_INET && length >= static_cast<socklen_t>(sizeof(sockaddr_in))) {
    const sockaddr_in* in4 = reinterpret_cast<const sockaddr_in*>(address);
    return (ntohl(in4->sin_addr.s_addr) >> 24) == 127;
  }
  if (address->sa_family == AF_INET6 && length >= static_cast<socklen_t>(sizeof(sockaddr_in6))) {
    const sockaddr_in6* in6 = reinterpret_cast<const sockaddr_in6*>(address);
    if (IN6_IS_ADDR_LOOPBACK(&in6->sin6_addr)) return true;
    if (IN6_IS_ADDR_V4MAPPED(&in6->sin6_addr)) return in6->sin6_addr.s6_addr[12] == 127;
  }
  return false;
}

namespace {

// Element text with the references the library and XML readers decode.
std::string DecodedText(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '&') {
      out += text[i];
      continue;
    }
    const size_t end = text.find(';', i);
    if (end == std::string::npos) {
      out += text.substr(i);
      break;
    }
    const std::string name = text.substr(i + 1, end - i - 1);
    static const struct {
      const char* name;
      char c;
    } kNamed[] = {{"amp", '&'}, {"lt", '<'}, {"gt", '>'}, {"quot", '"'}, {"apos", '\''}};
    bool known = false;
    for (const auto& n : kNamed)
      if (name == n.name) {
        out += n.c;
        known = true;
      }
    if (!known && name.size() > 1 && name[0] == '#') {
      const bool hex = name[1] == 'x' || name[1] == 'X';
      const long code = std::strtol(name.c_str() + (hex ? 2 : 1), nullptr, hex ? 16 : 10);
      if (code > 0 && code < 128) {
        out += static_cast<char>(code);
        known = true;
      }
    }
    if (!known) out += text.substr(i, end - i + 1);
    i = end;
  }
  return out;
}

// Whether the text of some element opened by tag (up to the next '<')
// reads as wanted.
bool SomeTextReads(const std::string& xml, const char* tag, const std::string& wanted) {
  const size_t length = std::strlen(tag);
  for (size_t at = xml.find(tag); at != std::string::npos; at = xml.find(tag, at + length)) {
    const size_t start = at + length;
    const size_t end = xml.find('<', start);
    if (DecodedText(xml.substr(start, end == std::string::npos ? std::string::npos : end - start)) == wanted)
      return true;
  }
  return false;
}

}  // namespace

bool BXmlRpcTextUsable(const std::string& xml, std::string* why, int maxNesting) {
  // The library runs a "system.multicall" that a multicall names with the
  // outer call's parameters again, without end, until the stack is gone:
  // one request would end the program.
  const std::string multicall = "system.multicall";
  if (SomeTextReads(xml, "<methodName>", multicall) &&
      (SomeTextReads(xml, "<value>", multicall) || SomeTextReads(xml, "<string>", multicall))) {
    if (why != nullptr) *why = "a multicall may not call system.multicall";
    return false;
  }
  if (xml.find("<base64") != std::string::npos) {
    if (why != nullptr) *why = "base64 values are not taken";
    return false;
  }
  const int depth = BXmlNestingDepth(xml, maxNesting);
  if (depth > maxNesting) {
    if (why != nullptr) *why = "elements nested too deeply";
    return false;
  }
  if (depth < 0) {
    if (why != nullptr) *why = "markup the XML-RPC library would read otherwise than written";
    return false;
  }
  for (const char* tag : {"<i4>", "<int>"}) {
    const size_t length = std::strlen(tag);
    for (size_t at = xml.find(tag); at != std::string::npos; at = xml.find(tag, at + length)) {
      // As the library reads it: leading white space, a sign, digits.
      const char* start = xml.c_str() + at + length;
      char* end = nullptr;
      errno = 0;
      const long long value = std::strtoll(start, &end, 10);
      if (end == start) continue;
      if (errno == ERANGE || value < INT32_MIN || value > INT32_MAX) {
        if (why != nullptr)
          *why = "integer " + std::string(start, static_cast<size_t>(std::min<ptrdiff_t>(end - start, 40))) +
                 " is outside the 32-bit range";
        return false;
      }
    }
  }
  return true;
}

namespace {

bool IsTagNameChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
         c == '.' || c == ':';
}

bool IsXmlSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Elements whose content the library takes as free text up to the next
// '<' or up to their closing tag: nothing may be nested in them.
bool HoldsTextOnly(const std::string& name) {
  static const char* const kTextElements[] = {"name",   "string",  "methodName", "i4",     "int", "i8",
                                              "boolean", "double", "dateTime.iso8601", "base64", "nil"};
  for (const char* n : kTextElements)
    if (name == n) return true;
  return false;
}

}  // namespace

int BXmlNestingDepth(const std::string& text, int limit) {
  // The library finds its tags by comparing and searching for their exact
  // spelling ("<value>", "</name>") and takes what lies between some of them
  // as text without looking into it, while an XML reader would see elements
  // there. Only text in which both readings agree is measured: every tag is
  // spelled plainly (<n>, </n>, <n/>) and closes what it opened, markup the
  // library does not know (comments, CDATA, declarations) and '<' inside a
  // processing instruction are not taken, a text-only element holds no
  // element, and a struct member starts with its name (the library searches
  // forward for "<name>" and would skip anything before it). Then the library
  // never goes deeper than the elements written. Anything else is -1.
  std::vector<std::string> open;
  // Per open element: whether a child element has been seen (for members).
  std::vector<bool> hadChild;
  int deepest = 0;
  size_t i = 0;
  const size_t n = text.size();
  while (i < n) {
    const size_t lt = text.find('<', i);
    if (lt == std::string::npos) break;
    // Text before the tag: a member takes none before its name.
    if (!open.empty() && open.back() == "member" && !hadChild.back()) {
      for (size_t k = i; k < lt; ++k)
        if (!IsXmlSpace(text[k])) return -1;
    }
    if (lt + 1 >= n) return -1;
    const char next = text[lt + 1];
    if (next == '?') {
      const size_t end = text.find("?>", lt + 2);
      if (end == std::string::npos) return -1;
      if (text.find('<', lt + 2) < end) return -1;
      i = end + 2;
      continue;
    }
    if (next == '!') return -1;
    const bool closing = next == '/';
    size_t k = lt + (closing ? 2 : 1);
    const size_t nameStart = k;
    while (k < n && IsTagNameChar(text[k])) ++k;
    if (k == nameStart || k >= n) return -1;
    const std::string name = text.substr(nameStart, k - nameStart);
    bool empty = false;
    if (!closing && text[k] == '/') {
      empty = true;
      ++k;
    }
    if (k >= n || text[k] != '>') return -1;
    i = k + 1;
    if (closing) {
      if (open.empty() || open.back() != name) return -1;
      if (name == "member" && !hadChild.back()) return -1;
      open.pop_back();
      hadChild.pop_back();
      continue;
    }
    if (!open.empty()) {
      if (HoldsTextOnly(open.back())) return -1;
      if (open.back() == "member" && !hadChild.back() && name != "name") return -1;
      hadChild.back() = true;
    }
    if (empty) {
      // The library looks for "<member>" and "<name>" as written.
      if (name == "member" || name == "name") return -1;
      if (static_cast<int>(open.size()) + 1 > deepest) deepest = static_cast<int>(open.size()) + 1;
      if (deepest > limit) return deepest;
      continue;
    }
    open.push_back(name);
    hadChild.push_back(false);
    if (static_cast<int>(open.size()) > deepest) deepest = static_cast<int>(open.size());
    if (deepest > limit) return deepest;
  }
  if (!open.empty()) return -1;
  return deepest;
}
