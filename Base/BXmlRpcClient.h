#pragma once

// An XML-RPC client for a peer that may send anything: whatever holds the
// port it calls answers what it likes, so
// - an answer is read only when the library can read it safely
//   (BXmlRpcTextUsable: markup the library reads otherwise than written,
//   elements nested too deeply, an integer outside 32 bits, a base64 value
//   are not taken);
// - an answer is read within firm limits: a header of at most
//   kMaxAnswerHeaderBytes with a Content-Length of at most
//   kMaxAnswerBodyBytes (the size the servers of the programs take), refused
//   before any of its body is read, and the body never read past that
//   length;
// - a call ends at its deadline, however the peer trickles its bytes: the
//   time given to execute (at most kLongestCallSeconds) holds for the whole
//   call, from the request to the last byte of the answer;
// - a connection whose descriptor the library's select could not watch is
//   not used.
// Header only: the XML-RPC library is its includer's.

#include <sys/select.h>
#include <sys/socket.h>
#include <time.h>

#include <strings.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <string>

#include <XmlRpc.h>

#include "BRequestServer.h"

class BXmlRpcClient : public XmlRpc::XmlRpcClient {
 public:
  static constexpr size_t kMaxAnswerHeaderBytes = 16 * 1024;
  static constexpr size_t kMaxAnswerBodyBytes = 1024 * 1024;
  static constexpr double kLongestCallSeconds = 300.0;

  BXmlRpcClient(const std::string& host, int port) : XmlRpc::XmlRpcClient(host.c_str(), port) {}
  // Why the last answer was not read ("" when it was, or none came).
  const std::string& Refused() const { return fRefused; }
  // Whether the last call ran out of its time (the peer may only be slow or
  // stopped): its Refused() then says so, and nothing of it was read.
  bool TimedOut() const { return fTimedOut; }

  // As the library's, with the time limit kept for the whole call (a
  // negative or longer time is kLongestCallSeconds).
  bool execute(const char* method, XmlRpc::XmlRpcValue const& params, XmlRpc::XmlRpcValue& result,
               double timeoutSeconds = -1) {
    if (!(timeoutSeconds > 0.0) || timeoutSeconds > kLongestCallSeconds) timeoutSeconds = kLongestCallSeconds;
    fCallSeconds = timeoutSeconds;
    const bool ok = XmlRpc::XmlRpcClient::execute(method, params, result, timeoutSeconds);
    fCallSeconds = kLongestCallSeconds;
    // The library's own loop may be the one that saw the time run out.
    if (!ok && fRefused.empty() && (_connectionState == READ_HEADER || _connectionState == READ_RESPONSE)) {
      fRefused = "no whole answer in time";
      fTimedOut = true;
    }
    return ok;
  }

  unsigned handleEvent(unsigned eventType) override {
    // Past the deadline the library stops watching the connection (not
    // closed here: the library's loop still holds it); the call fails and
    // the next one starts on a new connection.
    if (Now() > fDeadline) {
      Refuse("no whole answer in time");
      fTimedOut = true;
      return 0;
    }
    return XmlRpc::XmlRpcClient::handleEvent(eventType);
  }

 protected:
  bool doConnect() override { return XmlRpc::XmlRpcClient::doConnect() && KeepConnection(); }

  // Every call starts here (also when a caller reaches execute through the
  // library's class): its deadline runs from now.
  bool generateRequest(const char* method, XmlRpc::XmlRpcValue const& params) override {
    fRefused.clear();
    fTimedOut = false;
    fDeadline = Now() + fCallSeconds;
    return XmlRpc::XmlRpcClient::generateRequest(method, params);
  }

  // The header, read in bounded pieces; its Content-Length decides whether
  // the body is read at all.
  bool readHeader() override {
    char buffer[4096];
    for (;;) {
      const size_t headerEnd = HeaderEnd();
      if (headerEnd != std::string::npos) return TakeHeader(headerEnd);
      if (_header.size() > kMaxAnswerHeaderBytes) return Refuse("the answer's header is too long");
      const ssize_t n = recv(getfd(), buffer, sizeof buffer, 0);
      if (n > 0) {
        _header.append(buffer, static_cast<size_t>(n));
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
      // The end before any byte: the library tries a kept connection again.
      if (n == 0 && _header.empty()) return XmlRpc::XmlRpcClient::readHeader();
      return Refuse(n == 0 ? "the answer ended in its header" : "the answer could not be read");
    }
  }

  // The body, never past its announced length.
  bool readResponse() override {
    char buffer[16384];
    const size_t length = static_cast<size_t>(_contentLength);
    while (_response.size() < length) {
      const size_t want = std::min(sizeof buffer, length - _response.size());
      const ssize_t n = recv(getfd(), buffer, want, 0);
      if (n > 0) {
        _response.append(buffer, static_cast<size_t>(n));
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
      return Refuse(n == 0 ? "the answer ended before its length" : "the answer could not be read");
    }
    _connectionState = IDLE;
    return false;
  }

  bool parseResponse(XmlRpc::XmlRpcValue& result) override {
    std::string why;
    if (!BXmlRpcTextUsable(_response, &why)) {
      fRefused = why.empty() ? std::string("the answer cannot be read") : why;
      _response.clear();
      return false;
    }
    return XmlRpc::XmlRpcClient::parseResponse(result);
  }

  // After a connection was made: false (and closed) when the library cannot
  // wait on its descriptor (its select ends the program on a descriptor
  // past FD_SETSIZE).
  bool KeepConnection() {
    if (getfd() >= 0 && getfd() < FD_SETSIZE) return true;
    close();
    return false;
  }

 private:
  static double Now() {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
  }

  size_t HeaderEnd() const {
    const size_t crlf = _header.find("\r\n\r\n");
    const size_t lf = _header.find("\n\n");
    if (crlf == std::string::npos && lf == std::string::npos) return std::string::npos;
    return crlf < lf ? crlf + 4 : lf + 2;
  }

  // The header up to headerEnd: a Content-Length of digits only, within the
  // limit; what came after it is the body's start.
  bool TakeHeader(size_t headerEnd) {
    if (headerEnd > kMaxAnswerHeaderBytes) return Refuse("the answer's header is too long");
    long length = -1;
    size_t at = 0;
    while (at < headerEnd) {
      size_t end = _header.find('\n', at);
      if (end == std::string::npos || end > headerEnd) end = headerEnd;
      std::string line = _header.substr(at, end - at);
      at = end + 1;
      if (!line.empty() && line.back() == '\r') line.pop_back();
      const size_t colon = line.find(':');
      if (colon == std::string::npos || strncasecmp(line.c_str(), "Content-Length", colon) != 0 || colon != 14)
        continue;
      size_t v = colon + 1;
      while (v < line.size() && (line[v] == ' ' || line[v] == '\t')) ++v;
      size_t e = line.size();
      while (e > v && (line[e - 1] == ' ' || line[e - 1] == '\t')) --e;
      const std::string digits = line.substr(v, e - v);
      if (digits.empty() || digits.size() > 9 || digits.find_first_not_of("0123456789") != std::string::npos)
        return Refuse("the answer's Content-Length cannot be read");
      const long value = std::strtol(digits.c_str(), nullptr, 10);
      if (length >= 0 && value != length) return Refuse("the answer has two Content-Lengths");
      length = value;
    }
    if (length <= 0) return Refuse("the answer has no Content-Length");
    if (static_cast<size_t>(length) > kMaxAnswerBodyBytes) return Refuse("the answer is too long");
    _contentLength = static_cast<int>(length);
    _response = _header.substr(headerEnd, std::min(_header.size() - headerEnd, static_cast<size_t>(length)));
    _header.clear();
    _connectionState = READ_RESPONSE;
    return readResponse();
  }

  bool Refuse(const char* why) {
    fRefused = why;
    _header.clear();
    _response.clear();
    return false;
  }

  std::string fRefused;
  bool fTimedOut = false;
  double fCallSeconds = kLongestCallSeconds;
  double fDeadline = 0.0;
};
