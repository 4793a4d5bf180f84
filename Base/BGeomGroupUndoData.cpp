/*
 * Saves which elements of a mesh belong to a named group and writes that membership back later.
 * Both records go through RecordMembers, which turns the group's bit in each element into a bit
 * array, and ApplyMembers, which does the reverse. The group is looked up by name at each use, so
 * a slot that has moved since recording does no harm to the members. The add/delete record also
 * creates the group again when it is gone.
 */
#include "BGeomGroupUndoData.h"

#include "GEOM.h"
#include "GEOM_Elements.h"
#include "GEOM_GroupEdit.h"

namespace {

bool Named(const char* name) { return name && *name; }

// Bits of the members of the named group, deleted elements included.
void RecordMembers(GEOM* geom, const char* group, BBitArray& bits) {
  long word = 0;
  const unsigned long mask = GEOM_GetGroupBit(geom, group, &word);
  bits.ClearAllBits();
  bits.SetSize(static_cast<int>(geom->numbElems));
  // The bits are already sized and clear here, so an unknown group is recorded as one without
  // members.
  if (mask == 0 || word >= geom->GroupWords()) return;
  for (long i = 0; i < geom->numbElems; ++i) {
    if (geom->ElemAt(i)->groups[word] & mask) bits.SetBit(static_cast<int>(i));
  }
}

// Membership of the named group from bits (bits beyond their count read as
// clear).
void ApplyMembers(GEOM* geom, const char* group, const BBitArray& bits) {
  long word = 0;
  const unsigned long mask = GEOM_GetGroupBit(geom, group, &word);
  if (mask == 0 || word >= geom->GroupWords() || geom->numbElems <= 0) return;
  for (long i = 0; i < geom->numbElems; ++i) {
    unsigned long& w = geom->ElemAt(i)->groups[word];
    // Clearing first makes elements that joined after the recording leave; the other groups
    // sharing this word keep their bits.
    w &= ~mask;
    if (bits.GetBit(static_cast<int>(i))) w |= mask;
  }
}

}  // namespace

// ---- BGeomGroupUndoData -------------------------------------------------------

BGeomGroupUndoData::BGeomGroupUndoData() : fType(kEmpty), fElemBits(0) {}

BGeomGroupUndoData::BGeomGroupUndoData(GEOM* geom, const char* group)
    : fType(kFromGroup), fElemBits(0) {
  Set(geom, group);
}

BGeomGroupUndoData::BGeomGroupUndoData(E_Type type, const BBitArray& elemBits)
    : fType(type), fElemBits(elemBits) {}

void BGeomGroupUndoData::Set(GEOM* geom, const char* group) {
  if (!geom || !Named(group)) return;
  RecordMembers(geom, group, fElemBits);
}

void BGeomGroupUndoData::Set(const BBitArray& elemBits) { fElemBits = elemBits; }

void BGeomGroupUndoData::Init() { fElemBits.ClearAllBits(); }

void BGeomGroupUndoData::Apply(GEOM* geom, const char* group) {
  if (!geom || !Named(group)) return;
  ApplyMembers(geom, group, fElemBits);
}

// ---- BGeomGroupAddDeleteUndoData ------------------------------------------------

BGeomGroupAddDeleteUndoData::BGeomGroupAddDeleteUndoData()
    : fWord(0), fMask(0), fReserved(0), fElemBits(0) {}

BGeomGroupAddDeleteUndoData::BGeomGroupAddDeleteUndoData(GEOM* geom, const char* group)
    : BGeomGroupAddDeleteUndoData() {
  Set(geom, group);
}

void BGeomGroupAddDeleteUndoData::Set(GEOM* geom, const char* group) {
  if (!geom) return;
  fName = group ? group : "";
  long word = 0;
  fMask = GEOM_GetGroupBit(geom, fName.c_str(), &word);
  fWord = fMask ? word : 0;
  if (Named(group)) RecordMembers(geom, group, fElemBits);
}

void BGeomGroupAddDeleteUndoData::Init() {
  fName.clear();
  fWord = 0;
  fMask = 0;
  fElemBits.ClearAllBits();
}

BString BGeomGroupAddDeleteUndoData::GetGroupName() const { return fName; }

void BGeomGroupAddDeleteUndoData::Add(GEOM* geom) {
  if (!geom || fName.empty()) return;
  // The group is (re)created when it did not exist when recorded, and also
  // when it has been deleted since, so that undoing a deletion brings it back.
  long word = 0;
  if (fMask == 0 || GEOM_GetGroupBit(geom, fName.c_str(), &word) == 0) {
    BString cleaned;
    const long mask = GEOM_AddGroupName(geom, fName.c_str(), &word, &cleaned);
    // Keeps the low 32 bits, so a mask of bit 31 that comes sign-extended in a 64-bit long is
    // stored as 0x80000000.
    fMask = static_cast<uint64_t>(mask) & 0xFFFFFFFFull;
    fWord = word;
    // The lookup in ApplyMembers goes by name, so the record must hold the name the group was
    // really given.
    if (!cleaned.empty()) fName = cleaned;
    if (fMask == 0) return;
  }
  // ApplyMembers does nothing for a word the elements lack, so room is made first: word 2 with 64
  // groups gives 64 >= 64 and grows the mesh to 96.
  if (fWord * 32 >= geom->numbGroups) geom->ExpandNumbGroups(static_cast<int>((fWord + 1) * 32));
  ApplyMembers(geom, fName.c_str(), fElemBits);
}

void BGeomGroupAddDeleteUndoData::Delete(GEOM* geom) {
  if (!geom) return;
  GEOM_GroupRemoveAll(geom, fName.c_str());
  GEOM_PurgeUnusedGroups(geom);
}
