#include "TR_ParseRIB.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>
#include <vector>

#include "BRasterLimits.h"
#include "TR_Matrix.h"
#include "TR_Objects.h"
#include "TR_Platform.h"
#include "TR_Records.h"
#include "TR_Ri.h"
#include "TR_RiInternal.h"

namespace {

// ---- Lines and fields ----

struct Reader {
  TR_World* world;
  FILE* file;
  char line[TR_RIB_LINE];
  bool NextLine() { return TR_platform_fgets(line, TR_RIB_LINE, file) != nullptr; }
};

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// The blank-separated fields of a line, each cut to 63 characters.
std::vector<std::string> Fields(const char* text) {
  std::vector<std::string> out;
  const char* p = text;
  for (;;) {
    while (IsBlank(*p)) ++p;
    if (*p == '\0') break;
    const char* start = p;
    while (*p != '\0' && !IsBlank(*p)) ++p;
    std::string field(start, static_cast<size_t>(p - start));
    if (field.size() > TR_RIB_FIELD - 1) field.resize(TR_RIB_FIELD - 1);
    out.push_back(field);
  }
  return out;
}

// Where field index starts in text (null when the line has fewer fields).
char* FieldStart(char* text, int index) {
  char* p = text;
  for (int i = 0;; ++i) {
    while (IsBlank(*p)) ++p;
    if (*p == '\0') return nullptr;
    if (i == index) return p;
    while (*p != '\0' && !IsBlank(*p)) ++p;
  }
}

std::string Field(const std::vector<std::string>& f, size_t i) { return i < f.size() ? f[i] : std::string(); }

// A number from a field; the destination keeps its value when the field is
// missing or not a number.
void ReadFloat(const std::vector<std::string>& f, size_t i, float& out) {
  if (i < f.size()) std::sscanf(f[i].c_str(), "%f", &out);
}
void ReadInt(const std::vector<std::string>& f, size_t i, int& out) {
  if (i < f.size()) std::sscanf(f[i].c_str(), "%d", &out);
}

// Whether any of count fields from first reads as a number of no value (a
// nan, an infinity, or one past any float). Such a statement is refused: a
// transform or camera setting of no value puts what follows nowhere, and
// the picture came out without it (or empty) with nothing reported.
bool NoValueText(TR_World* world, const char* keyword, const char* text) {
  float v = 0;
  if (std::sscanf(text, "%f", &v) == 1 && !std::isfinite(v)) {
    TR_reportError(world, 2, 2, "%.63s given a number of no value is ignored", keyword);
    return true;
  }
  return false;
}
bool NoValue(TR_World* world, const std::vector<std::string>& f, size_t first, size_t count) {
  for (size_t i = first; i < first + count && i < f.size(); ++i)
    if (NoValueText(world, f[0].c_str(), f[i].c_str())) return true;
  return false;
}

// The text between the first and last character (the quotes of a name).
std::string Unquoted(const std::string& s) { return s.size() >= 2 ? s.substr(1, s.size() - 2) : std::string(); }

// ---- Value lists ----

enum ItemResult { kItem, kEnd, kError };

// A position in the stream's lines; lists of geometry statements may run on
// over the following lines.
struct Cursor {
  Reader& r;
  const char* p;
  bool continues;
  // Skips blanks, moving on to the next line at the end of one when the
  // list may continue; false when there is nothing more.
  bool Fill() {
    for (;;) {
      while (IsBlank(*p)) ++p;
      if (*p != '\0') return true;
      if (!continues || !r.NextLine()) return false;
      p = r.line;
    }
  }
  // Steps past the next '[' (a list written without one starts here).
  bool Open() {
    if (!Fill()) return false;
    const char* open = std::strchr(p, '[');
    const char* close = std::strchr(p, ']');
    if (open != nullptr && (close == nullptr || open < close)) p = open + 1;
    return true;
  }
  ItemResult Number(float& out) {
    if (!Fill()) return kError;
    if (*p == ']') return kEnd;
    char* end = nullptr;
    out = std::strtof(p, &end);
    if (end == p || !(std::isfinite(out))) return kError;
    if (*end != '\0' && !IsBlank(*end) && *end != ']') return kError;
    p = end;
    return kItem;
  }
  // Steps past the list's ']' after its last item.
  bool Close() {
    if (!Fill()) return false;
    const char* close = std::strchr(p, ']');
    if (close == nullptr) return false;
    p = close + 1;
    return true;
  }
  // One blank-separated word (a field of a statement that may continue on
  // the next line).
  bool Word(std::string& out) {
    if (!Fill()) return false;
    const char* start = p;
    while (*p != '\0' && !IsBlank(*p)) ++p;
    out.assign(start, static_cast<size_t>(p - start));
    return true;
  }
};

// n numbers of a list, then its end.
bool Floats(Cursor& c, float* out, size_t n) {
  if (!c.Open()) return false;
  for (size_t i = 0; i < n; ++i)
    if (c.Number(out[i]) != kItem) return false;
  return c.Close();
}

// Triples until the list ends; false on a syntax error or more than limit.
bool Triples(Cursor& c, std::vector<float>& out, size_t limit) {
  if (!c.Open()) return false;
  out.clear();
  for (;;) {
    float x = 0, y = 0, z = 0;
    const ItemResult first = c.Number(x);
    if (first == kEnd) {
      ++c.p;
      return true;
    }
    if (first == kError || c.Number(y) != kItem || c.Number(z) != kItem) return false;
    if (out.size() / 3 >= limit) return false;
    out.insert(out.end(), {x, y, z});
  }
}

// ---- Statements ----

constexpr int kSyntax = 1;
constexpr int kNoMemory = 2;

// Shader and light names from a stream are plain names in the shader
// folder: a name that could reach elsewhere is refused.
bool PlainName(TR_World* world, const std::string& name) {
  if (name.empty() || name.find('/') != std::string::npos || name.find('\\') != std::string::npos ||
      name.find("..") != std::string::npos) {
    TR_reportError(world, 2, 2, "Shader name refused: %.63s", name.c_str());
    return false;
  }
  return true;
}

using MatrixCall = void (*)(TR_World*, float const[4][4]);

// "Transform" and "ConcatTransform": 16 values per motion sample.
void MatrixStatement(Reader& r, MatrixCall call) {
  TR_World* world = r.world;
  const int samples = world->motionSamples > 0 ? world->motionSamples : 1;
  for (int s = 0; s < samples; ++s) {
    if (s > 0 && !r.NextLine()) return;
    float m[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
    Cursor c{r, r.line, false};
    float values[16];
    const char* open = std::strchr(r.line, '[');
    if (open != nullptr) {
      c.p = open;
      size_t read = 0;
      if (c.Open())
        while (read < 16 && c.Number(values[read]) == kItem) ++read;
      // The list stops at a number of no value; taking the values before it
      // over the identity would make a different transform of the sample
      // with nothing said, so the sample is refused as a whole.
      if (read < 16 && NoValueText(world, Field(Fields(r.line), 0).c_str(), c.p)) continue;
      for (size_t i = 0; i < read; ++i) m[i / 4][i % 4] = values[i];
    }
    world->motionSampleIndex = s;
    call(world, m);
  }
}

// "Rotate", "Scale", "Translate": n numbers per motion sample, each sample
// after the first on its own line, after whatever that line's first field is.
template <size_t N, typename Call>
void NumbersStatement(Reader& r, Call call) {
  TR_World* world = r.world;
  const int samples = world->motionSamples > 0 ? world->motionSamples : 1;
  for (int s = 0; s < samples; ++s) {
    if (s > 0 && !r.NextLine()) return;
    const std::vector<std::string> f = Fields(r.line);
    if (NoValue(world, f, 1, N)) continue;
    float v[N] = {};
    for (size_t i = 0; i < N; ++i) ReadFloat(f, i + 1, v[i]);
    call(world, v);
  }
}

// The stream gives every number as a float, while the light call reads a
// few tokens as 32-bit integers: the area light's shadow samples (the bit
// pattern of 16.0 read as a count asked for a thousand million rays per
// shaded point) and the sky dome's texture slot. Those values become the
// integers they name. A host's data pointer cannot come from a stream: the
// pair is dropped rather than handing the stream's numbers on as an address.
void LightValues(TR_World* world, int& count, char** tokens, void** values) {
  int kept = 0;
  for (int i = 0; i < count; ++i) {
    if (std::strcmp(tokens[i], "hostdata") == 0) {
      TR_platform_free(world, tokens[i]);
      TR_platform_free(world, values[i]);
      continue;
    }
    int typeClass = -1;
    for (int t = 0; t < world->tokenCount; ++t)
      if (std::strcmp(world->tokenTable[t].name, tokens[i]) == 0) {
        typeClass = world->tokenTable[t].typeClass;
        break;
      }
    const bool numbers = typeClass == 0 || typeClass == 1 || typeClass == 2;
    if (numbers && (std::strcmp(tokens[i], "shadowsamples") == 0 || std::strcmp(tokens[i], "skyimage") == 0)) {
      const float given = *static_cast<float*>(values[i]);
      int32_t whole = 0;
      if (given >= 2147483520.0f)
        whole = INT32_MAX;
      else if (given > -2147483648.0f)
        whole = static_cast<int32_t>(given);
      else if (given <= -2147483648.0f)
        whole = INT32_MIN;
      std::memcpy(values[i], &whole, sizeof whole);
    }
    tokens[kept] = tokens[i];
    values[kept] = values[i];
    ++kept;
  }
  count = kept;
}

// "Surface", "Background", "Atmosphere" and "LightSource": a name and a
// parameter list starting at the given field.
template <typename Call>
void ShaderStatement(Reader& r, const std::vector<std::string>& f, int listField, bool inShaderFolder, Call call) {
  TR_World* world = r.world;
  const std::string name = Unquoted(Field(f, 1));
  if (!PlainName(world, name)) return;
  std::string path = name;
  if (inShaderFolder) {
    char const* home = TR_platform_getHomeDir();
    path = std::string(home != nullptr ? home : "") + name;
    if (path.size() > 1023) {
      TR_reportError(world, 2, 2, "Shader path too long: %.63s", name.c_str());
      return;
    }
  }
  char* list = FieldStart(r.line, listField);
  int count = 0;
  char* tokens[TR_RIB_MAX_PAIRS];
  void* values[TR_RIB_MAX_PAIRS];
  // An undeclared token was reported; the statement is not made with half
  // its parameters.
  if (TR_parse_convertStringToTokenValuePairs(world, list, &count, tokens, values) != 0) return;
  // Only the light statement names no shader file of the shader folder.
  if (!inShaderFolder) LightValues(world, count, tokens, values);
  call(world, path.c_str(), count, const_cast<char const**>(tokens), values);
  TR_parse_freeTokenValuePairs(world, count, const_cast<char const**>(tokens), values);
}

int BasisStatement(Reader& r, const std::vector<std::string>& f) {
  TR_World* world = r.world;
  TR_honourPendingAttribute(world);
  TR_Attribute* attribute = TR_objects_attribute(world, world->currentAttribute);
  if (std::strchr(r.line, '[') != nullptr) {
    Cursor c{r, r.line + f[0].size(), true};
    float u[16], v[16];
    std::string uStep, vStep;
    if (!Floats(c, u, 16) || !c.Word(uStep) || !Floats(c, v, 16) || !c.Word(vStep)) return kSyntax;
    if (attribute == nullptr) return 0;
    std::memcpy(attribute->cbMat_u, u, sizeof u);
    std::memcpy(attribute->cbMat_v, v, sizeof v);
    attribute->uStep = std::atoi(uStep.c_str());
    attribute->vStep = std::atoi(vStep.c_str());
    return 0;
  }
  if (attribute == nullptr) return 0;
  static const struct {
    const char* name;
    int kind, step;
    const float* matrix;
  } kBases[] = {{"\"hermite\"", 1, 2, TR_BasisMatrix_Hermite},
                {"\"catmull-rom\"", 2, 1, TR_BasisMatrix_CatmullRom},
                {"\"bezier\"", 3, 3, TR_BasisMatrix_Bezier},
                {"\"b-spline\"", 4, 1, TR_BasisMatrix_BSpline}};
  ReadInt(f, 2, attribute->uStep);
  ReadInt(f, 4, attribute->vStep);
  for (const auto& b : kBases) {
    if (Field(f, 1) == b.name) {
      attribute->uBasis = b.kind;
      attribute->uStep = b.step;
      std::memcpy(attribute->cbMat_u, b.matrix, sizeof attribute->cbMat_u);
    }
    if (Field(f, 3) == b.name) {
      attribute->vBasis = b.kind;
      attribute->vStep = b.step;
      std::memcpy(attribute->cbMat_v, b.matrix, sizeof attribute->cbMat_v);
    }
  }
  return 0;
}

// One patch mesh per statement, a sample per motion sample:
//   PatchMesh "bicubic" nu "nonperiodic" nv "nonperiodic" "P" [positions]
int PatchMeshStatement(Reader& r) {
  TR_World* world = r.world;
  const int samples = world->motionSamples > 0 ? world->motionSamples : 1;
  long firstNu = 0, firstNv = 0;
  for (int s = 0; s < samples; ++s) {
    if (s > 0 && !r.NextLine()) return kSyntax;
    Cursor c{r, r.line, true};
    std::string keyword, type, nuText, uWrap, nvText, vWrap;
    if (!c.Word(keyword) || !c.Word(type) || !c.Word(nuText) || !c.Word(uWrap) || !c.Word(nvText) || !c.Word(vWrap))
      return kSyntax;
    const long nu = std::strtol(nuText.c_str(), nullptr, 10), nv = std::strtol(nvText.c_str(), nullptr, 10);
    if (nu < 1 || nv < 1 || nu > TR_RIB_MAX_POINTS || nv > TR_RIB_MAX_POINTS || nu * nv > TR_RIB_MAX_POINTS)
      return kSyntax;
    // Every sample of the mesh has the size of the first.
    if (s == 0) {
      firstNu = nu;
      firstNv = nv;
    } else if (nu != firstNu || nv != firstNv) {
      return kSyntax;
    }
    std::vector<float> points;
    try {
      points.resize(static_cast<size_t>(nu * nv) * 3);
    } catch (const std::bad_alloc&) {
      return kNoMemory;
    }
    if (!Floats(c, points.data(), points.size())) return kSyntax;
    char const* tokens[1] = {"P"};
    void* values[1] = {points.data()};
    const std::string typeName = Unquoted(type), uName = Unquoted(uWrap), vName = Unquoted(vWrap);
    TR_RiPatchMeshV(world, typeName.c_str(), static_cast<int>(nu), uName.c_str(), static_cast<int>(nv),
                    vName.c_str(), 1, tokens, values);
  }
  return world->errorStatus == 257 ? kNoMemory : 0;
}

// Polygon "P" [positions] "N" [normals] "st" [texture coordinates]
int PolygonStatement(Reader& r, const std::vector<std::string>& f, bool smooth) {
  Cursor c{r, r.line + f[0].size(), true};
  std::vector<float> P;
  if (!Triples(c, P, TR_RIB_MAX_VERTICES)) return kSyntax;
  const size_t n = P.size() / 3;
  if (n == 0) return kSyntax;
  std::vector<float> N(3 * n), st(2 * n);
  if (!Floats(c, N.data(), N.size()) || !Floats(c, st.data(), st.size())) return kSyntax;
  char const* tokens[3] = {"P", "N", "st"};
  void* values[3] = {P.data(), N.data(), st.data()};
  if (smooth)
    TR_RiSmoothPolygonV(r.world, static_cast<int>(n), 3, tokens, values);
  else
    TR_RiPolygonV(r.world, static_cast<int>(n), 3, tokens, values);
  return 0;
}

// Points [positions] [widths], a pair of lists per motion sample.
int PointsStatement(Reader& r, const std::vector<std::string>& f) {
  TR_World* world = r.world;
  const int samples = world->motionSamples > 0 ? world->motionSamples : 1;
  for (int s = 0; s < samples; ++s) {
    if (s > 0 && !r.NextLine()) return kSyntax;
    Cursor c{r, r.line + (s == 0 ? f[0].size() : 0), true};
    if (s > 0) {
      std::string skip;
      if (!c.Word(skip)) return kSyntax;
    }
    std::vector<float> P;
    if (!Triples(c, P, TR_RIB_MAX_POINTS)) return kSyntax;
    const size_t n = P.size() / 3;
    std::vector<float> widths(n);
    if (n > 0 && !Floats(c, widths.data(), n)) return kSyntax;
    char const* tokens[2] = {"P", "width"};
    void* values[2] = {P.data(), widths.data()};
    TR_RiPointsV(world, static_cast<int>(n), 2, tokens, values);
  }
  return 0;
}

void OptionStatement(TR_World* world, const std::vector<std::string>& f, const char* line) {
  const std::string group = Field(f, 1), name = Field(f, 2);
  const char* open = std::strchr(line, '[');
  if (group == "\"limits\"") {
    if (open == nullptr) return;
    if (name == "\"bucketsize\"") {
      if (world->previewMode) return;
      float w = world->bucketSize[0], h = world->bucketSize[1];
      if (std::sscanf(open + 1, "%f %f", &w, &h) < 2 || !(w >= 1.0f) || !(h >= 1.0f)) return;
      world->bucketSize[0] = w;
      world->bucketSize[1] = h;
      const float rx = world->camera != nullptr ? world->camera->rasterResolution[0] : 0.0f;
      const float ry = world->camera != nullptr ? world->camera->rasterResolution[1] : 0.0f;
      world->bucketsAcross = static_cast<int32_t>(std::ceil(rx / w));
      world->bucketsDown = static_cast<int32_t>(std::ceil(ry / h));
      world->bucketsTotal = world->bucketsAcross * world->bucketsDown;
    } else if (name == "\"gridsize\"") {
      int size = world->gridSize;
      if (std::sscanf(open + 1, "%d", &size) < 1) return;
      if (size > 16384) {
        size = 16384;
        TR_RiErrorPrint(world, 42, 1, "Maximum gridsize exceeded. Clamping value.");
      }
      world->gridSize = size;
    } else if (name == "\"maxraydepth\"") {
      int depth = world->maxRayDepth;
      if (std::sscanf(open + 1, "%d", &depth) < 1) return;
      if (depth < 1) {
        depth = 1;
        TR_RiErrorPrint(world, 42, 1, "Maximum ray depth must be at least one.");
      }
      world->maxRayDepth = depth;
    }
  } else if (group == "\"rayaccelerator\"") {
    world->rayAccelerator = name == "\"voxel\"" ? 1 : name == "\"hbvo\"" ? 2 : 0;
  }
}

void DisplayStatement(TR_World* world, const std::vector<std::string>& f) {
  const std::string name = Unquoted(Field(f, 1)), type = Field(f, 2), mode = Field(f, 3);
  std::snprintf(world->displayName, sizeof world->displayName, "%s", name.c_str());
  world->displayType = type.find("framebuffer") != std::string::npos ? 1 : 2;
  if (mode == "\"rgb\"" || mode == "\"argb\"" || mode == "\"rgba\"")
    world->displayMode = 1;
  else if (mode == "\"z\"")
    world->displayMode = 2;
  else if (mode == "\"argbz\"" || mode == "\"zrgba\"" || mode == "\"rgbza\"" || mode == "\"rgbaz\"")
    world->displayMode = 4;
  world->displayFormat =
      type.find("OpenEXR") != std::string::npos && type.find("TIFF") == std::string::npos ? 1 : 2;
}

// Sample rates and filter widths size every bucket's A-buffer: the bucket
// and the filter's margin on each side, in samples. A stream is held to what
// a saved scene may ask for. Past that the render either fails for want of
// a buffer or spends gigabytes on one, and below it (no samples, a negative
// margin, a number of no value) the buffers, the rasteriser and the resolve
// disagree on where a pixel's samples lie and the picture comes out cut or
// shifted.
bool BucketSamplesFit(const TR_World* world, const float samples[2], const float filter[2]) {
  double bucket[2];
  for (int i = 0; i < 2; ++i) {
    // A bucket wider than the picture is cut to it when the frame begins.
    bucket[i] = world->bucketSize[i] >= 1.0f ? world->bucketSize[i] : 1.0;
    if (world->camera != nullptr && world->camera->rasterResolution[i] >= 1.0f)
      bucket[i] = std::min(bucket[i], double(world->camera->rasterResolution[i]));
  }
  return TR_BucketSamplesFit(bucket[0], bucket[1], samples, filter);
}

void PixelSamplesStatement(TR_World* world, const std::vector<std::string>& f) {
  float rate[2] = {world->samplingRate[0], world->samplingRate[1]};
  ReadFloat(f, 1, rate[0]);
  ReadFloat(f, 2, rate[1]);
  for (float& r : rate) {
    if (!(r >= 1.0f && r <= kTR_MostPixelSamples)) {
      TR_RiErrorPrint(world, 2, 2, "PixelSamples out of range");
      return;
    }
    // The sample grid has whole rows and columns of samples in a pixel.
    r = std::floor(r);
  }
  if (!BucketSamplesFit(world, rate, world->filterWidth)) {
    TR_RiErrorPrint(world, 2, 2, "PixelSamples asks for more samples per bucket than a render can hold");
    return;
  }
  world->samplingRate[0] = rate[0];
  world->samplingRate[1] = rate[1];
}

void PixelFilterStatement(TR_World* world, const std::vector<std::string>& f) {
  float width[2] = {world->filterWidth[0], world->filterWidth[1]};
  ReadFloat(f, 2, width[0]);
  ReadFloat(f, 3, width[1]);
  for (float& w : width) {
    if (!(w >= 0.0f && w <= kTR_WidestFilter)) {
      TR_RiErrorPrint(world, 2, 2, "PixelFilter width out of range");
      return;
    }
    // The margin is whole pixels, as the render call rounds it.
    w = std::ceil(w);
  }
  if (!BucketSamplesFit(world, world->samplingRate, width)) {
    TR_RiErrorPrint(world, 2, 2, "PixelFilter asks for more samples per bucket than a render can hold");
    return;
  }
  world->filterWidth[0] = width[0];
  world->filterWidth[1] = width[1];
  const std::string name = Field(f, 1);
  static const char* const kNames[] = {"box", "triangle", "catmull-rom", "gaussian", "sinc"};
  for (int i = 0; i < 5; ++i) {
    if (name.find(kNames[i]) != std::string::npos) {
      world->filter = i + 1;
      return;
    }
  }
}

bool InPreview(TR_World* world) { return world->previewMode != 0; }

// One statement; 0 or the error code of a geometry statement.
int Statement(Reader& r) {
  TR_World* world = r.world;
  const std::vector<std::string> f = Fields(r.line);
  // The scratch fields of the world hold the keyword and the first three
  // argument fields of the line being read.
  std::memset(world->ribScratch, 0, 4 * TR_RIB_FIELD);
  for (size_t i = 0; i < 4 && i < f.size(); ++i)
    std::snprintf(world->ribScratch + i * TR_RIB_FIELD, TR_RIB_FIELD, "%s", f[i].c_str());
  if (f.empty()) return 0;
  const std::string& k = f[0];

  if (k == "privateGlobals.version") {
    ReadFloat(f, 1, world->apiVersion);
  } else if (k == "FrameBegin") {
    int frame = 0;
    ReadInt(f, 1, frame);
    TR_RiFrameBegin(world, frame);
  } else if (k == "Shutter") {
    if (NoValue(world, f, 1, 2)) return 0;
    float open = 0, close = 0;
    ReadFloat(f, 1, open);
    ReadFloat(f, 2, close);
    TR_RiShutter(world, open, close);
  } else if (k == "Declare") {
    // The first two quoted strings of the line: the name and its type.
    std::vector<std::string> quoted;
    for (const char* p = std::strchr(r.line, '"'); p != nullptr && quoted.size() < 2;) {
      const char* end = std::strchr(p + 1, '"');
      if (end == nullptr) break;
      quoted.emplace_back(p + 1, static_cast<size_t>(end - p - 1));
      p = std::strchr(end + 1, '"');
    }
    if (quoted.size() == 2) TR_RiDeclare(world, quoted[0].c_str(), quoted[1].c_str());
  } else if (k == "FrameEnd") {
    TR_RiFrameEnd(world);
  } else if (k == "Clipping") {
    if (NoValue(world, f, 1, 2)) return 0;
    float nearClip = 0, farClip = 0;
    ReadFloat(f, 1, nearClip);
    ReadFloat(f, 2, farClip);
    TR_RiClipping(world, nearClip, farClip);
  } else if (k == "MotionBegin") {
    // The block's times are not read: two samples at 0 and 1.
    TR_RiMotionBegin(world, 2, 0.0, 1.0);
  } else if (k == "MotionEnd") {
    TR_RiMotionEnd(world);
  } else if (k == "Sides") {
    int sides = world->sides;
    ReadInt(f, 1, sides);
    TR_RiSides(world, sides);
  } else if (k == "Projection") {
    if (std::strstr(r.line, "perspective") != nullptr) {
      float fov = 90.0f;
      char* third = FieldStart(r.line, 3);
      const char* open = third != nullptr ? std::strchr(third, '[') : nullptr;
      if (open != nullptr && NoValueText(world, f[0].c_str(), open + 1)) return 0;
      if (open != nullptr) std::sscanf(open + 1, "%f", &fov);
      char const* tokens[1] = {"fov"};
      void* values[1] = {&fov};
      TR_RiProjectionV(world, "perspective", 1, tokens, values);
    } else {
      TR_RiProjectionV(world, "orthographic", 0, nullptr, nullptr);
    }
  } else if (k == "Format") {
    if (!InPreview(world) && world->camera != nullptr) {
      float size[2] = {world->camera->rasterResolution[0], world->camera->rasterResolution[1]};
      ReadFloat(f, 1, size[0]);
      ReadFloat(f, 2, size[1]);
      // A size no render could hold is refused; the picture keeps its size.
      if (BRasterSizeRenderable(size[0], size[1])) {
        world->camera->rasterResolution[0] = size[0];
        world->camera->rasterResolution[1] = size[1];
      } else {
        TR_RiErrorPrint(world, 2, 2, "Format size out of range");
      }
    }
  } else if (k == "Display") {
    if (!InPreview(world)) DisplayStatement(world, f);
  } else if (k == "Option") {
    OptionStatement(world, f, r.line);
  } else if (k == "DepthOfField") {
    if (NoValue(world, f, 1, 3)) return 0;
    float v[3] = {0, 0, 0};
    for (int i = 0; i < 3; ++i) ReadFloat(f, static_cast<size_t>(i) + 1, v[i]);
    TR_RiDepthOfField(world, v[0], v[1], v[2]);
  } else if (k == "PixelSamples") {
    if (!InPreview(world)) PixelSamplesStatement(world, f);
  } else if (k == "ShadingRate") {
    if (!InPreview(world) && !NoValue(world, f, 1, 1)) {
      float rate = 1.0f;
      ReadFloat(f, 1, rate);
      TR_RiShadingRate(world, rate);
    }
  } else if (k == "MotionFactor") {
    if (NoValue(world, f, 1, 1)) return 0;
    float factor = 1.0f;
    ReadFloat(f, 1, factor);
    TR_RiMotionFactor(world, factor);
  } else if (k == "EyeSplit") {
    if (NoValue(world, f, 1, 1)) return 0;
    float split = world->eyeSplit;
    ReadFloat(f, 1, split);
    TR_RiEyeSplit(world, split);
  } else if (k == "ObjectInstance") {
    int handle = 0;
    ReadInt(f, 1, handle);
    TR_RiObjectInstance(world, reinterpret_cast<void*>(static_cast<intptr_t>(handle)));
  } else if (k == "PixelFilter") {
    PixelFilterStatement(world, f);
  } else if (k == "AttributeBegin") {
    TR_RiAttributeBegin(world);
  } else if (k == "TransformBegin") {
    TR_RiTransformBegin(world);
  } else if (k == "AttributeEnd") {
    TR_RiAttributeEnd(world);
  } else if (k == "TransformEnd") {
    TR_RiTransformEnd(world);
  } else if (k == "Attribute") {
    if (!InPreview(world) && Field(f, 1) == "\"bound\"" && Field(f, 2) == "\"displacement\"") {
      const char* open = std::strchr(r.line, '[');
      TR_honourPendingAttribute(world);
      TR_Attribute* attribute = TR_objects_attribute(world, world->currentAttribute);
      if (open != nullptr && attribute != nullptr) std::sscanf(open + 1, "%f", &attribute->displacementBounds);
    }
  } else if (k == "Bound") {
    TR_honourPendingAttribute(world);
  } else if (k == "Transform") {
    MatrixStatement(r, TR_RiTransform);
  } else if (k == "ConcatTransform") {
    TR_honourPendingAttribute(world);
    MatrixStatement(r, TR_RiConcatTransform);
  } else if (k == "Rotate") {
    TR_honourPendingAttribute(world);
    NumbersStatement<4>(r, [](TR_World* w, const float* v) { TR_RiRotate(w, v[0], v[1], v[2], v[3]); });
  } else if (k == "Scale") {
    TR_honourPendingAttribute(world);
    NumbersStatement<3>(r, [](TR_World* w, const float* v) { TR_RiScale(w, v[0], v[1], v[2]); });
  } else if (k == "Translate") {
    TR_honourPendingAttribute(world);
    NumbersStatement<3>(r, [](TR_World* w, const float* v) { TR_RiTranslate(w, v[0], v[1], v[2]); });
  } else if (k == "WorldBegin") {
    TR_RiWorldBegin(world);
  } else if (k == "WorldEnd") {
    TR_RiWorldEnd(world);
  } else if (k == "Atmosphere" || k == "Surface" || k == "Background") {
    if (!InPreview(world)) {
      auto call = k == "Surface" ? TR_RiSurfaceV : k == "Background" ? TR_RiBackgroundV : TR_RiAtmosphereV;
      ShaderStatement(r, f, 2, true, call);
    }
  } else if (k == "LightSource") {
    ShaderStatement(r, f, 3, false, [](TR_World* w, char const* name, int n, char const** t, void** v) {
      TR_RiLightSourceV(w, name, n, t, v);
    });
  } else if (k == "Basis") {
    return BasisStatement(r, f);
  } else if (k == "PatchMesh") {
    return PatchMeshStatement(r);
  } else if (k == "Polygon" || k == "SmoothPolygon") {
    return PolygonStatement(r, f, k == "SmoothPolygon");
  } else if (k == "Points") {
    return PointsStatement(r, f);
  } else if (k == "Sphere") {
    if (NoValue(world, f, 1, 4)) return 0;
    float v[4] = {1, -1, 1, 360};
    for (int i = 0; i < 4; ++i) ReadFloat(f, static_cast<size_t>(i) + 1, v[i]);
    TR_RiSphereV(world, v[0], v[1], v[2], v[3], 0, nullptr, nullptr);
  } else if (k == "ShadingInterpolation") {
    TR_honourPendingAttribute(world);
    TR_Attribute* attribute = TR_objects_attribute(world, world->currentAttribute);
    const std::string mode = Field(f, 1);
    if (attribute != nullptr) {
      if (mode.find("smooth") != std::string::npos)
        attribute->shadingInterpolation = 2;
      else if (mode.find("constant") != std::string::npos)
        attribute->shadingInterpolation = 1;
    }
  }
  return 0;
}

std::mutex& RibFileLock() {
  static std::mutex lock;
  return lock;
}

std::string& RibFileName() {
  static std::string name;
  return name;
}

}  // namespace

int TR_parse_convertStringToTokenValuePairs(TR_World* world, char* text, int* count, char** tokens, void** values) {
  if (count == nullptr) return 1;
  *count = 0;
  if (text == nullptr || world == nullptr) return 0;
  const char* p = text;
  int pairs = 0;
  for (;;) {
    while (IsBlank(*p)) ++p;
    if (*p == '\0' || pairs >= TR_RIB_MAX_PAIRS) break;
    // The token: up to the next blank, without its quotes.
    const char* start = p;
    if (*start == '"') ++start;
    const char* end = start;
    while (*end != '\0' && !IsBlank(*end)) ++end;
    if (*end == '\0') break;  // a token without a value ends the list
    size_t length = static_cast<size_t>(end - start);
    if (length > 0 && start[length - 1] == '"') --length;
    const std::string name(start, length);
    p = end;
    while (IsBlank(*p)) ++p;
    // The value: a bracketed list or one bare item.
    const char* valueStart = p;
    const char* valueEnd = nullptr;
    int items = 1;
    if (*p == '[') {
      const char* close = std::strchr(p, ']');
      if (close == nullptr) break;  // a list that does not end on the line
      items = 1;
      for (const char* q = p + 1; q < close; ++q)
        if (IsBlank(*q) && !IsBlank(q[1]) && q[1] != ']' && q > p + 1) ++items;
      valueEnd = close + 1;
    } else {
      valueEnd = p;
      while (*valueEnd != '\0' && !IsBlank(*valueEnd)) ++valueEnd;
    }
    int typeClass = -1;
    for (int i = 0; i < world->tokenCount; ++i)
      if (std::strcmp(world->tokenTable[i].name, name.c_str()) == 0) {
        typeClass = world->tokenTable[i].typeClass;
        break;
      }
    if (typeClass < 0 || name.size() > 31) {
      TR_reportError(world, 2, 2, "%.63s Undeclared variable", name.c_str());
      TR_parse_freeTokenValuePairs(world, pairs, const_cast<char const**>(tokens), values);
      *count = 0;
      return 1;
    }
    void* value = nullptr;
    const char* inner = *valueStart == '[' ? valueStart + 1 : valueStart;
    if (typeClass == 0 || typeClass == 1 || typeClass == 2) {
      // Points and colours get room for as many points as items, and every
      // value room for a matrix: the render API reads what it expects of a
      // token (three numbers of a point, sixteen of a matrix) whatever the
      // stream gave, and finds zeros past the given ones.
      const int room = std::max(typeClass == 0 ? items : 3 * items, 16);
      float* numbers = static_cast<float*>(TR_platform_malloc(world, sizeof(float) * static_cast<unsigned>(room)));
      if (numbers != nullptr) {
        const int fill = typeClass == 0 ? items : items / 3 * 3;
        const char* q = inner;
        for (int i = 0; i < room; ++i) {
          char* next = nullptr;
          const float v = std::strtof(q, &next);
          if (next == q || next > valueEnd) {
            numbers[i] = 0.0f;
          } else {
            numbers[i] = v;
            q = next;
          }
          if (i >= fill) numbers[i] = 0.0f;
        }
      }
      value = numbers;
    } else if (typeClass == 3) {
      const char* s = inner;
      while (IsBlank(*s)) ++s;
      if (*s == '"') ++s;
      const char* e = s;
      while (e < valueEnd && *e != '"' && *e != '\0') ++e;
      if (e > s && *valueStart == '[' && e[-1] == ']') --e;
      if (e > s) {
        // A string too gets room for a matrix: a token the stream declares
        // as a string may be one the render API reads as numbers.
        const size_t length = static_cast<size_t>(e - s);
        const size_t room = std::max(length + 1, sizeof(float) * 16);
        char* copy = static_cast<char*>(TR_platform_malloc(world, static_cast<unsigned long>(room)));
        if (copy != nullptr) {
          std::memset(copy, 0, room);
          std::memcpy(copy, s, length);
        }
        value = copy;
      }
    }
    if (value != nullptr) {
      char* token = static_cast<char*>(TR_platform_malloc(world, 32));
      if (token == nullptr) {
        TR_platform_free(world, value);
      } else {
        std::snprintf(token, 32, "%s", name.c_str());
        tokens[pairs] = token;
        values[pairs] = value;
        ++pairs;
      }
    }
    p = valueEnd;
  }
  *count = pairs;
  return 0;
}

int TR_parse_convertStreamToTokenValuePairs(TR_World* world, char* text, FILE*, char*, int* count, char** tokens,
                                            void** values) {
  return TR_parse_convertStringToTokenValuePairs(world, text, count, tokens, values);
}

void TR_parse_freeTokenValuePairs(TR_World* world, int count, char const** tokens, void** values) {
  for (int i = 0; i < count; ++i) {
    TR_platform_free(world, const_cast<char*>(tokens[i]));
    TR_platform_free(world, values[i]);
  }
}

int TR_parseRIB(TR_World* world, FILE* file) {
  if (world == nullptr || file == nullptr) return 0;
  world->abortRender = 0;
  world->cannotContinue = 0;
  world->heldFailure = nullptr;
  world->worldFailure[0] = 0;
  const time_t now = std::time(nullptr);
  char stamp[128] = "";
  struct tm local;
  if (localtime_r(&now, &local) != nullptr) std::strftime(stamp, sizeof stamp, "%c", &local);
  TR_reportError(world, 2, 0, "Rendering began at %s", stamp);
  world->beginTime = now;
  world->objectCounter = 0;
  world->motionSamples = 1;
  world->currentAttribute = 0;
  world->viewTarget[0] = world->viewTarget[1] = world->viewTarget[2] = 0.0f;
  world->newAttributePending = 0;

  long length = 0;
  const long start = std::ftell(file);
  if (start >= 0 && std::fseek(file, 0, SEEK_END) == 0) {
    length = std::ftell(file);
    std::fseek(file, start, SEEK_SET);
  }
  Reader r{world, file, {}};
  if (!r.NextLine()) return 0;
  for (;;) {
    if (world->abortRender == 1) {
      TR_RiFrameEnd(world);
      return 0;
    }
    if (!world->previewMode) TR_platform_multiTask(world);
    if (world->hostFuncs.parseProgress != nullptr && length > 0) {
      const long at = std::ftell(file);
      world->hostFuncs.parseProgress(static_cast<int>(static_cast<double>(at) / static_cast<double>(length) * 100.0));
    }
    const int result = Statement(r);
    if (result != 0) return result;
    if (!r.NextLine()) return 0;
  }
}

int TR_platform_SMP_previewRenderFile(FILE* rib, int width, int height, float displacementBound, int pixelSamples,
                                      float shadingRate, TR_World* world, TR_shaderTree_* previewSurface) {
  if (world == nullptr) {
    TR_RiBegin(&world, nullptr);
    if (world == nullptr) {
      TR_RiErrorPrint(nullptr, 2, 2, "RiBegin failed");
      return 2;
    }
  }
  world->previewMode = 1;
  world->keepTextures = 1;
  world->previewSurface = previewSurface;
  world->previewShadingRate = std::sqrt(shadingRate > 0.0f ? shadingRate : 1.0f);
  world->previewDisplacementBound = displacementBound;
  if (world->camera != nullptr) {
    world->camera->rasterResolution[0] = static_cast<float>(width);
    world->camera->rasterResolution[1] = static_cast<float>(height);
    world->camera->pixelAspectRatio = 1.0f;
  }
  world->displayType = 1;
  world->displayMode = 1;
  const int samples = pixelSamples > 0 ? pixelSamples : 1;
  world->samplingRate[0] = world->samplingRate[1] = static_cast<float>(samples);
  world->samplingRateStep[0] = world->samplingRateStep[1] = 1.0f / static_cast<float>(samples);
  world->samplingRateInset[0] = world->samplingRateInset[1] = 0.5f / static_cast<float>(samples);
  const int result = TR_parseRIB(world, rib);
  if (result == 0 && rib != nullptr) std::fclose(rib);
  return result;
}

void TR_platform_setRIBFileName(char const* path) {
  std::lock_guard<std::mutex> guard(RibFileLock());
  RibFileName() = path != nullptr ? path : "";
}

char const* TR_platform_getRIBFileName() {
  std::lock_guard<std::mutex> guard(RibFileLock());
  return RibFileName().c_str();
}

int parseRIBThreadEntry(void*) {
  std::string path;
  {
    std::lock_guard<std::mutex> guard(RibFileLock());
    path = RibFileName();
  }
  TR_World* world = nullptr;
  TR_RiBegin(&world, nullptr);
  if (world == nullptr) {
    TR_RiErrorPrint(nullptr, 2, 2, "RiBegin failed");
    return 0;
  }
  FILE* file = TR_platform_fopen(path.c_str(), "r");
  if (file == nullptr) {
    TR_RiErrorPrint(world, 2, 2, "Unable to open file");
  } else {
    TR_parseRIB(world, file);
    std::fclose(file);
  }
  TR_RiEnd(world);
  return 0;
}
