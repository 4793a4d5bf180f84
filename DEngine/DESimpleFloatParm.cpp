/*
 * Saves a simple float channel as a text block and converts its sub-type between number and word.
 * DoSave applies the file-level filters and writes the braces, and WriteParmBlock fills in the
 * lines between them. Sub-types without a word write no "subType" line and take the base class's
 * group name.
 */
#include "DESimpleFloatParm.h"

#include <cstring>

#include "BFile.h"
#include "DEActor3D.h"
#include "DEChannelWriters.h"
#include "DEIOFlags.h"
#include "DESceneWriter.h"
#include "XMLStringRes.h"

namespace {

// The position plus one is the sub-type number, so a word inserted in the middle would renumber
// those after it.
const char* const kSubTypeNames[] = {"SpreadAngle", "DistRange", "TurbulenceStrength", "ChoreographedSpringDamping",
                                     "ChoreographedSpringStiffness"};

bool ActorIsFigurePropOfKind(DEActor3D* actor, std::initializer_list<int> kinds) {
  if (!actor || !actor->Figure()) return false;
  for (int k : kinds)
    if (actor->IsA(static_cast<DESceneObject::ID>(k))) return true;
  return false;
}

}  // namespace

const char* DESimpleFloatParm::SubTypeName(int subType) {
  return subType >= 1 && subType <= 5 ? kSubTypeNames[subType - 1] : nullptr;
}

int DESimpleFloatParm::SubTypeFromName(const char* name) {
  for (int i = 1; name && i <= 5; ++i)
    if (strcmp(name, kSubTypeNames[i - 1]) == 0) return i;
  return 0;
}

void DESimpleFloatParm::DoSave(BFile* file) {
  if (!file) return;
  if ((gIOFlags & kIOSelectedOnly) && !InSelection()) return;
  if (gIOFlags & (0x4 | 0x10000)) return;
  file->printf("\t\tsimpleFloat %s\n\t\t\t{\n", DEWriteSafeText(GetInternalName()).c_str());
  WriteParmBlock(file);
  file->printf("\t\t\t}\n");
}

void DESimpleFloatParm::WriteParmBlock(BFile* file) {
  if (!file || (gIOFlags & 0x10000)) return;
  const bool wanted = ((gIOFlags & 0x1000) && ActorIsFigurePropOfKind(actor, {11})) ||
                      ((gIOFlags & 0x100000) && ActorIsFigurePropOfKind(actor, {17, 20, 16}));
  // DoSave has already returned when 0x4 is set, so this test matters to direct callers, for whom
  // the two kind filters above can still let the block through.
  if (!wanted && (gIOFlags & 0x4)) return;
  DEWriteParmBlock(file, this);
  if (const char* name = SubTypeName(fSubType)) file->printf("\t\t\tsubType\t%s\n", name);
}

BString DESimpleFloatParm::DefaultGroupName() {
  if (!SubTypeName(fSubType)) return DEParm::DefaultGroupName();
  BString out;
  // Without a string table the group name stays empty.
  if (gXMLStringRes) GetIndStringAsBString(&out, 85, 53);
  return out;
}
