// Reading the older word-based channel stream of an actor.
#include <cstring>

#include "BFile.h"
#include "DEActor3D.h"
#include "DEGlobals.h"
#include "DELibrariesNames.h"
#include "DEMovie.h"
#include "DEParm.h"
#include "MAT.h"
#include "MATGimbal.h"

namespace {

// Standard channel names (entries of the name table) and their type codes.
const struct {
  int entry;
  int code;
} kStandardNames[] = {{41, 1}, {42, 2}, {43, 3}, {44, 4}, {45, 5}, {46, 6}, {65, 4}, {66, 5}, {67, 6}, {37, 10}};

// Skips the data of a channel that is not there: one value per frame, the
// limits and, in newer files, the initial value.
bool SkipChannelData(BFile* file) {
  float v = 0.0f;
  const int frames = gMovie ? gMovie->GetNumbFrames() : 0;
  for (int i = 0; i < frames + 2; ++i)
    if (!file->getfloat(&v)) return false;
  if (static_cast<double>(gFileVersion) > 1.1 && !file->getfloat(&v)) return false;
  return true;
}

}  // namespace

void DEReexpressRotation(const long readOrder[3], const long own[3], const float values[3], DEParm* axes[3]) {
  float running[4][4], rot[4][4], next[4][4];
  MAT_Identity(running);
  for (int i = 0; i < 3; ++i) {
    const long axis = readOrder[i];
    if (axis < 0 || axis > 2) continue;
    MAT_Rotate(static_cast<int>('x' + axis), rot, values[axis] * 0.01745329f);
    MAT_Concat4x4(running, rot, next);
    memcpy(running, next, sizeof running);
  }
  float angles[3] = {0, 0, 0};
  MAT_FindGimbalRotsSmart(running, angles, own, values[0], values[1], values[2]);
  for (int j = 0; j < 3; ++j)
    if (own[j] >= 0 && own[j] <= 2 && axes[own[j]]) axes[own[j]]->SetValue(angles[j]);
}

int DEActor3D::DoRead(BFile* file) {
  if (!file) return -1;
  long count = 0;
  if (!file->getlong(&count)) return -1;
  long readOrder[3] = {-1, -1, -1};
  int rotationsRead = 0;
  DEParm* rotations[3] = {nullptr, nullptr, nullptr};
  for (long r = 0; r < count; ++r) {
    char tag[33];
    char name[256];
    if (!file->getword(tag, sizeof tag) || !file->getword(name, sizeof name)) return -1;
    if (strcmp(tag, "PARM") != 0) continue;
    // The stream names standard channels in their universal form; the
    // actor's channels carry the names of the language in use.
    BString local;
    const char* localName = MakeLocalName(name, local) ? local.c_str() : name;
    DEParm* p = FindParmByInternalName(name);
    if (!p && localName != name) p = FindParmByInternalName(localName);
    for (const auto& s : kStandardNames)
      if (!p && strcmp(localName, gStrArray[s.entry]) == 0) p = FindParmByCode(s.code);
    if (!p) {
      if (!SkipChannelData(file)) return -1;
      continue;
    }
    if (p->DoRead(file) != 0) return -1;
    const long code = p->Code();
    // An axis named again keeps its place in the read order: three records
    // of one channel are one rotation, not three.
    if (code >= 1 && code <= 3 && !rotations[code - 1]) {
      readOrder[rotationsRead++] = code - 1;
      rotations[code - 1] = p;
    }
  }
  long own[3];
  DEParm* axes[3] = {nullptr, nullptr, nullptr};
  GetGimbal(own, &axes[0], &axes[1], &axes[2]);
  if (rotationsRead == 3 && (own[0] != readOrder[0] || own[1] != readOrder[1] || own[2] != readOrder[2])) {
    // The rotation read in the file's order is re-expressed in the actor's.
    float values[3];
    for (int a = 0; a < 3; ++a) values[a] = rotations[a] ? rotations[a]->Value() : 0.0f;
    DEReexpressRotation(readOrder, own, values, axes);
  }
  ApplyParms();
  return 0;
}
