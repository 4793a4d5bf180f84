// Writing deformer zones and the joint lines of a channel entry.
#include "DEDeformerZone.h"

#include "BFile.h"
#include "DEActor3D.h"
#include "DEDeformerParm.h"

constexpr const char* DEDeformerZone::kShapeKeywords[12];

namespace {

void WriteMatrix(BFile* file, const char* indent, const float m[4][4]) {
  for (int r = 0; r < 4; ++r)
    file->printf("%s%g %g %g %g\n", indent, static_cast<double>(m[r][0]), static_cast<double>(m[r][1]),
                 static_cast<double>(m[r][2]), static_cast<double>(m[r][3]));
}

}  // namespace

void DEDeformerZone::DoSave(BFile* file) const {
  const char* in = "\t\t\t\t\t\t";
  file->printf("\t\t\t\t\t%s\n\t\t\t\t\t{\n", kindName.c_str());
  file->printf("%sactive %d\n", in, active ? 1 : 0);
  if (kindName == "nullzone") {
    file->printf("%smatrix\n", in);
    WriteMatrix(file, in, inner);
  } else {
    file->printf("%smath %d\n", in, math);
    if (kindName == "weightmapzone") {
      // A zone whose map is missing keeps its name.
      file->printf("%smapname %s\n", in, mapName.c_str());
    } else {
      file->printf("%s%s\n", in, kindName == "capsulezone" ? "matrices" : "sphereMatsRaw");
      WriteMatrix(file, in, inner);
      WriteMatrix(file, in, outer);
      if (kindName == "capsulezone")
        for (int i = 0; i < 12; ++i) file->printf("%s%s %f\n", in, kShapeKeywords[i], static_cast<double>(shape[i]));
    }
  }
  file->printf("\t\t\t\t\t}\n");
}

void DEDeformerParm::WriteZonesBlock(BFile* file) const {
  if (!file || fZones.empty()) return;
  file->printf("\t\t\tzones\n\t\t\t\t{\n");
  for (const auto& zone : fZones)
    if (zone) zone->DoSave(file);
  file->printf("\t\t\t\t}\n");
}

void DEWriteJointLines(BFile* file, DEJointParm* j) {
  if (!file || !j) return;
  const long code = j->Code();
  file->printf("\t\t\talgorithm %ld\n", static_cast<long>(j->Algorithm()));
  const float* a = j->JointAngles();
  // Written as read: the record keeps the four numbers of the line.
  if (code >= 30 && code <= 32)
    file->printf("\t\t\tangles %g %g %g %g\n", static_cast<double>(a[0]), static_cast<double>(a[1]),
                 static_cast<double>(a[2]), static_cast<double>(a[3]));
  for (DEActor3D* other : j->OtherActors())
    if (other) file->printf("\t\t\totherActor %s\n", other->GetInternalName());
  if (j->MatrixActor())
    file->printf("\t\t\tmatrixActor %s\n", j->MatrixActor()->GetInternalName());
  else
    file->printf("\t\t\tmatrixActor NULL\n");
  const float* c = j->Center();
  file->printf("\t\t\tcenter %g %g %g\n", static_cast<double>(c[0]), static_cast<double>(c[1]),
               static_cast<double>(c[2]));
  if (code >= 33 && code <= 35) {
    file->printf("\t\t\tstartPt %g\n", static_cast<double>(j->TwistRange()[0]));
    file->printf("\t\t\tendPt %g\n", static_cast<double>(j->TwistRange()[1]));
  }
  if (j->Flags() & kParmFlipped) file->printf("\t\t\tflipped\n");
  if (j->PrimaryDeformer()) file->printf("\t\t\tprimaryParm %s\n", j->PrimaryDeformer()->GetInternalName());
  const int n = j->NumZoneRecords();
  DEDeformerZone* single = n == 1 ? j->ZoneAt(0) : nullptr;
  if (n >= 2 || (single && (!single->IsKind("spherezone") || single->math != 0))) {
    j->WriteZonesBlock(file);
  } else if (single && single->active) {
    file->printf("\t\t\tsphereMatsRaw\n");
    WriteMatrix(file, "\t\t\t", single->inner);
    file->printf("\n");
    WriteMatrix(file, "\t\t\t", single->outer);
  }
  if (code >= 30 && code <= 32) {
    file->printf("\t\t\tdoBulge %ld\n", static_cast<long>(j->ProcessBulges()));
    file->printf("\t\t\tposBulgeLeft %g\n", static_cast<double>(j->BulgeValue(0)));
    file->printf("\t\t\tposBulgeRight %g\n", static_cast<double>(j->BulgeValue(1)));
    file->printf("\t\t\tnegBulgeLeft %g\n", static_cast<double>(j->BulgeValue(2)));
    file->printf("\t\t\tnegBulgeRight %g\n", static_cast<double>(j->BulgeValue(3)));
    file->printf("\t\t\tjointMult %g\n", static_cast<double>(j->JointMult()));
    file->printf("\t\t\tuseBulgeMapLeft %ld\n", static_cast<long>(j->UseBulgeMap(0)));
    file->printf("\t\t\tuseBulgeMapRight %ld\n", static_cast<long>(j->UseBulgeMap(1)));
  }
  file->printf("\t\t\tcalcWeights\n");
}
