// The inline mesh block of scene files: its reader and the writer of its
// body.
#include "DEGeomBlock.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "BError.h"
#include "BFile.h"
#include "BString.h"
#include "DEParser.h"
#include "GEOM.h"
#include "GEOM_Elements.h"
#include "MEM.h"
#include "XMLStringRes.h"

namespace {

// What the reader keeps from one line to the next. The group bits and the
// material start afresh with every block; the smoothing group does not,
// so a block without "s" lines takes the one the block before left.
struct ReaderState {
  GEOM* geom = nullptr;
  long material = 0;
  std::vector<unsigned long> groupBits;
  unsigned long smooth = 0;
  bool badTexture = false;
  long sizeLimit = 0;  // no count beyond this is reserved
  // An element of a material past the last one an element can hold ends
  // the block's elements: the mesh is not read.
  bool tooManyMaterials = false;
  // The index of each material name of the mesh being read, so that a block
  // of many materials does not search the list once for every line.
  std::unordered_map<std::string, long> materialIndex;
  std::vector<long> corners;
  std::vector<long> textureCorners;
};
ReaderState sState;

constexpr int kLineSize = 4096;

GEOM* Geom(DEParser* parser) { return static_cast<GEOM*>(parser->Data()); }

double Round6(double value) { return std::floor(value * 1000000.0 + 0.5) / 1000000.0; }

// Room for n more entries of a counted block, the count unchanged.
template <class T>
bool Reserve(T*& block, long n) {
  if (!block || n <= 0) return block != nullptr;
  const long want = MEM_NumbBlocks(block) + n;
  if (MEM_GetTotalNumbBlocks(block) >= want) return true;
  void* grown = MEM_TotalSizeGrowExtra(block, want);
  if (!grown) return false;
  block = static_cast<T*>(grown);
  return true;
}

template <class T>
bool Append(T*& block, const T& item) {
  short failed = 0;
  void* grown = MEM_Append(block, &item, 1, &failed);
  if (!grown || failed) return false;
  block = static_cast<T*>(grown);
  return true;
}

// A count line reserves room for what follows. The count is only a hint:
// a damaged count may not make a read take more memory than the file
// could ever fill.
long ReserveCount(long n) {
  if (n < 0) return 0;
  const long limit = sState.sizeLimit;
  return n >= limit ? limit : n + 1;
}

// The mesh's texture record, made when missing with an empty range for
// every element read so far.
GEOM_TEXTURE* Texture(GEOM* g) {
  if (g->texture) return g->texture;
  GEOM_TEXTURE* t = g->TexAlloc();
  if (!t) return nullptr;
  const TEXTURE_RANGE none = {0, 0};
  for (long e = 0; e < g->numbElems; ++e) {
    if (!Append(t->tranges, none)) {
      GEOM_TexFree(g);
      return nullptr;
    }
    ++t->numbTRanges;
  }
  return t;
}

void ReadLine(BFile* f, char* line) {
  line[0] = '\0';
  DEReadLineInto(f, line, kLineSize, false);
}

// The rest of the line, however long: the writer puts a face's corners and
// an element's groups on one line each, so a many-sided face or a face in
// many groups would otherwise come back cut short (its last corner number
// cut mid-digits).
std::string ReadWholeLine(BFile* f) {
  BString line;
  f->readUntilEOLBStr(line, false);
  return std::string(line.c_str());
}

bool ReadLong(const char* text, long* out) {
  errno = 0;
  char* end = nullptr;
  const long v = std::strtol(text, &end, 10);
  if (end == text || errno == ERANGE) return false;
  *out = v;
  return true;
}

// The 0-based index of a vertex or texture vertex number: numbers count
// from 1, negative ones back from the last of the count read so far (-1 is
// the last), as in OBJ files; 0 names nothing and gives -1.
long Index(long number, long count) {
  if (number < 0) return number < -count ? -1 : count + number;
  return number - 1;
}

void* Cmd_vertex(BFile* f, DEParser* parser, char*, char*, void*) {
  char line[kLineSize];
  ReadLine(f, line);
  GEOM* g = Geom(parser);
  float x = 0.0f, y = 0.0f, z = 0.0f;
  sscanf(line, "%f %f %f", &x, &y, &z);
  if (g && Append(g->verts, VERTEX{x, y, z})) ++g->numbVerts;
  return nullptr;
}

void* Cmd_textureVertex(BFile* f, DEParser* parser, char*, char*, void*) {
  char line[kLineSize];
  ReadLine(f, line);
  GEOM* g = Geom(parser);
  float u = 0.0f, v = 0.0f;
  sscanf(line, "%f %f", &u, &v);
  GEOM_TEXTURE* t = g ? Texture(g) : nullptr;
  if (!t) return nullptr;
  const T_VERTEX tv = {static_cast<float>(Round6(u)), static_cast<float>(Round6(v))};
  if (Append(t->tverts, tv)) ++t->numbTVerts;
  return nullptr;
}

void* Cmd_count(BFile* f, DEParser* parser, char* keyword, char*, void*) {
  char line[kLineSize];
  ReadLine(f, line);
  GEOM* g = Geom(parser);
  long n = 0;
  if (!g || !ReadLong(line, &n)) return nullptr;
  const long room = ReserveCount(n);
  if (strcmp(keyword, "numbVerts") == 0) {
    Reserve(g->verts, room);
    if (g->parentVertIndexes) Reserve(g->parentVertIndexes, room);
  } else if (strcmp(keyword, "numbTVerts") == 0) {
    if (n > 0)
      if (GEOM_TEXTURE* t = Texture(g)) Reserve(t->tverts, room);
  } else if (strcmp(keyword, "numbElems") == 0) {
    Reserve(g->elems, room);
    Reserve(g->pnormals, room);
    if (g->texture) Reserve(g->texture->tranges, room);
  } else if (strcmp(keyword, "numbSets") == 0) {
    Reserve(g->sets, room);
    Reserve(g->normalSets, room);
    sState.corners.reserve(static_cast<size_t>(room > 4096 ? 4096 : room));
  } else if (strcmp(keyword, "numbTSets") == 0) {
    if (n > 0 && g->texture) Reserve(g->texture->tsets, room);
  }
  return nullptr;
}

void* Cmd_element(BFile* f, DEParser* parser, char* keyword, char*, void*) {
  std::string text = ReadWholeLine(f);
  char* line = &text[0];
  GEOM* g = Geom(parser);
  if (!g) return nullptr;
  std::vector<long>& corners = sState.corners;
  std::vector<long>& tcorners = sState.textureCorners;
  corners.clear();
  tcorners.clear();
  const long textureCount = g->texture ? g->texture->numbTVerts : 0;
  if (sState.tooManyMaterials) return nullptr;
  char* save = nullptr;
  for (char* token = strtok_r(line, " \t", &save); token; token = strtok_r(nullptr, " \t", &save)) {
    // A word that begins with "#" starts a comment that runs to the end of
    // the line (no corner word can begin so), as in OBJ files.
    if (*token == '#') break;
    // vertex[/texture[/normal]]; the normal is not kept.
    long vertex = 0;
    if (!ReadLong(token, &vertex)) vertex = 0;
    const long index = Index(vertex, g->numbVerts);
    corners.push_back(index < 0 || index >= g->numbVerts ? -1 : index);  // -1 is repaired below
    const char* slash = strchr(token, '/');
    if (slash && slash[1] != '/' && slash[1] != '\0') {
      long texture = 0;
      long t = ReadLong(slash + 1, &texture) ? Index(texture, textureCount) : -1;
      if (t < 0 || t >= textureCount) {
        sState.badTexture = true;
        t = 0;
      }
      tcorners.push_back(t);
    }
  }
  if (corners.empty()) return nullptr;
  if (sState.material > GEOM_MAX_ELEM_MATERIAL) {
    // Stored in 16 bits, the element would take a material 65,536 places
    // before its own.
    sState.tooManyMaterials = true;
    DEWarnValue(f, keyword,
                BString::Format("uses material %ld of its mesh, past the %ld an element can name; the mesh is not read",
                                sState.material + 1, GEOM_MAX_ELEM_MATERIAL + 1)
                    .c_str());
    return nullptr;
  }
  char type = GEOM_ELEM_POLY;
  if (strcmp(keyword, "fo") == 0)
    type = GEOM_ELEM_POLY_O;
  else if (strcmp(keyword, "l") == 0)
    type = GEOM_ELEM_LINE;
  else if (strcmp(keyword, "p") == 0)
    type = GEOM_ELEM_POINTS;
  std::vector<unsigned long>& bits = sState.groupBits;
  if (bits.size() < static_cast<size_t>(g->GroupWords())) bits.resize(static_cast<size_t>(g->GroupWords()), 0);
  GEOM_AddElemAsSets(g, corners.data(), static_cast<long>(corners.size()), tcorners.data(),
                     static_cast<long>(tcorners.size()), type, bits.empty() ? nullptr : bits.data(),
                     static_cast<short>(static_cast<unsigned short>(sState.material)), nullptr, sState.smooth);
  return nullptr;
}

void* Cmd_material(BFile* f, DEParser* parser, char*, char*, void*) {
  char line[kLineSize];
  ReadLine(f, line);
  GEOM* g = Geom(parser);
  if (!g) return nullptr;
  // The first entry of a name is the one found, as GEOM_AddMaterialName
  // finds it; a name that cannot be added (an empty one) gives material 0.
  std::unordered_map<std::string, long>& index = sState.materialIndex;
  if (index.empty())
    for (long i = g->NumMaterials() - 1; i >= 0; --i) index[g->Material(i)->Name()] = i;
  long m = -1;
  const auto found = *line ? index.find(line) : index.end();
  if (found != index.end()) {
    m = found->second;
  } else if (*line) {
    m = GEOM_AppendMaterialName(g, line);
    if (m >= 0) index.emplace(line, m);
  }
  // Past the last material an element can hold the index is kept: the
  // block's next element fails the read.
  sState.material = m >= 0 ? m : 0;
  return nullptr;
}

void* Cmd_smooth(BFile* f, DEParser*, char*, char*, void*) {
  char line[kLineSize];
  ReadLine(f, line);
  long n = 0;
  if (strncmp(line, "off", 3) == 0 || strncmp(line, "OFF", 3) == 0)
    sState.smooth = 0;
  else if (ReadLong(line, &n))
    sState.smooth = static_cast<uint32_t>(n);  // written as a 32-bit number
  return nullptr;
}

void* Cmd_groups(BFile* f, DEParser* parser, char*, char*, void*) {
  std::string text = ReadWholeLine(f);
  char* line = &text[0];
  GEOM* g = Geom(parser);
  if (!g) return nullptr;
  std::vector<unsigned long>& bits = sState.groupBits;
  const long words = g->numbGroups / 32 > 1 ? g->numbGroups / 32 : 1;
  bits.assign(static_cast<size_t>(words), 0);
  char* save = nullptr;
  for (char* name = strtok_r(line, " \t\r\n", &save); name; name = strtok_r(nullptr, " \t\r\n", &save)) {
    long word = 0;
    BString cleaned;
    const long mask = GEOM_AddGroupName(g, name, &word, &cleaned);
    if (gMemAllocFailed) return nullptr;
    if (bits.size() < static_cast<size_t>(g->GroupWords())) bits.resize(static_cast<size_t>(g->GroupWords()), 0);
    if (mask != 0 && word >= 0 && static_cast<size_t>(word) < bits.size())
      bits[static_cast<size_t>(word)] |= static_cast<unsigned long>(mask) & 0xFFFFFFFFul;
  }
  return nullptr;
}

void* Cmd_skipLine(BFile* f, DEParser*, char*, char*, void*) {
  char line[kLineSize];
  ReadLine(f, line);
  return nullptr;
}

// The texture index of a corner of element e when the element has one for
// every corner; -1 otherwise.
long TextureCorner(const GEOM* g, long e, long corner, long corners) {
  const GEOM_TEXTURE* t = g->texture;
  if (!t || !t->tranges || !t->tsets || e >= t->numbTRanges) return -1;
  const TEXTURE_RANGE& r = t->tranges[e];
  if (r.count != corners || r.start < 0 || r.start + corners > t->numbTSets) return -1;
  return t->tsets[r.start + corner];
}

}  // namespace

void DE_ClearParserGroupBits() {
  sState.groupBits.clear();
  sState.groupBits.shrink_to_fit();
}

GEOM* ParseGeom(BFile* file, DEScene* scene) {
  if (!file) return nullptr;
  DE_ClearParserGroupBits();
  sState.material = 0;
  sState.tooManyMaterials = false;
  sState.materialIndex.clear();
  sState.badTexture = false;
  sState.corners.clear();
  sState.textureCorners.clear();
  // Every entry of a count takes at least two bytes of the file.
  const long size = file->size();
  sState.sizeLimit = size > 0 ? size / 2 + 1 : 1;
  GEOM* g = GEOM_Alloc();
  if (!g) return nullptr;
  GEOM_MakeDefaultMaterial(g);
  DEParser parser;
  parser.SetScene(scene);
  parser.SetData(g);
  parser.AddCommand("v", Cmd_vertex, false);
  parser.AddCommand("vt", Cmd_textureVertex, false);
  for (const char* k : {"numbVerts", "numbTVerts", "numbElems", "numbSets", "numbTSets"})
    parser.AddCommand(k, Cmd_count, false);
  for (const char* k : {"f", "fo", "l", "p"}) parser.AddCommand(k, Cmd_element, false);
  parser.AddCommand("usemtl", Cmd_material, false);
  parser.AddCommand("s", Cmd_smooth, false);
  parser.AddCommand("g", Cmd_groups, false);
  for (const char* k : {"#", "c_interp", "d_interp", "bevel", "shadow_obj", "o", "mtllib", "maplib", "usemap"})
    parser.AddCommand(k, Cmd_skipLine, false);
  parser.ParseAsciiStream(file);
  sState.materialIndex.clear();
  if (sState.tooManyMaterials) {
    sState.tooManyMaterials = false;
    sState.badTexture = false;
    g->Destroy();
    return nullptr;
  }
  if ((g->texture && g->texture->numbTVerts == 0) || sState.badTexture) {
    bWarning(XMLStringResGetLocStr(1031, 62,
                                   "The texture coordinates of a mesh in the file name texture vertices it does not "
                                   "have; the mesh is read without texture coordinates.")
                 .c_str());
    GEOM_TexFree(g);
  }
  sState.badTexture = false;
  GEOM_VerifyAndFix(g);
  return g;
}

bool WriteCustomGeomBlock(BFile* file, GEOM* g) {
  if (!file || !g) return true;
  bool ok = true;
  auto print = [&](const char* format, auto... args) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-security"
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    if (ok) ok = file->printf(format, args...);
#pragma GCC diagnostic pop
  };
  print("\t\tnumbVerts    %ld\n", g->numbVerts);
  if (g->texture && g->texture->numbTVerts == 0) GEOM_TexFree(g);
  if (g->texture) {
    print("\t\tnumbTVerts    %ld\n", g->texture->numbTVerts);
    print("\t\tnumbTSets     %ld\n", g->texture->numbTSets);
  } else {
    print("\t\tnumbTVerts    0\n");
    print("\t\tnumbTSets     0\n");
  }
  print("\t\tnumbElems   %ld\n", g->numbElems);
  print("\t\tnumbSets    %ld\n", g->numbSets);
  const long verts = g->verts ? std::min(g->numbVerts, MEM_NumbBlocks(g->verts)) : 0;
  for (long i = 0; i < verts && ok; ++i)
    print("\t\tv %f %f %f\n", static_cast<double>(g->verts[i].x), static_cast<double>(g->verts[i].y),
          static_cast<double>(g->verts[i].z));
  if (const GEOM_TEXTURE* t = g->texture) {
    const long n = t->tverts ? std::min(t->numbTVerts, MEM_NumbBlocks(t->tverts)) : 0;
    for (long i = 0; i < n && ok; ++i)
      print("\t\tvt %f %f\n", Round6(t->tverts[i].u), Round6(t->tverts[i].v));
  }
  const long words = g->GroupWords();
  std::vector<unsigned long> lastGroups(static_cast<size_t>(words), 0);
  long lastMaterial = -1;
  long lastSmooth = -1;
  const long sets = g->sets ? std::min(g->numbSets, MEM_NumbBlocks(g->sets)) : 0;
  const long elems = g->elems ? std::min(g->numbElems, MEM_NumbBlocks(g->elems)) : 0;
  for (long i = 0; i < elems && ok; ++i) {
    const ELEMENT* e = g->ElemAt(i);
    if (e->flags & GEOM_ELEM_DELETED) continue;
    const long n = e->numbSets;
    if (n < 0 || e->start < 0 || e->start > sets - n) continue;
    const long m = e->material;
    if (m != lastMaterial && m < g->NumMaterials()) {
      print("\t\tusemtl %s\n", g->Material(m)->Name());
      lastMaterial = m;
    }
    const long smooth = static_cast<long>(e->smooth & 0xFFFFFFFFul);
    if (smooth != lastSmooth) {
      print("\t\ts %d\n", static_cast<int>(static_cast<uint32_t>(smooth)));
      lastSmooth = smooth;
    }
    if (words > 0 && memcmp(lastGroups.data(), e->groups, static_cast<size_t>(words) * sizeof(unsigned long)) != 0) {
      print("\t\tg");
      const long slots = std::min(g->numbGroups, g->NumGroupNames());
      for (long k = 0; k < slots; ++k) {
        const char* name = g->GroupName(k);
        if (name && *name && ((e->groups[k / 32] >> (k % 32)) & 1ul)) print("\t\t%s", name);
      }
      print("\n");
      memcpy(lastGroups.data(), e->groups, static_cast<size_t>(words) * sizeof(unsigned long));
    }
    print(e->type == GEOM_ELEM_LINE ? "\t\tl" : e->type == GEOM_ELEM_POINTS ? "\t\tp" : "\t\tf");
    const bool textured = n > 0 && TextureCorner(g, i, 0, n) >= 0;
    for (long k = 0; k < n && ok; ++k) {
      print(" %d", static_cast<int>(g->sets[e->start + k] + 1));
      if (textured) print("/%d", static_cast<int>(TextureCorner(g, i, k, n) + 1));
    }
    print("\n");
  }
  return ok;
}
