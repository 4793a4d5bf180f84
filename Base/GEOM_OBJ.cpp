#include "GEOM_OBJ.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "BCriticalSection.h"
#include "BParallelRanges.h"
#include "BDravoPath.h"
#include "BError.h"
#include "BPath.h"
#include "BZFile.h"
#include "BFileNameUtils.h"
#include "CXPString.h"
#include "GEOM_Elements.h"
#include "GEOM_Internal.h"
#include "GEOM_Repair.h"
#include "HostFork.h"
#include "MEM.h"


namespace {

// Path-based reads run one after another.
BCriticalSection sGeomReadCritSect;

// Bytes handed over by one call of the file's line reader.
const int kLinePiece = 4096;

// Four-character file type and creator codes of written files.
const unsigned kTypeOBJ = 0x4F424A20u;   // "OBJ "
const unsigned kTypeOBJZ = 0x4F424A5Au;  // "OBJZ"
const unsigned kCreator = 0x44563341u;   // "DV3A"

// Index numbers beyond this magnitude cannot name anything in a mesh; they
// are treated as unreadable, which also keeps the index arithmetic in range.
const long kMaxIndexNumber = 1L << 62;

inline bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

inline const char* SkipSpace(const char* p) {
  while (IsSpace(*p)) ++p;
  return p;
}

inline const char* SkipWord(const char* p) {
  while (*p && !IsSpace(*p)) ++p;
  return p;
}

// Reads one logical line at a time whole, however long, by joining the
// pieces the file's line reader hands over; the pieces are read straight
// into the line's buffer. A byte 0 in the text cuts the rest of its piece.
// A UTF-8 byte-order mark that other tools put before the first line is an
// encoding mark, not part of the line's first word: it is skipped.
class LineReader {
 public:
  explicit LineReader(BFile* file) : file_(file), buf_(2 * kLinePiece) {}

  // False at the end of the file when nothing was read.
  bool Next() {
    const bool any = NextJoined();
    if (first_) {
      first_ = false;
      if (len_ >= 3 && std::memcmp(buf_.data(), "\xEF\xBB\xBF", 3) == 0) {
        std::memmove(buf_.data(), buf_.data() + 3, len_ - 3 + 1);  // the terminator moves along
        len_ -= 3;
      }
    }
    // A backslash that ends the file continues the line onto nothing: it
    // is a blank, as it would be before an empty line, not a word.
    if (len_ > 0 && buf_[len_ - 1] == '\\') buf_[len_ - 1] = ' ';
    return any;
  }

  // The line, ended by a byte 0 at Length().
  const char* Text() const { return buf_.data(); }
  size_t Length() const { return len_; }

 private:
  bool NextJoined() {
    len_ = 0;
    buf_[0] = '\0';
    bool any = false;
    for (;;) {
      if (buf_.size() - len_ < static_cast<size_t>(kLinePiece)) buf_.resize(2 * buf_.size());
      char* piece = buf_.data() + len_;
      piece[0] = '\0';
      if (!file_->bfgets(piece, kLinePiece)) {
        piece[0] = '\0';
        return any;
      }
      any = true;
      const size_t n = std::strlen(piece);
      // A backslash continuation whose line end fell just after a full piece
      // reaches us as a lone line end: join as the line reader would have.
      if (n == 1 && piece[0] == '\n' && len_ > 0 && buf_[len_ - 1] == '\\') {
        buf_[len_ - 1] = ' ';
        buf_[len_++] = ' ';
        buf_[len_] = '\0';
        continue;
      }
      len_ += n;
      const bool full = n == static_cast<size_t>(kLinePiece) - 1 && piece[n - 1] != '\n';
      if (!full) return true;
    }
  }

  BFile* file_;
  std::vector<char> buf_;
  size_t len_ = 0;
  bool first_ = true;
};

// The first word of a line, inside the line's text.
struct Keyword {
  const char* text = nullptr;
  size_t len = 0;

  template <size_t N>
  bool Is(const char (&word)[N]) const {
    return len == N - 1 && std::memcmp(text, word, N - 1) == 0;
  }
  char At(size_t i) const { return i < len ? text[i] : '\0'; }
};

// The keyword of a line and where its arguments start; false for lines
// that carry nothing (too short, no word, a comment).
bool SplitLine(const LineReader& line, Keyword& keyword, const char*& args) {
  const char* s = line.Text();
  size_t len = line.Length();
  if (len > 1 && s[0] == '\r') {
    ++s;
    --len;
  }
  if (len < 2) return false;
  const char* k = SkipSpace(s);
  if (*k == '\0' || *k == '#') return false;
  const char* e = SkipWord(k);
  keyword.text = k;
  keyword.len = static_cast<size_t>(e - k);
  args = e;
  return true;
}

// Calls fn(word, length) for each white-space delimited word from p on.
template <class Fn>
void ForEachWord(const char* p, Fn fn) {
  for (;;) {
    p = SkipSpace(p);
    if (*p == '\0') return;
    const char* e = SkipWord(p);
    fn(p, static_cast<size_t>(e - p));
    p = e;
  }
}

// As ForEachWord, for the corner words of an element line: a word that
// begins with "#" starts a comment that runs to the end of the line (no
// corner word can begin so), so "f 1 2 3 # note" is the face 1 2 3.
template <class Fn>
void ForEachCornerWord(const char* p, Fn fn) {
  bool comment = false;
  ForEachWord(p, [&](const char* w, size_t len) {
    if (!comment && *w == '#') comment = true;
    if (!comment) fn(w, len);
  });
}

inline int SaturatingInt(long n) { return n > INT_MAX ? INT_MAX : static_cast<int>(n); }

// A decimal index number at the start of text (up to len bytes); false when
// there is none or it is absurdly large. Anything but a plain run of digits
// (with its sign) goes through the C library's reading.
bool ParseIndexNumberSlow(const char* text, size_t len, long* out) {
  if (len == 0) return false;
  char buf[32];
  // Leading zeros would otherwise push a valid number past the buffer.
  while (len > 1 && text[0] == '0' && text[1] >= '0' && text[1] <= '9') {
    ++text;
    --len;
  }
  if (len >= sizeof buf) len = sizeof buf - 1;
  std::memcpy(buf, text, len);
  buf[len] = '\0';
  errno = 0;
  char* end = nullptr;
  const long v = std::strtol(buf, &end, 10);
  if (end == buf || errno == ERANGE || v > kMaxIndexNumber || v < -kMaxIndexNumber) return false;
  *out = v;
  return true;
}

inline bool IsDigit(char c) { return c >= '0' && c <= '9'; }

inline bool ParseIndexNumber(const char* text, size_t len, long* out) {
  size_t i = text != nullptr && len > 0 && text[0] == '-' ? 1 : 0;
  // Up to 18 digits cannot overflow, nor pass the largest index number.
  const size_t digitsEnd = len < i + 18 ? len : i + 18;
  long v = 0;
  const size_t first = i;
  while (i < digitsEnd && IsDigit(text[i])) v = v * 10 + (text[i++] - '0');
  if (i == first || (i < len && IsDigit(text[i]))) return ParseIndexNumberSlow(text, len, out);
  *out = first == 1 ? -v : v;
  return true;
}

// Reads n numbers separated by white space from p as sscanf's "%f %f %f"
// (or "%f %f") does; true when all n were read. Plain decimal numbers are
// read here; any other form (a sign "+", hexadecimal, a number glued to
// other text, one out of range) goes through sscanf in the C locale, so the
// result never depends on which path read it.
bool ReadFloats(const char* text, const char* end, float* out, int n) {
  float v[3] = {0, 0, 0};
  const char* p = text;
  int got = 0;
  for (; got < n; ++got) {
    while (p < end && IsSpace(*p)) ++p;
    if (p >= end || *p == '\0') return false;
    const std::from_chars_result r = std::from_chars(p, end, v[got]);
    if (r.ec != std::errc() || (r.ptr < end && *r.ptr != '\0' && !IsSpace(*r.ptr))) break;
    p = r.ptr;
  }
  if (got < n) {
    CXPCLocaleScope cLocale;
    got = n == 3 ? std::sscanf(text, "%f %f %f", &v[0], &v[1], &v[2]) : std::sscanf(text, "%f %f", &v[0], &v[1]);
  }
  if (got != n) return false;
  std::copy(v, v + n, out);
  return true;
}

// One corner word split at its slashes: the vertex, texture and normal
// number fields (texture and normal may be absent).
struct CornerFields {
  const char* v;
  size_t vLen;
  const char* t;  // null: no texture number
  size_t tLen;
  const char* n;  // null: no normal number
  size_t nLen;
};

// The first slash in [p, end), or null. Corner words are short: a plain
// loop beats a library call here.
inline const char* FindSlash(const char* p, const char* end) {
  for (; p < end; ++p)
    if (*p == '/') return p;
  return nullptr;
}

CornerFields SplitCorner(const char* w, size_t len) {
  CornerFields f = {w, len, nullptr, 0, nullptr, 0};
  const char* end = w + len;
  const char* s1 = FindSlash(w, end);
  if (!s1) return f;
  f.vLen = static_cast<size_t>(s1 - w);
  if (s1 + 1 < end && s1[1] == '/') {
    // v//n
    f.n = s1 + 2;
    f.nLen = static_cast<size_t>(end - f.n);
    return f;
  }
  // v/t or v/t/n: the texture field runs to the next slash, the normal is
  // what follows the last one.
  f.t = s1 + 1;
  const char* next = FindSlash(f.t, end);
  f.tLen = static_cast<size_t>((next ? next : end) - f.t);
  if (next) {
    const char* last = next;
    for (const char* q = next + 1; q < end; ++q)
      if (*q == '/') last = q;
    f.n = last + 1;
    f.nLen = static_cast<size_t>(end - f.n);
  }
  return f;
}

// The 0-based index of an index number: negative numbers count back from
// count, positive ones from 1 (then shifted by base); 0 gives -1, which
// names nothing (a vertex index out of range leaves its element out, other
// indices the final repair turns into 0).
inline long ToIndex(long number, long count, long base) {
  if (number < 0) return number + count;
  if (number == 0) return -1;
  return number - 1 + base;
}

// Counted-block helpers of the reader.
template <class T>
bool AppendItem(T*& block, const T& item) {
  short failed = 0;
  void* b = MEM_Append(block, &item, 1, &failed);
  if (!b || failed) return false;
  block = static_cast<T*>(b);
  return true;
}

// Makes room for n more elements (of elementBytes each) without changing the
// count. The room is written over with zeros (what lies past the count is no
// one's; a grown block's room holds zeros already), on several threads for a
// big file, so that its pages are taken in at once rather than one by one as
// the lines are read.
template <class T>
bool ReserveMore(T*& block, long n, size_t elementBytes = sizeof(T)) {
  if (!block) return false;
  if (n <= 0) return true;
  const long count = MEM_NumbBlocks(block);
  const long want = count + n;
  if (MEM_GetTotalNumbBlocks(block) < want) {
    void* b = MEM_TotalSizeGrowExtra(block, want);
    if (!b) return false;
    block = static_cast<T*>(b);
    if (MEM_GetTotalNumbBlocks(b) < want) return false;
  }
  BZeroInParallel(reinterpret_cast<char*>(block) + static_cast<size_t>(count) * elementBytes,
                  static_cast<size_t>(n) * elementBytes);
  return true;
}

struct ObjCounts {
  long verts = 0, sets = 0, elems = 0, vnormals = 0, tverts = 0;
  long groups = 0;  // distinct names on "g" lines (counted on request)
};

bool IsElementKeyword(const Keyword& k) { return k.Is("f") || k.Is("fo") || k.Is("l") || k.Is("p"); }

void CountFile(BFile* file, ObjCounts& c, bool countGroups = false) {
  LineReader line(file);
  Keyword keyword;
  const char* args = nullptr;
  std::unordered_set<std::string> groups;
  while (line.Next()) {
    if (!SplitLine(line, keyword, args)) continue;
    const char k0 = keyword.At(0);
    if (k0 == 'v') {
      if (keyword.At(1) == 'n')
        ++c.vnormals;
      else if (keyword.At(1) == 't')
        ++c.tverts;
      else
        ++c.verts;
    } else if (k0 == 'f' || k0 == 'l' || k0 == 'p') {
      ++c.elems;
      ForEachCornerWord(args, [&c](const char*, size_t) { ++c.sets; });
    } else if (countGroups && keyword.Is("g")) {
      ForEachWord(args, [&groups](const char* w, size_t len) { groups.emplace(w, len); });
    }
  }
  c.groups = static_cast<long>(groups.size());
}

// The reading pass of one file into one mesh.
class ObjReader {
 public:
  ObjReader(GEOM* geom, const ObjCounts& counts) : g_(geom), counts_(counts), normalBase_(geom->numbVNormals) {}

  bool Reserve() {
    // Every group name takes a slot of its own, and slots fill in order:
    // widening the elements once to the file's number of names gives the
    // slots that widening by 32 at each full capacity would, without
    // rebuilding the element array (at its full reserved size) every 32
    // names, which took time and room in the square of the names. It comes
    // first, so that the element array is reserved once, at its final width.
    if (counts_.groups > g_->numbGroups) {
      g_->ExpandNumbGroups(static_cast<int>(std::min<long>(counts_.groups, INT_MAX - 31)));
      if (gMemAllocFailed || g_->numbGroups < counts_.groups) return false;
    }
    return ReserveMore(g_->verts, counts_.verts) && ReserveMore(g_->sets, counts_.sets) &&
           ReserveMore(g_->normalSets, counts_.sets) &&
           ReserveMore(g_->elems, counts_.elems, static_cast<size_t>(g_->ElemRecordSize())) &&
           ReserveMore(g_->pnormals, counts_.elems) && ReserveMore(g_->vnormals, counts_.vnormals);
  }

  // The texture record, made (with an empty range for every element read so
  // far) when missing; null when it cannot be made.
  GEOM_TEXTURE* Texture() {
    if (g_->texture) return g_->texture;
    GEOM_TEXTURE* t = g_->TexAlloc();
    if (!t) return nullptr;
    bool ok = ReserveMore(t->tverts, counts_.tverts) && ReserveMore(t->tsets, counts_.sets) &&
              ReserveMore(t->tranges, counts_.elems > g_->numbElems ? counts_.elems : g_->numbElems);
    const TEXTURE_RANGE none = {0, 0};
    for (long e = 0; ok && e < g_->numbElems; ++e) {
      ok = AppendItem(t->tranges, none);
      if (ok) ++t->numbTRanges;
    }
    if (!ok) {
      GEOM_TexFree(g_);
      return nullptr;
    }
    return t;
  }

  // false when the reading must stop (memory exhausted, or a face whose
  // material an element cannot hold).
  // args runs to end, the end of the line.
  bool Line(const Keyword& keyword, const char* args, const char* end) {
    if (keyword.Is("v")) {
      float c[3];
      const VERTEX v = ReadFloats(args, end, c, 3) ? VERTEX{c[0], c[1], c[2]} : VERTEX{0, 0, 0};
      if (!AppendItem(g_->verts, v)) return false;
      ++g_->numbVerts;
    } else if (keyword.Is("vn")) {
      float c[3];
      const VERTEX n = ReadFloats(args, end, c, 3) ? VERTEX{c[0], c[1], c[2]} : VERTEX{0, 1, 0};
      if (!AppendItem(g_->vnormals, n)) return false;
      ++g_->numbVNormals;
    } else if (keyword.Is("vt")) {
      float c[2];
      const T_VERTEX t = ReadFloats(args, end, c, 2) ? T_VERTEX{c[0], c[1]} : T_VERTEX{0, 0};
      GEOM_TEXTURE* tex = Texture();
      if (!tex) return true;  // without a texture record the line is ignored
      if (!AppendItem(tex->tverts, t)) return false;
      ++tex->numbTVerts;
    } else if (IsElementKeyword(keyword)) {
      return Element(keyword, args);
    } else if (keyword.Is("g")) {
      return Groups(args);
    } else if (keyword.Is("s")) {
      Smoothing(args);
    } else if (keyword.Is("usemtl")) {
      // The name is the rest of the line, as the writer puts it there: a
      // name with blanks keeps all its words.
      const char* w = SkipSpace(args);
      const char* e = w + (end > w ? strnlen(w, static_cast<size_t>(end - w)) : 0);
      while (e > w && IsSpace(e[-1])) --e;
      if (e > w) {
        const long m = MaterialIndex(std::string(w, static_cast<size_t>(e - w)));
        material_ = m < 0 ? 0 : m;
      }
    }
    return true;
  }

 private:
  bool Element(const Keyword& keyword, const char* args) {
    vIdx_.clear();
    nIdx_.clear();
    tIdx_.clear();
    const long tCount = g_->texture ? g_->texture->numbTVerts : 0;
    ForEachCornerWord(args, [&](const char* w, size_t len) {
      const CornerFields f = SplitCorner(w, len);
      long num = 0;
      vIdx_.push_back(ParseIndexNumber(f.v, f.vLen, &num) ? ToIndex(num, g_->numbVerts, 0) : -1);
      long normal = 0;
      if (f.n && ParseIndexNumber(f.n, f.nLen, &num)) normal = ToIndex(num, g_->numbVNormals, normalBase_);
      nIdx_.push_back(normal);
      if (f.t && ParseIndexNumber(f.t, f.tLen, &num))
        tIdx_.push_back(g_->texture ? ToIndex(num, tCount, 0) : (num == 0 ? -1 : num - 1));
    });
    if (vIdx_.empty()) return true;
    // An element keeps its material index in 16 bits: a face of a later
    // material would take the material 65,536 places before its own, so
    // the file cannot be read.
    if (material_ > GEOM_MAX_ELEM_MATERIAL) return false;
    char type = GEOM_ELEM_POLY;
    if (keyword.Is("fo"))
      type = GEOM_ELEM_POLY_O;
    else if (keyword.Is("l"))
      type = GEOM_ELEM_LINE;
    else if (keyword.Is("p"))
      type = GEOM_ELEM_POINTS;
    if (groupWords_.size() < static_cast<size_t>(g_->GroupWords())) groupWords_.resize(g_->GroupWords(), 0);
    return GEOM_AddElemAsSets(g_, vIdx_.data(), static_cast<long>(vIdx_.size()), tIdx_.data(),
                              static_cast<long>(tIdx_.size()), type, groupWords_.data(),
                              static_cast<short>(material_), nIdx_.data(), smooth_) == 1;
  }

  // The index of the material named name, added when new; -1 when it cannot
  // be added. Names are found through a hash map, so that a file with many
  // names does not search the list once for every name.
  long MaterialIndex(const std::string& name) {
    if (!materialsIndexed_) {
      // Names the mesh had before: the first entry of a name is the one found.
      for (long i = 0; i < g_->NumMaterials(); ++i) materialIndex_.emplace(g_->Material(i)->Name(), i);
      materialsIndexed_ = true;
    }
    const auto found = materialIndex_.find(name);
    if (found != materialIndex_.end()) return found->second;
    const long m = GEOM_AppendMaterialName(g_, name.c_str());
    if (m >= 0) materialIndex_.emplace(name, m);
    return m;
  }

  bool Groups(const char* args) {
    groupWords_.assign(static_cast<size_t>(g_->GroupWords()), 0);
    bool ok = true;
    ForEachWord(args, [&](const char* w, size_t len) {
      if (!ok) return;
      const std::string name(w, len);
      long word = 0;
      BString cleaned;
      const long mask = g_->AddGroupName(name.c_str(), &word, cleaned);
      if (gMemAllocFailed) {
        ok = false;
        return;
      }
      if (groupWords_.size() < static_cast<size_t>(g_->GroupWords())) groupWords_.resize(g_->GroupWords(), 0);
      // Group bits live in the low half of each word.
      if (mask != 0 && word >= 0 && static_cast<size_t>(word) < groupWords_.size())
        groupWords_[word] |= static_cast<unsigned long>(mask) & 0xFFFFFFFFul;
    });
    return ok;
  }

  void Smoothing(const char* args) {
    const char* p = SkipSpace(args);
    errno = 0;
    char* end = nullptr;
    const long v = std::strtol(p, &end, 10);
    if (end != p && errno != ERANGE && v >= INT32_MIN && v <= static_cast<long>(UINT32_MAX)) {
      smooth_ = static_cast<uint32_t>(v);
    } else if (std::strncmp(p, "off", 3) == 0) {
      smooth_ = 0;
    }
  }

  GEOM* g_;
  ObjCounts counts_;
  long normalBase_;  // normals the mesh held before the file's first "vn"
  long material_ = 0;
  unsigned long smooth_ = 0;
  std::vector<unsigned long> groupWords_;
  std::unordered_map<std::string, long> materialIndex_;
  bool materialsIndexed_ = false;
  std::vector<long> vIdx_, nIdx_, tIdx_;
};

// Frees a partial mesh unless it was handed out.
class GeomHolder {
 public:
  explicit GeomHolder(GEOM* g) : g_(g) {}
  ~GeomHolder() { GEOM_Free(g_); }
  GeomHolder(const GeomHolder&) = delete;
  GeomHolder& operator=(const GeomHolder&) = delete;
  GEOM* get() const { return g_; }
  GEOM* release() {
    GEOM* g = g_;
    g_ = nullptr;
    return g;
  }

 private:
  GEOM* g_;
};

// Leaves out the elements with a corner that names no vertex of the file
// (number 0, unreadable, or beyond the vertices), which no repair could
// point at the vertex meant, and says how many in a warning.
long DropElementsNamingNoVertex(GEOM* g, bool warn) {
  long dropped = 0;
  for (long i = 0; i < g->numbElems; ++i) {
    ELEMENT* e = g->ElemAt(i);
    for (long k = 0; k < e->numbSets; ++k) {
      const long v = g->sets[e->start + k];
      if (v < 0 || v >= g->numbVerts) {
        e->flags |= GEOM_ELEM_DELETED;
        ++dropped;
        break;
      }
    }
  }
  if (dropped == 0) return 0;
  GEOM_PurgeDeletedElems(g);
  if (!warn) return dropped;
  char text[160];
  std::snprintf(text, sizeof text, "OBJ file: left out %ld element%s with corners that name no vertex of the file",
                dropped, dropped == 1 ? "" : "s");
  bWarning(text);
  return dropped;
}

GEOM* ReadObj(BFile* file, GEOM_ProgressProc progress, long* dropped) {
  long size = 0;
  if (progress) size = file->size();

  GeomHolder holder(GEOM_AllocNumbGroups(32));
  GEOM* g = holder.get();
  if (!g || !geom_internal::Constructed(g)) return nullptr;

  ObjCounts counts;
  CountFile(file, counts, true);
  if (!file->rewind()) return nullptr;

  ObjReader reader(g, counts);
  // The texture record is made before the first element so that elements
  // written before the "vt" lines keep their texture indices and ranges.
  // Without it, as with any "vt" line that cannot make it, the texture
  // coordinates are ignored.
  if (!reader.Reserve()) return nullptr;
  if (counts.tverts > 0) reader.Texture();

  LineReader line(file);
  Keyword keyword;
  const char* args = nullptr;
  float lastReported = 0.0f;
  while (line.Next()) {
    if (progress) {
      float fraction = 0.0f;
      if (size > 0) {
        const long pos = file->tell();
        fraction = pos > 0 ? static_cast<float>(pos) / static_cast<float>(size) : 0.0f;
        if (fraction > 1.0f) fraction = 1.0f;
      }
      if ((fraction - lastReported) * 100.0f > 10.0f) {
        lastReported = fraction;
        if (progress(fraction) == 1) return nullptr;
      }
    }
    if (!SplitLine(line, keyword, args)) continue;
    if (!reader.Line(keyword, args, line.Text() + line.Length())) return nullptr;
  }
  // Compressed data that is damaged or cut short ends the lines early, as
  // the true end would: the mesh read so far is only part of the file's.
  if (const BZFile* packed = dynamic_cast<const BZFile*>(file))
    if (packed->ReadFailed()) return nullptr;

  // A record made for words that only looked like "vt" holds nothing.
  if (g->texture && g->texture->numbTVerts == 0) GEOM_TexFree(g);
  const long left = DropElementsNamingNoVertex(g, dropped == nullptr);
  if (dropped) *dropped = left;
  GEOM_VerifyAndFix(g);
  return holder.release();
}

}  // namespace

// ---------------------------------------------------------------------------

void GEOM_FileStats(BFile* file, int* numbVerts, int* numbSets, int* numbElems, int* numbVNormals,
                    int* numbTVerts) {
  ObjCounts c;
  if (file) CountFile(file, c);
  if (numbVerts) *numbVerts = SaturatingInt(c.verts);
  if (numbSets) *numbSets = SaturatingInt(c.sets);
  if (numbElems) *numbElems = SaturatingInt(c.elems);
  if (numbVNormals) *numbVNormals = SaturatingInt(c.vnormals);
  if (numbTVerts) *numbTVerts = SaturatingInt(c.tverts);
}

GEOM* GEOM_ReadObjFile(BFile* file, GEOM_ProgressProc progress) { return GEOM_ReadObjFile(file, progress, nullptr); }

GEOM* GEOM_ReadObjFile(BFile* file, GEOM_ProgressProc progress, long* droppedElements) {
  if (droppedElements) *droppedElements = 0;
  if (!file) return nullptr;
  try {
    return ReadObj(file, progress, droppedElements);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

GEOM* GEOM_ReadWavefront(const char* path, GEOM_ProgressProc progress) {
  return GEOM_ReadWavefront(path, progress, nullptr);
}

GEOM* GEOM_ReadWavefront(const char* path, GEOM_ProgressProc progress, long* droppedElements) {
  if (droppedElements) *droppedElements = 0;
  if (!path) return nullptr;
  BCriticalSectionLocker lock(sGeomReadCritSect);

  BFile* file = BFile::OpenFile(path, BFile::kOpenRead, BFile::msUseCompression);
  if (!file) {
    // The compressed and the plain name stand for one another.
    const size_t len = std::strlen(path);
    std::vector<char> ext(len + 1, '\0');
    dravoGetExtension(path, ext.data());
    const char* twin = nullptr;
    if (std::strcmp(ext.data(), "obj") == 0)
      twin = "obz";
    else if (std::strcmp(ext.data(), "obz") == 0)
      twin = "obj";
    if (twin) {
      std::vector<char> other(len + 8, '\0');
      std::memcpy(other.data(), path, len);
      ForceExtension(other.data(), twin);
      file = BFile::OpenFile(other.data(), BFile::kOpenRead, BFile::msUseCompression);
    }
  }
  if (!file) return nullptr;

  GEOM* g = GEOM_ReadObjFile(file, progress, droppedElements);
  file->Close();
  delete file;
  if (g) {
    if (g->NumMaterials() == 0) g->AddMaterialName("Preview");
    g->PurgeUnusedMaterials();
  }
  return g;
}

// ---------------------------------------------------------------------------
// Writing

namespace {

// Prints the OBJ text of a mesh; remembers whether every write succeeded.
class ObjWriter {
 public:
  ObjWriter(BFile* file, GEOM* geom) : f_(file), g_(geom) {}

  bool Write() {
    Header();
    Vertices();
    Elements();
    return ok_;
  }

 private:
  // BFile::printf formats numbers with a decimal point whatever the locale;
  // every caller passes a literal format.
  template <class... A>
  void Print(const char* format, A... args) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-security"
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    if (ok_) ok_ = f_->printf(format, args...);
#pragma GCC diagnostic pop
  }

  // The texture range of element e when it covers all n corners inside the
  // texture index list; null otherwise.
  const TEXTURE_RANGE* FullRange(long e, long n) const {
    const GEOM_TEXTURE* t = g_->texture;
    if (!t || !t->tranges || !t->tsets || e >= t->numbTRanges || e >= MEM_NumbBlocks(t->tranges)) return nullptr;
    const TEXTURE_RANGE* r = &t->tranges[e];
    const long tsets = t->numbTSets < MEM_NumbBlocks(t->tsets) ? t->numbTSets : MEM_NumbBlocks(t->tsets);
    if (r->count <= 0 || r->count < n || r->start < 0 || r->start > tsets - n) return nullptr;
    return r;
  }

  void Header() {
    Print("#\t\tnumbVerts    %ld\n", g_->numbVerts);
    if (g_->texture && g_->texture->numbTVerts == 0) GEOM_TexFree(g_);
    if (g_->texture) {
      Print("#\t\tnumbTVerts    %ld\n", g_->texture->numbTVerts);
      Print("#\t\tnumbTSets     %ld\n", g_->texture->numbTSets);
    } else {
      Print("#\t\tnumbTVerts    0\n");
      Print("#\t\tnumbTSets     0\n");
    }
    Print("#\t\tnumbElems   %ld\n", g_->numbElems);
    Print("#\t\tnumbSets    %ld\n", g_->numbSets);
    if (g_->numbVNormals >= 2) Print("#\t\tnumbVNormals    %ld\n", g_->numbVNormals);
  }

  void Vertices() {
    const long nv = g_->verts ? std::min(g_->numbVerts, MEM_NumbBlocks(g_->verts)) : 0;
    for (long i = 0; i < nv && ok_; ++i) {
      const VERTEX& v = g_->verts[i];
      Print("v %f %f %f\n", static_cast<double>(v.x), static_cast<double>(v.y), static_cast<double>(v.z));
    }
    if (const GEOM_TEXTURE* t = g_->texture) {
      const long nt = t->tverts ? std::min(t->numbTVerts, MEM_NumbBlocks(t->tverts)) : 0;
      for (long i = 0; i < nt && ok_; ++i)
        Print("vt %f %f\n", static_cast<double>(t->tverts[i].u), static_cast<double>(t->tverts[i].v));
    }
    if (g_->numbVNormals >= 2 && g_->vnormals) {
      const long nn = std::min(g_->numbVNormals, MEM_NumbBlocks(g_->vnormals));
      for (long i = 0; i < nn && ok_; ++i) {
        const VERTEX& n = g_->vnormals[i];
        Print("vn %f %f %f\n", static_cast<double>(n.x), static_cast<double>(n.y), static_cast<double>(n.z));
      }
    }
  }

  // A line that ends in a backslash is continued onto the next one when
  // read, which would take the next line into a name that ends in one; a
  // blank after such a name keeps the line whole (readers drop it).
  static const char* NameEnd(const char* name) {
    const size_t n = std::strlen(name);
    return n > 0 && name[n - 1] == '\\' ? " \n" : "\n";
  }

  void GroupLine(const ELEMENT* e) {
    if (g_->numbGroups < 1) {
      Print("g\n");
      return;
    }
    bool any = false;
    const char* end = "\n";
    const long slots = std::min(g_->numbGroups, g_->NumGroupNames());
    for (long k = 0; k < slots; ++k) {
      const char* name = g_->GroupName(k);
      if (!name || !*name) continue;
      // A name held by several slots is written once, for its first slot.
      if (g_->FindGroupByName(name) != k) continue;
      if (!((e->groups[k / 32] >> (k % 32)) & 1ul)) continue;
      Print(any ? " %s" : "g %s", name);
      any = true;
      end = NameEnd(name);
    }
    Print(any ? end : "g\n");
  }

  void Elements() {
    const long words = g_->GroupWords();
    std::vector<unsigned long> lastGroups(static_cast<size_t>(words), 0);
    long lastMaterial = -1;
    unsigned long lastSmooth = 0;
    const bool normals = g_->numbVNormals >= 2 && g_->normalSets;
    const long nSets = g_->sets ? std::min(g_->numbSets, MEM_NumbBlocks(g_->sets)) : 0;
    const long nNormalSets = g_->normalSets ? std::min(g_->numbSets, MEM_NumbBlocks(g_->normalSets)) : 0;
    const long nElems = g_->elems ? std::min(g_->numbElems, MEM_NumbBlocks(g_->elems)) : 0;

    for (long i = 0; i < nElems && ok_; ++i) {
      const ELEMENT* e = g_->ElemAt(i);
      if (static_cast<long>(e->material) != lastMaterial) {
        const long m = e->material;
        const BGeomMaterial* mat = m < g_->NumMaterials() ? g_->Material(m) : nullptr;
        if (mat) Print("usemtl %s%s", mat->Name(), NameEnd(mat->Name()));
        lastMaterial = m;
      }
      const unsigned long smooth = e->smooth & 0xFFFFFFFFul;
      if (smooth != lastSmooth) {
        Print("s %lu\n", smooth);
        lastSmooth = smooth;
      }
      if (e->flags & GEOM_ELEM_DELETED) continue;
      // An element whose corners lie outside the corner list cannot be written.
      const long n = e->numbSets;
      if (n < 0 || e->start < 0 || e->start > nSets - n) continue;

      if (words > 0 && std::memcmp(lastGroups.data(), e->groups, static_cast<size_t>(words) * sizeof(unsigned long)) != 0) {
        GroupLine(e);
        std::memcpy(lastGroups.data(), e->groups, static_cast<size_t>(words) * sizeof(unsigned long));
      }

      Print(e->type == GEOM_ELEM_LINE ? "l" : e->type == GEOM_ELEM_POINTS ? "p" : "f");
      const TEXTURE_RANGE* range = FullRange(i, n);
      for (long k = 0; k < n && ok_; ++k) {
        const long corner = e->start + k;
        Print(" %ld", g_->sets[corner] + 1);
        if (range)
          Print("/%ld", g_->texture->tsets[range->start + k] + 1);
        else if (normals)
          Print("/");
        if (normals && corner < nNormalSets) Print("/%ld", g_->normalSets[corner] + 1);
      }
      Print("\n");
    }
  }

  BFile* f_;
  GEOM* g_;
  bool ok_ = true;
};

}  // namespace

bool GEOM_WriteObjText(BFile* file, GEOM* geom) {
  if (!file || !geom) return false;
  GEOM_VerifyAndFix(geom);
  try {
    ObjWriter writer(file, geom);
    return writer.Write();
  } catch (const std::bad_alloc&) {
    return false;
  }
}

bool GEOM_WriteWavefrontObjFile(const char* path, GEOM* geom) {
  if (!geom || !path || !*path) return false;
  GEOM_VerifyAndFix(geom);

  // The file OpenFile would open for this path: the new text replaces it
  // (keeping its permissions) only once it is written whole.
  BDravoPath where(path, BPath::kPosixPath);
  const char* resolved = where.GetResolvedPath();
  const std::string target = resolved && *resolved ? resolved : path;
  BMakeParentFolders(target.c_str());
  int32_t fork = 0;
  std::string temp;
  if (!HostFork_BeginReplace(target.c_str(), &fork, &temp, true)) return false;

  // The text goes through a duplicate of the fork's descriptor, which the
  // file object closes; the fork itself is written through and committed.
  BFile* file = BFile::OpenDescriptor(fcntl(HostFork_Descriptor(fork), F_DUPFD_CLOEXEC, 0), BFile::kOpenWrite,
                                      BFile::msUseCompression);
  bool ok = file != nullptr;
  if (file) {
    try {
      ObjWriter writer(file, geom);
      ok = writer.Write();
    } catch (const std::bad_alloc&) {
      ok = false;
    }
    ok = file->Close() && ok;
    delete file;
  }
  if (!ok) {
    HostFork_AbandonReplace(fork, temp);
    return false;
  }
  if (!HostFork_CommitReplace(fork, temp, target.c_str())) return false;

  DeleteExistingVersions(path);
  BDravoPath written(path, BPath::kPosixPath);
  if (written.FileExists()) {
    const unsigned type = BFile::CompressOutputFiles() ? kTypeOBJZ : kTypeOBJ;
    written.SetMacTypeAndCreator(type, kCreator);
  }
  return true;
}
