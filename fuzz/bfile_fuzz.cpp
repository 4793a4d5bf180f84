// A file read through BFile's word, number, quoted-string and line readers,
// mixed in the order the input asks for.
//
// The input's first bytes form a script of reads (one byte each: the reader,
// and for the line readers the buffer size) up to a 0xFF byte; the rest is
// the file. A script without 0xFF runs over the whole input, which is then
// also the file.

#include <cstdint>
#include <cstring>
#include <memory>

#include "BFile.h"
#include "BString.h"
#include "FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const uint8_t* end = static_cast<const uint8_t*>(std::memchr(data, 0xFF, size < 64 ? size : 64));
  const size_t scriptSize = end ? static_cast<size_t>(end - data) : 0;
  const uint8_t* script = data;
  const uint8_t* body = end ? end + 1 : data;
  const size_t bodySize = size - static_cast<size_t>(body - data);

  const std::string path = fuzz::WriteScratchFile("words.txt", body, bodySize);
  std::unique_ptr<BFile> file(BFile::OpenFile(path.c_str(), BFile::kOpenRead, false));
  if (!file) return 0;

  char buf[300];
  BString str;
  int i;
  long l;
  float f;
  double d;
  // Repeats the script until the file is used up (bounded: every pass reads).
  for (int pass = 0; pass < 4096; ++pass) {
    for (size_t k = 0; k < (scriptSize ? scriptSize : 1); ++k) {
      const uint8_t op = scriptSize ? script[k] : static_cast<uint8_t>(pass);
      // Buffer sizes 1..256 from the high bits keep short-buffer cases in play.
      const int bufSize = 1 + ((op >> 4) << 4) + (op & 1);
      switch (op % 14) {
        case 0: file->getword(buf, bufSize); break;
        case 1: file->getwordBStr(str); break;
        case 2: file->getint(&i); break;
        case 3: file->getlong(&l); break;
        case 4: file->getfloat(&f); break;
        case 5: file->getdouble(&d); break;
        case 6: file->getspaces(); break;
        case 7: file->gets(buf, bufSize); break;
        case 8: file->getsBStr(str); break;
        case 9: file->readUntilEOL(buf, bufSize, op & 16); break;
        case 10: file->readUntilEOLBStr(str, op & 16); break;
        case 11: file->bfgets(buf, bufSize); break;
        case 12: file->ungetc(file->getc()); break;
        case 13: file->getc(); break;
      }
    }
    if (file->getc() < 0) break;
  }
  file->Close();
  return 0;
}
