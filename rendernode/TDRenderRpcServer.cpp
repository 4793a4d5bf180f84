#include "TDRenderRpcServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include <XmlRpcServerConnection.h>

#include "BNetworkInterface.h"

namespace {

double NowSeconds() {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

std::string Trimmed(const std::string& text) {
  size_t b = text.find_first_not_of(" \t");
  if (b == std::string::npos) return std::string();
  size_t e = text.find_last_not_of(" \t\r");
  return text.substr(b, e - b + 1);
}

}  // namespace

// One client connection. It reads whole requests within the server's limits,
// answers each through the server and keeps the connection for the next
// request when the client asked for that.
class TDRenderRpcConnection : public XmlRpc::XmlRpcServerConnection {
 public:
  TDRenderRpcConnection(XmlRpc::XmlRpcSocket::Socket fd, TDRenderRpcServer* owner)
      : XmlRpc::XmlRpcServerConnection(fd, owner, true), fOwner(owner), fLastActivity(NowSeconds()) {}
  ~TDRenderRpcConnection() override { fOwner->removeConnection(this); }

  unsigned handleEvent(unsigned eventType) override;
  double LastActivity() const { return fLastActivity; }
  // Since when the request being read has been coming; 0 while none is.
  double RequestSince() const { return fIn.empty() ? 0.0 : fRequestSince; }

  enum { kNeedMore = 0, kAnswered = 1, kBroken = -1 };
  // Takes the next whole request from the buffered bytes and answers it.
  int TakeRequest();
  void Buffer(const std::string& bytes) { fIn += bytes; }
  const std::string& Answer() const { return fOut; }

 private:
  bool ReadAvailable(bool* eof);
  bool WriteAvailable();
  // After a complete answer: serves what is already buffered and tells the
  // dispatcher what to wait for next (0 closes).
  unsigned Continue(bool eof);

  TDRenderRpcServer* fOwner;
  double fLastActivity;
  double fRequestSince = 0.0;
  std::string fIn;
  std::string fOut;
  size_t fWritten = 0;
  bool fKeepAlive = false;
  bool fEof = false;
};

unsigned TDRenderRpcConnection::handleEvent(unsigned /*eventType*/) {
  fLastActivity = NowSeconds();
  if (fOut.empty()) {
    if (!ReadAvailable(&fEof)) return 0;
    return Continue(fEof);
  }
  if (!WriteAvailable()) return 0;
  if (fWritten < fOut.size()) return XmlRpc::XmlRpcDispatch::WritableEvent;
  if (!fKeepAlive) return 0;
  fOut.clear();
  fWritten = 0;
  return Continue(fEof);
}

unsigned TDRenderRpcConnection::Continue(bool eof) {
  for (;;) {
    int taken = TakeRequest();
    if (taken == kBroken) return 0;
    if (taken == kNeedMore) return eof ? 0 : XmlRpc::XmlRpcDispatch::ReadableEvent;
    if (!WriteAvailable()) return 0;
    if (fWritten < fOut.size()) return XmlRpc::XmlRpcDispatch::WritableEvent;
    if (!fKeepAlive) return 0;
    fOut.clear();
    fWritten = 0;
  }
}

bool TDRenderRpcConnection::ReadAvailable(bool* eof) {
  // One whole request at most, plus one read of what follows it.
  const size_t limit = TDRenderRpcServer::kMaxHeaderBytes + TDRenderRpcServer::kMaxBodyBytes + 4;
  char buffer[8192];
  for (;;) {
    if (fIn.size() > limit) return false;
    ssize_t n = recv(getfd(), buffer, sizeof buffer, 0);
    if (n > 0) {
      if (fIn.empty()) fRequestSince = NowSeconds();
      fIn.append(buffer, static_cast<size_t>(n));
      continue;
    }
    if (n == 0) {
      *eof = true;
      return true;
    }
    if (errno == EINTR) continue;
    return errno == EAGAIN || errno == EWOULDBLOCK;
  }
}

int TDRenderRpcConnection::TakeRequest() {
  size_t crlf = fIn.find("\r\n\r\n");
  size_t lf = fIn.find("\n\n");
  size_t headerEnd = std::min(crlf, lf);
  if (headerEnd == std::string::npos)
    return fIn.size() > TDRenderRpcServer::kMaxHeaderBytes ? kBroken : kNeedMore;
  if (headerEnd > TDRenderRpcServer::kMaxHeaderBytes) return kBroken;
  size_t bodyStart = headerEnd + (headerEnd == crlf ? 4 : 2);

  // The request line, then "Name: value" lines.
  std::string header = fIn.substr(0, headerEnd);
  bool keepAlive = false;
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
      keepAlive = line.find("HTTP/1.1") != std::string::npos;
      continue;
    }
    size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string name = Trimmed(line.substr(0, colon));
    std::string value = Trimmed(line.substr(colon + 1));
    if (strcasecmp(name.c_str(), "Content-Length") == 0) {
      // Digits only, and never more than one whole request body.
      if (value.empty() || value.size() > 8 || value.find_first_not_of("0123456789") != std::string::npos)
        return kBroken;
      long length = strtol(value.c_str(), nullptr, 10);
      if (contentLength >= 0 && contentLength != length) return kBroken;
      contentLength = length;
    } else if (strcasecmp(name.c_str(), "Connection") == 0) {
      if (strcasecmp(value.c_str(), "close") == 0) keepAlive = false;
      if (strcasecmp(value.c_str(), "keep-alive") == 0) keepAlive = true;
    }
  }
  if (contentLength <= 0 || static_cast<size_t>(contentLength) > TDRenderRpcServer::kMaxBodyBytes) return kBroken;
  if (fIn.size() - bodyStart < static_cast<size_t>(contentLength)) return kNeedMore;

  std::string body = fIn.substr(bodyStart, static_cast<size_t>(contentLength));
  fIn.erase(0, bodyStart + static_cast<size_t>(contentLength));
  // What follows was sent with this request: its time runs from now.
  fRequestSince = NowSeconds();
  fKeepAlive = keepAlive;
  fWritten = 0;
  if (TDXmlNestingDepth(body, TDRenderRpcServer::kMaxNesting) > TDRenderRpcServer::kMaxNesting) {
    fOut = fOwner->FaultResponse("request nested too deeply", -1);
    return kAnswered;
  }
  std::string why;
  if (!TDXmlRpcValuesUsable(body, &why)) {
    fOut = fOwner->FaultResponse(why, -1);
    return kAnswered;
  }
  try {
    fOut = fOwner->executeRequest(body);
  } catch (const XmlRpc::XmlRpcException& fault) {
    fOut = fOwner->FaultResponse(fault.getMessage(), fault.getCode());
  } catch (...) {
    return kBroken;
  }
  return fOut.empty() ? kBroken : kAnswered;
}

bool TDRenderRpcConnection::WriteAvailable() {
  while (fWritten < fOut.size()) {
    ssize_t n = send(getfd(), fOut.data() + fWritten, fOut.size() - fWritten, MSG_NOSIGNAL);
    if (n > 0) {
      fWritten += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
  }
  return true;
}

// --- the server ---------------------------------------------------------------

TDRenderRpcServer::TDRenderRpcServer() = default;

TDRenderRpcServer::~TDRenderRpcServer() { shutdown(); }

bool TDRenderRpcServer::Listen(int port, bool anyInterface, bool anyPeer) {
  const int fd = BListenTcp(anyInterface ? nullptr : "127.0.0.1", port, true, nullptr);
  if (fd < 0) return false;
  fAcceptAnyPeer = anyPeer;
  setfd(fd);
  _disp.addSource(this, XmlRpc::XmlRpcDispatch::ReadableEvent);
  return true;
}

XmlRpc::XmlRpcServerConnection* TDRenderRpcServer::createConnection(XmlRpc::XmlRpcSocket::Socket socket) {
  sockaddr_storage peer;
  socklen_t length = sizeof peer;
  if (!fAcceptAnyPeer &&
      (getpeername(socket, reinterpret_cast<sockaddr*>(&peer), &length) != 0 ||
       !TDIsLoopbackAddress(reinterpret_cast<sockaddr*>(&peer), length))) {
    fprintf(stderr, "Refused an XML-RPC connection from outside this machine.\n");
    XmlRpc::XmlRpcSocket::close(socket);
    return nullptr;
  }
  // Full: the server thread makes room between dispatcher passes (closing
  // other connections while the dispatcher walks them is not safe).
  if (fConnections.size() >= kMaxConnections) {
    XmlRpc::XmlRpcSocket::close(socket);
    return nullptr;
  }
  TDRenderRpcConnection* connection = new TDRenderRpcConnection(socket, this);
  fConnections.push_back(connection);
  return connection;
}

void TDRenderRpcServer::removeConnection(XmlRpc::XmlRpcServerConnection* connection) {
  auto it = std::find(fConnections.begin(), fConnections.end(), connection);
  if (it != fConnections.end()) fConnections.erase(it);
  _disp.removeSource(connection);
}

void TDRenderRpcServer::DropIdleConnections() {
  double now = NowSeconds();
  std::vector<TDRenderRpcConnection*> idle;
  for (TDRenderRpcConnection* c : fConnections) {
    const double since = c->RequestSince();
    if (now - c->LastActivity() > IdleSeconds() || (since > 0.0 && now - since > RequestSeconds())) idle.push_back(c);
  }
  for (TDRenderRpcConnection* c : idle) {
    _disp.removeSource(c);
    c->close();  // deletes the connection
  }
  // A place stays free for the next client: when every place is taken, the
  // client that has waited longest for its own request makes room. (Done
  // here, between dispatcher passes, never while the dispatcher walks its
  // connections.)
  while (fConnections.size() >= kMaxConnections) {
    TDRenderRpcConnection* slowest = nullptr;
    for (TDRenderRpcConnection* c : fConnections)
      if (c->RequestSince() > 0.0 && (slowest == nullptr || c->RequestSince() < slowest->RequestSince())) slowest = c;
    if (slowest == nullptr) break;
    _disp.removeSource(slowest);
    slowest->close();  // deletes the connection
  }
}

std::string TDRenderRpcServer::FaultResponse(const std::string& message, int code) {
  return generateFaultResponse(message, code);
}

std::string TDServeBufferedRequest(TDRenderRpcServer& server, const std::string& bytes) {
  // A connection on no socket: only its reading of the buffer is used.
  TDRenderRpcConnection connection(-1, &server);
  connection.Buffer(bytes);
  std::string answers;
  for (int i = 0; i < 4; ++i) {
    if (connection.TakeRequest() != TDRenderRpcConnection::kAnswered) break;
    answers += connection.Answer();
  }
  return answers;
}

bool TDXmlRpcValuesUsable(const std::string& xml, std::string* why) {
  // The library reads a base64 value past its end and dies on a damaged
  // one; no method of the render node takes any.
  if (xml.find("<base64") != std::string::npos) {
    if (why) *why = "base64 values are not taken";
    return false;
  }
  for (const char* tag : {"<i4>", "<int>"}) {
    const size_t length = strlen(tag);
    for (size_t at = xml.find(tag); at != std::string::npos; at = xml.find(tag, at + length)) {
      // As the library reads it: leading white space, a sign, digits.
      const char* start = xml.c_str() + at + length;
      char* end = nullptr;
      errno = 0;
      const long long value = strtoll(start, &end, 10);
      if (end == start) continue;
      if (errno == ERANGE || value < INT32_MIN || value > INT32_MAX) {
        if (why)
          *why = "integer " + std::string(start, static_cast<size_t>(std::min<ptrdiff_t>(end - start, 40))) +
                 " is outside the 32-bit range";
        return false;
      }
    }
  }
  return true;
}

bool TDIsLoopbackAddress(const struct sockaddr* address, socklen_t length) {
  if (!address) return false;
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

int TDXmlNestingDepth(const std::string& text, int limit) {
  int depth = 0;
  int deepest = 0;
  size_t i = 0;
  while ((i = text.find('<', i)) != std::string::npos) {
    size_t end = text.find('>', i);
    if (end == std::string::npos) break;
    char next = i + 1 < text.size() ? text[i + 1] : '\0';
    if (next == '/') {
      if (depth > 0) --depth;
    } else if (next != '?' && next != '!' && text[end - 1] != '/') {
      if (++depth > deepest) deepest = depth;
      if (deepest > limit) return deepest;
    }
    i = end + 1;
  }
  return deepest;
}
