// The path section of an actor block ("path3DData" with one "path" block
// per path), read into and written from the actor's motion paths, and the
// placement that posing takes from them.

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "BFile.h"
#include "DEActor3D.h"
#include "DEMovie.h"
#include "DEParser.h"
#include "DEPath.h"
#include "DEScene.h"
#include "MAT.h"

namespace {

// What one actor's paths may cost when read: a path's cost is its frame
// count times its curve count (the samples and preview frames it makes),
// and the paths of an actor share one budget. A file beyond these holds no
// motion path this program could use; the lines that would pass them are
// skipped rather than made into gigabytes of samples.
constexpr int64_t kMaxReadCost = 200000;
constexpr int kMaxReadPaths = 256;

// Node lines of a path block count from the block's start; "name" starts
// the count again too.
int sNodeCounter = 0;

int64_t Cost(int64_t frames, int64_t nodes) { return std::max<int64_t>(frames, 0) * std::max<int64_t>(nodes - 1, 1); }
int64_t Cost(const DEPath& p) { return Cost(int(p.frameCount), p.NodeCount()); }

// What the paths of one whole read may take in memory, every actor's and
// every included file's together: a budget per actor alone would let a
// file of many small actors, each asking for a long range, ask for
// gigabytes. A path holds its nodes, one preview node per frame, and per
// curve the samples of every frame and an arc-length table that a later
// rebuild may make 600 points long (ten times twice the default 30 steps).
constexpr int64_t kMaxReadBytes = int64_t(256) << 20;
constexpr int64_t kDensestTable = 2 * 30 * 10;
int64_t sReadBytes = 0;

int64_t Bytes(int64_t frames, int64_t nodes) {
  const int64_t f = std::max<int64_t>(frames, 0), n = std::max<int64_t>(nodes, 0);
  const int64_t curves = std::max<int64_t>(n - 1, 0);
  const int64_t perCurve = int64_t(sizeof(DEPathCurve)) + f * int64_t(sizeof(DEPathCurveVertex)) +
                           kDensestTable * int64_t(sizeof(DEPathSegment) + sizeof(DEPathCurveVertex));
  return int64_t(sizeof(DEPath)) + (f + n) * int64_t(sizeof(DEPathNode)) + curves * perCurve;
}
int64_t Bytes(const DEPath& p) { return Bytes(int(p.frameCount), p.NodeCount()); }

// The paths of one "path3DData" section are read aside and appended to the
// actor's list when the section closes, so that the list grows once per
// section rather than once per path.
struct SectionRead {
  DEActor3D* actor = nullptr;
  std::vector<std::unique_ptr<DEPath>> paths;
  int64_t spent = 0;  // the cost of the actor's paths and of those read so far
  DEPath* Current() { return paths.empty() ? nullptr : paths.back().get(); }
  // Whether the current path may grow to the given frames and nodes, within
  // the actor's budget and the read's; Take then spends it.
  bool Affords(int64_t frames, int64_t nodes) {
    DEPath* p = Current();
    return p && spent - Cost(*p) + Cost(frames, nodes) <= kMaxReadCost &&
           sReadBytes - Bytes(*p) + Bytes(frames, nodes) <= kMaxReadBytes;
  }
  void Take(int64_t frames, int64_t nodes) {
    DEPath* p = Current();
    spent += Cost(frames, nodes) - Cost(*p);
    sReadBytes += Bytes(frames, nodes) - Bytes(*p);
  }
};

SectionRead* Section(DEParser* parser) { return parser ? static_cast<SectionRead*>(parser->Data()) : nullptr; }

}  // namespace

void DEPathReadBudgetReset() { sReadBytes = 0; }

void* DEPathSectionCmd(BFile* f, DEParser* parser, char*, char*, void*) {
  DEActor3D* a = parser ? static_cast<DEActor3D*>(parser->Data()) : nullptr;
  if (!a) return nullptr;  // the general syntax skips the section
  SectionRead section;
  section.actor = a;
  if (DEPaths* existing = a->PathsIfAny())
    for (int i = 0; i < existing->PathCount(); ++i) section.spent += Cost((*existing)[i]);
  DEParser sub;
  sub.SetScene(parser->Scene());
  sub.SetItemName(parser->ItemName().c_str());
  sub.SetData(&section);
  sub.AddCommand("path", DEPathBlockCmd, true);
  sub.ParseAsciiStream(f);
  if (section.paths.empty()) return nullptr;
  // Appended after the paths the actor has; each copy is rebuilt whole.
  DEPaths& paths = a->Paths();
  const int count = paths.PathCount();
  paths.Size(static_cast<uint64_t>(count + static_cast<int>(section.paths.size())), true);
  if (paths.PathCount() != count + static_cast<int>(section.paths.size())) return nullptr;
  for (size_t i = 0; i < section.paths.size(); ++i) paths[count + static_cast<int>(i)].Set(section.paths[i].get());
  return nullptr;
}

void* DEPathBlockCmd(BFile* f, DEParser* parser, char*, char*, void*) {
  SectionRead* section = Section(parser);
  const int had = section && section->actor && section->actor->PathsIfAny() ? section->actor->PathsIfAny()->PathCount() : 0;
  if (!section || had + static_cast<int>(section->paths.size()) >= kMaxReadPaths ||
      section->spent + Cost(30, 2) > kMaxReadCost || sReadBytes + Bytes(30, 2) > kMaxReadBytes) {
    DEParser::IgnoreNextBlock(f);
    return nullptr;
  }
  section->paths.emplace_back(new DEPath);
  section->spent += Cost(*section->Current());
  sReadBytes += Bytes(*section->Current());
  sNodeCounter = 0;
  DEParser sub;
  sub.SetScene(parser->Scene());
  sub.SetData(section);
  for (const char* k : {"name", "startframe", "endframe", "color", "absolute", "jumpStart", "active", "moveBy", "node"})
    sub.AddCommand(k, DEPathKeywordCmd, false);
  sub.ParseAsciiStream(f);
  section->Current()->Rebuild();
  return nullptr;
}

void* DEPathKeywordCmd(BFile* f, DEParser* parser, char* keyword, char*, void*) {
  SectionRead* section = Section(parser);
  DEPath* path = section ? section->Current() : nullptr;
  if (!keyword) return nullptr;
  if (strcmp(keyword, "name") == 0) {
    BString word;
    if (!f->getwordBStr(word) || !path) return nullptr;
    path->SetName(word.c_str());
    sNodeCounter = 0;
    return nullptr;
  }
  if (strcmp(keyword, "moveBy") == 0 || strcmp(keyword, "node") == 0) {
    const bool node = keyword[0] == 'n';
    double v[20] = {};
    const int count = node ? 20 : 3;
    if (!f->getdouble(&v[0])) return nullptr;
    for (int i = 1; i < count; ++i)
      if (!f->getdouble(&v[i])) break;  // the missing ones read as 0
    if (!path) return nullptr;
    // A number beyond what a double holds would be written back as no
    // number at all, and the line lost on the next read: it is not taken.
    for (int i = 0; i < count; ++i)
      if (!std::isfinite(v[i])) return nullptr;
    if (!node) {
      // Moved back by the old offset, then by the new: the nodes present
      // now follow, and moveBy ends as given; not when that would take a
      // node present beyond what a double holds.
      const double back[3] = {-double(path->moveBy[0]), -double(path->moveBy[1]), -double(path->moveBy[2])};
      if (!path->MoveKeepsNumbers(back, v)) return nullptr;
      path->MoveBy(-double(path->moveBy[0]), -double(path->moveBy[1]), -double(path->moveBy[2]));
      path->MoveBy(v[0], v[1], v[2]);
      return nullptr;
    }
    if (sNodeCounter < 0 || sNodeCounter >= path->NodeCount()) {
      const int n = path->NodeCount();
      if (!section->Affords(int(path->frameCount), n + 1)) return nullptr;
      section->Take(int(path->frameCount), n + 1);
      path->nodes.Size(static_cast<uint64_t>(n + 1), true);
      if (path->NodeCount() != n + 1) return nullptr;
      path->nodes[n] = DEPathNode();
      // The new node is built with the path at the block's end.
      sNodeCounter = n;
    }
    DEPathNode& d = path->nodes[sNodeCounter];
    for (int k = 0; k < 3; ++k) {
      d.position[k] = v[k];
      d.offset[k] = v[3 + k];
      d.rotation[k] = v[6 + k];
      d.scale[k] = v[9 + k];
    }
    DEPathCurveHandleVector* handles[2] = {&d.inHandle, &d.outHandle};
    for (int h = 0; h < 2; ++h) {
      handles[h]->spare = v[12 + 4 * h];
      handles[h]->yaw = v[13 + 4 * h];
      handles[h]->pitch = v[14 + 4 * h];
      handles[h]->length = v[15 + 4 * h];
    }
    ++sNodeCounter;
    return nullptr;
  }
  if (strcmp(keyword, "color") == 0) {
    long c[4] = {0, 0, 0, 0};
    if (!f->getlong(&c[0])) return nullptr;
    for (int i = 1; i < 4; ++i)
      if (!f->getlong(&c[i])) break;
    if (path)
      for (int i = 0; i < 4; ++i) path->color[i] = static_cast<int>(c[i]);
    return nullptr;
  }
  long lv = 0;
  if (!f->getlong(&lv) || !path) return nullptr;
  const int v = static_cast<int>(std::max<long>(INT32_MIN, std::min<long>(INT32_MAX, lv)));
  if (strcmp(keyword, "startframe") == 0) {
    if (int(path->startframe) == v && int64_t(path->endframe) == int64_t(v) + 1) return nullptr;
    if (v == INT32_MAX) return nullptr;  // its end frame would not fit
    if (!section->Affords(2, path->NodeCount())) return nullptr;
    section->Take(2, path->NodeCount());
    path->startframe = v;
    path->endframe = v + 1;
    path->frameCount = 2;
    path->CalculatePreviewFrames();
  } else if (strcmp(keyword, "endframe") == 0) {
    const int s = path->startframe, e = path->endframe;
    if (v == s || v == e) return nullptr;
    const int lo = std::min(s, v), hi = std::max(s, v);
    if (!section->Affords(int64_t(hi) - lo + 1, path->NodeCount())) return nullptr;
    section->Take(int64_t(hi) - lo + 1, path->NodeCount());
    path->SetRange(lo, hi);
  } else if (strcmp(keyword, "absolute") == 0) {
    path->absolute = uint8_t(v != 0);
  } else if (strcmp(keyword, "jumpStart") == 0) {
    path->jumpStart = uint8_t(v != 0);
  } else if (strcmp(keyword, "active") == 0) {
    path->active = uint8_t(v != 0);
  }
  return nullptr;
}

void DEWritePathSection(BFile* file, DEActor3D* actor) {
  if (!file || !actor || !actor->HasPaths()) return;
  file->printf("\tpath3DData\t\n");
  file->printf("\t\t{ \n");
  const std::string text = actor->PathsIfAny()->Save();
  file->printf("%s", text.c_str());
  file->printf("\t\t} \n");
}

bool DEPathPlacement(DEActor3D* actor, float scale[4][4], float rotateMove[4][4]) {
  if (!actor || !actor->HasPaths()) return false;
  DEScene* scene = actor->Scene();
  DEMovie* movie = scene && scene->fMovie ? scene->fMovie : gMovie;
  const int frame = movie ? zvalue::ToInt32(movie->GetCurrentFrame()) : 0;
  DEPathNode n;
  actor->PathsIfAny()->GetCompoundInterpolation(0, 0, 0, 0, 0, 0, 0, 0, 0, frame, &n);
  MAT_Identity(scale);
  MAT_Scale(scale, static_cast<float>(double(n.scale[0])), static_cast<float>(double(n.scale[1])),
            static_cast<float>(double(n.scale[2])));
  constexpr double kRad = 0.017453292;
  float rx[4][4], ry[4][4], rz[4][4], r[4][4], t[4][4];
  MAT_Rotate('x', rx, static_cast<float>(double(n.rotation[0]) * kRad));
  MAT_Rotate('y', ry, static_cast<float>(double(n.rotation[1]) * kRad));
  MAT_Rotate('z', rz, static_cast<float>(double(n.rotation[2]) * kRad));
  // About x first, then z, then y.
  MAT_Concat4x4(rx, rz, r);
  MAT_Concat4x4(r, ry, r);
  MAT_Identity(t);
  MAT_Translate(t, static_cast<float>(double(n.position[0]) + double(n.offset[0])),
                static_cast<float>(double(n.position[1]) + double(n.offset[1])),
                static_cast<float>(double(n.position[2]) + double(n.offset[2])));
  MAT_Concat4x4(r, t, rotateMove);
  return true;
}
