#pragma once

// Small file and folder helpers shared by the tests that touch the disk.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace testsupport {

// Makes an empty file at path (emptying one that is there); a fatal failure
// when it cannot be made.
inline void Touch(const std::string& path) {
  FILE* f = fopen(path.c_str(), "w");
  ASSERT_NE(f, nullptr) << path;
  fclose(f);
}

// The current working folder, "" when it cannot be had.
inline std::string Cwd() {
  char buf[PATH_MAX];
  return getcwd(buf, sizeof buf) ? buf : "";
}

// path with every link and dot resolved, "" when it does not exist.
inline std::string RealPath(const std::string& path) {
  char buf[PATH_MAX];
  return realpath(path.c_str(), buf) ? std::string(buf) : std::string();
}

// Whether something is at path (links followed).
inline bool PathExists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

// Writes bytes as the whole content of path; false when that fails.
inline bool WriteBytes(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return out.good();
}

// The whole content of path, "" when it cannot be read.
inline std::string ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// A text file as other tools write it, in the forms a reader must take as
// its plain text. The fixture begins with a UTF-8 byte-order mark, has CR LF
// line ends and no line end after its last line; the forms are the plain text
// (no mark, LF line ends, a final line end), each of the three alone on it,
// and the fixture itself with all three.
struct TextForm {
  const char* what;
  std::string text;
};
inline std::vector<TextForm> TextFormsOf(const std::string& fixture) {
  const std::string mark = "\xEF\xBB\xBF";
  const std::string body = fixture.compare(0, 3, mark) == 0 ? fixture.substr(3) : fixture;
  std::string plain;
  for (char c : body)
    if (c != '\r') plain += c;
  plain += '\n';
  return {
      {"plain", plain},
      {"byte-order mark", mark + plain},
      {"CR LF", body + "\r\n"},
      {"no final line end", plain.substr(0, plain.size() - 1)},
      {"all three", fixture},
  };
}

// A gzip file's bytes in the forms a reader of compressed files must tell
// apart: whole, its plain text instead, and four that are damaged (cut in
// half, cut after its text before its check, a byte of its stream changed,
// its check changed). `text` is what `packed` holds.
struct GzipForm {
  const char* what;
  std::string bytes;
  bool damaged;
};
inline std::vector<GzipForm> GzipFormsOf(const std::string& packed, const std::string& text) {
  std::string flipped = packed;
  flipped[flipped.size() / 2] = static_cast<char>(flipped[flipped.size() / 2] ^ 0x10);
  std::string badCheck = packed;
  badCheck[badCheck.size() - 8] = static_cast<char>(badCheck[badCheck.size() - 8] ^ 0x01);
  return {
      {"whole", packed, false},
      {"plain text", text, false},
      {"cut in half", packed.substr(0, packed.size() / 2), true},
      {"cut after its text, before its check", packed.substr(0, packed.size() - 8), true},
      {"a byte damaged in the middle", flipped, true},
      {"its check damaged", badCheck, true},
  };
}

// Bytes as lower-case hex pairs separated by spaces, for comparing file
// layouts in failure messages.
inline std::string Hex(const std::string& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    if (!out.empty()) out += ' ';
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

}  // namespace testsupport
