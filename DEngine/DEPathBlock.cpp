// The path section of an actor block ("path3DData" with one "path" block
// per path), read into and written from the actor's motion paths, and the
// placement that posing takes from them.

#include <algorithm>
#include <cstring>
#include <string>

#include "BFile.h"
#include "DEActor3D.h"
#include "DEMovie.h"
#include "DEParser.h"
#include "DEPath.h"
#include "DEScene.h"
#include "MAT.h"

namespace {

// A scene may hold many paths, but a frame range or a node list beyond
// these is no motion path: the line is refused rather than made into
// gigabytes of preview frames and samples.
constexpr int kMaxReadFrames = 100000;
constexpr int kMaxReadNodes = 10000;
constexpr int kMaxReadPaths = 10000;

// Node lines of a path block count from the block's start; "name" starts
// the count again too.
int sNodeCounter = 0;

DEActor3D* ReadActor(DEParser* parser) { return parser ? static_cast<DEActor3D*>(parser->Data()) : nullptr; }

DEPath* LastPath(DEParser* parser) {
  DEActor3D* a = ReadActor(parser);
  DEPaths* paths = a ? a->PathsIfAny() : nullptr;
  if (!paths || paths->PathCount() == 0) return nullptr;
  return &(*paths)[paths->PathCount() - 1];
}

bool RangeFits(int64_t lo, int64_t hi) { return hi - lo + 1 <= kMaxReadFrames; }

}  // namespace

void* DEPathSectionCmd(BFile* f, DEParser* parser, char*, char*, void*) {
  DEActor3D* a = ReadActor(parser);
  if (!a) return nullptr;  // the general syntax skips the section
  DEParser sub;
  sub.SetScene(parser->Scene());
  sub.SetItemName(parser->ItemName().c_str());
  sub.SetData(a);
  sub.AddCommand("path", DEPathBlockCmd, true);
  sub.ParseAsciiStream(f);
  if (DEPaths* paths = a->PathsIfAny()) paths->RebuildAll();
  return nullptr;
}

void* DEPathBlockCmd(BFile* f, DEParser* parser, char*, char*, void*) {
  DEActor3D* a = ReadActor(parser);
  if (!a || a->Paths().PathCount() >= kMaxReadPaths) {
    DEParser::IgnoreNextBlock(f);
    return nullptr;
  }
  DEPaths& paths = a->Paths();
  const int count = paths.PathCount();
  paths.Size(static_cast<uint64_t>(count + 1), true);
  if (paths.PathCount() != count + 1) {
    DEParser::IgnoreNextBlock(f);
    return nullptr;
  }
  sNodeCounter = 0;
  DEParser sub;
  sub.SetScene(parser->Scene());
  sub.SetData(a);
  for (const char* k : {"name", "startframe", "endframe", "color", "absolute", "jumpStart", "active", "moveBy", "node"})
    sub.AddCommand(k, DEPathKeywordCmd, false);
  sub.ParseAsciiStream(f);
  paths[count].Rebuild();
  return nullptr;
}

void* DEPathKeywordCmd(BFile* f, DEParser* parser, char* keyword, char*, void*) {
  DEPath* path = LastPath(parser);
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
    if (!node) {
      // Moved back by the old offset, then by the new: the nodes present
      // now follow, and moveBy ends as given.
      path->MoveBy(-double(path->moveBy[0]), -double(path->moveBy[1]), -double(path->moveBy[2]));
      path->MoveBy(v[0], v[1], v[2]);
      return nullptr;
    }
    if (sNodeCounter < 0 || sNodeCounter >= path->NodeCount()) {
      if (path->NodeCount() >= kMaxReadNodes) return nullptr;
      const int n = path->NodeCount();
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
    path->startframe = v;
    path->endframe = v + 1;
    path->frameCount = 2;
    path->CalculatePreviewFrames();
  } else if (strcmp(keyword, "endframe") == 0) {
    const int s = path->startframe, e = path->endframe;
    if (v == s || v == e) return nullptr;
    const int lo = std::min(s, v), hi = std::max(s, v);
    if (!RangeFits(lo, hi)) return nullptr;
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
