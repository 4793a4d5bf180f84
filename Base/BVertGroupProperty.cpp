/*
 * Turns a named element group of a mesh into a set of vertex bits, and writes that set as a text
 * block. The three public group operations end in ChangeFromElemGroup, which sizes the bits to the
 * mesh and then sets or clears the vertices of the group's elements. GetVertsArray and Write only
 * read the bits, so they show the mesh as it was at the last group operation; after the mesh
 * changes, the group has to be applied again.
 */
#include "BVertGroupProperty.h"

#include "BFile.h"
#include "BStitchProperties.h"
#include "GEOM.h"
#include "GEOM_Elements.h"

BVertGroupProperty::BVertGroupProperty()
    : BDynamicProperty(kTypeTag), fClothSettings(nullptr), fReserved(0), fVertBits(0) {}

// fClothSettings is not deleted here, because the property only borrows it; whoever set it must
// keep it alive for as long as Write may be called.
BVertGroupProperty::~BVertGroupProperty() = default;

bool BVertGroupProperty::SetFromElemGroup(GEOM* geom, const char* group) {
  // Tested here as well as in ChangeFromElemGroup, because the vertex count is read before that
  // call.
  if (!geom) {
    fVertBits.SetSize(0);
    return false;
  }
  fVertBits.SetSize(static_cast<int>(geom->numbVerts));
  // Without this, vertices from an earlier selection could stay in the set, since the include step
  // only adds. It also means that an unknown group leaves an empty set.
  fVertBits.ClearAllBits();
  return IncludeFromElemGroup(geom, group);
}

bool BVertGroupProperty::IncludeFromElemGroup(GEOM* geom, const char* group) {
  return ChangeFromElemGroup(geom, group, true);
}

bool BVertGroupProperty::ExcludeFromElemGroup(GEOM* geom, const char* group) {
  return ChangeFromElemGroup(geom, group, false);
}

// Works on vertices, not elements, so a vertex shared with an element outside the group changes
// too. With quads (0, 1, 2, 3) and (1, 4, 5, 2) both set, excluding a group that holds only the
// second leaves 0 and 3.
bool BVertGroupProperty::ChangeFromElemGroup(GEOM* geom, const char* group, bool set) {
  if (!geom) {
    fVertBits.SetSize(0);
    return false;
  }
  fVertBits.SetSize(static_cast<int>(geom->numbVerts));
  long word = 0;
  // A group is one bit in one word of each element's group words: the call returns the bit as a
  // mask and stores the word's index. A zero mask means no such group, and the index is checked
  // before it is used on an element.
  const unsigned long mask = GEOM_GetGroupBit(geom, group, &word);
  if (mask == 0 || word >= geom->GroupWords()) return false;
  for (long i = 0; i < geom->numbElems; ++i) {
    const ELEMENT* e = geom->ElemAt(i);
    if ((e->flags & GEOM_ELEM_DELETED) || !(e->groups[word] & mask) || e->numbSets < 1) continue;
    // The element's corners are a run in geom->sets: start 12 with numbSets 4 covers entries 12 to
    // 15. Corners outside the table are skipped one by one, so the rest of the element still
    // counts.
    for (long k = 0; k < e->numbSets; ++k) {
      const long corner = e->start + k;
      if (corner < 0 || corner >= geom->numbSets) continue;
      // Out-of-range vertex indices are ignored by the bit array.
      const long v = geom->sets[corner];
      if (set)
        fVertBits.SetBit(static_cast<int>(v));
      else
        fVertBits.ClearBit(static_cast<int>(v));
    }
  }
  // True means that the group exists, even if no live element belongs to it and no bit changed.
  return true;
}

void BVertGroupProperty::GetVertsArray(BArray<long>& verts) {
  verts.fCount = 0;
  const int n = fVertBits.GetSize();
  for (int i = 0; i < n; ++i) {
    if (fVertBits.GetBit(i)) verts.Append(i);
  }
}

void BVertGroupProperty::Write(BFile* file, void*) {
  if (!file) return;
  // The reader takes the name as the rest of its line and drops a leading
  // double quote (and a closing one with it): a name that begins with one
  // goes inside a pair, so that it keeps its own.
  const char* name = fName.c_str();
  if (name[0] == '"')
    file->printf("\tvertsGroup \"%s\"\n\t\t{\n", name);
  else
    file->printf("\tvertsGroup %s\n\t\t{\n", name);
  // Only the indices of set vertices are written; the number of vertices in the mesh is not part
  // of the block.
  const int n = fVertBits.GetSize();
  for (int i = 0; i < n; ++i) {
    if (fVertBits.GetBit(i)) file->printf("\t\t\tv\t%d\n", i);
  }
  // The nested block appears only when there are settings. The resistances and other float values
  // are printed with six decimals, so 0.0000004 is written as 0.000000.
  if (const BStitchProperties* c = fClothSettings) {
    file->printf("\t\t\tstitchVertsGroupProperties \n\t\t\t{\n");
    file->printf("\t\t\tU_Bend_Resistance    %f\n", static_cast<double>(c->uBendResistance));
    file->printf("\t\t\tV_Bend_Resistance    %f\n", static_cast<double>(c->vBendResistance));
    file->printf("\t\t\tU_Stretch_Resistance    %f\n", static_cast<double>(c->uStretchResistance));
    file->printf("\t\t\tV_Stretch_Resistance    %f\n", static_cast<double>(c->vStretchResistance));
    file->printf("\t\t\tShear_Resistance    %f\n", static_cast<double>(c->shearResistance));
    file->printf("\t\t\tU_Scale    %f\n", static_cast<double>(c->uScale));
    file->printf("\t\t\tV_Scale    %f\n", static_cast<double>(c->vScale));
    file->printf("\t\t\tDensity    %f\n", static_cast<double>(c->density));
    file->printf("\t\t\tThickness    %f\n", static_cast<double>(c->thickness));
    file->printf("\t\t\tSpring_Resistance    %f\n", static_cast<double>(c->springResistance));
    file->printf("\t\t\tAir_Damping    %f\n", static_cast<double>(c->airDamping));
    file->printf("\t\t\tDynamic_Friction    %f\n", static_cast<double>(c->dynamicFriction));
    file->printf("\t\t\tStatic_Friction    %f\n", static_cast<double>(c->staticFriction));
    file->printf("\t\t\tFriction_Velocity_Cutoff    %f\n",
                 static_cast<double>(c->frictionVelocityCutoff));
    file->printf("\t\t\tCloth_Cloth_Force    %f\n", static_cast<double>(c->clothClothForce));
    file->printf("\t\t\tU_Bend_Rate   %f\n", static_cast<double>(c->uBendRate));
    file->printf("\t\t\tV_Bend_Rate   %f\n", static_cast<double>(c->vBendRate));
    file->printf("\t\t\tCloth_Cloth_Friction   %f\n", static_cast<double>(c->clothClothFriction));
    file->printf("\t\t\tDamping_Stretch   %f\n", static_cast<double>(c->dampingStretch));
    file->printf("\t\t\tget_friction_from_solid   %d\n", static_cast<int>(c->frictionFromSolid));
    file->printf("\t\t\tUse_Edge_Springs   %d\n", static_cast<int>(c->edgeSprings));
    file->printf("\t\t\tanisotropic   %d\n", static_cast<int>(c->anisotropic));
    file->printf("\t\t\t}\n");
  }
  file->printf("\n\t\t}\n");
}
