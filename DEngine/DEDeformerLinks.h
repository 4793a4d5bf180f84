#pragma once

// Links between actors made of deformer channels: all the joints of one body
// part cloned onto (or taken off) another, the smooth-scaling and
// smooth-translation pairs between two actors, the tests of who deforms
// whom, and the tools that apply a user's choice of affected body parts.

#include <cstdint>

#include "DESceneRef.h"
#include "DESearch.h"

class DEActor3D;
class DEDeformerParm;
class DEFigure;

// The bend or twist channel of every axis of src, last rotation axis first,
// cloned onto dst; dst's joints are then put in the order of its rotations.
void DECloneJointsToOtherActor(DEActor3D* src, DEActor3D* dst);
// The counterparts of those channels on other are deleted.
void DERemoveActorJointsOnActor(DEActor3D* src, DEActor3D* other);
// A smooth-scaling (translation) pair between a and b, made from the one of
// the two that descends from the other.
void DECreateScaleConnections(DEActor3D* a, DEActor3D* b);
void DECreateTranConnections(DEActor3D* a, DEActor3D* b);
// Every smooth-scaling (translation) channel of a whose first other actor is
// b, then every one of b whose first other actor is a, is deleted.
void DERemoveScaleConnections(DEActor3D* a, DEActor3D* b);
void DERemoveTranConnections(DEActor3D* a, DEActor3D* b);
bool DEActorIsScaledByActor(DEActor3D* a, DEActor3D* b);
bool DEActorIsSmoothTranslatedByActor(DEActor3D* a, DEActor3D* b);
// Whether a is d's owner, or carries a flipped counterpart linked to d.
bool DEActorIsDrivenByDeformer(DEActor3D* a, DEDeformerParm* d);

// Body parts and plain props of one figure.
class DEChooseAffectedSearch : public DESearch {
 public:
  DEChooseAffectedSearch(DEFigure* figure, long criteria, long mark) : DESearch(criteria, mark), fFigure(figure) {}
  int MatchesActorCriteria(DEActor3D* actor) override;

 private:
  DEFigure* fFigure;
};

// Marks of the actor references the two enumerators read and write.
enum : uint32_t { kDEAffectedIncluded = 0x2, kDEAffectedIncludable = 0x4 };

// The body parts a source actor (with a deformer channel, or in translation
// mode) may link to are marked includable, and those it already drives are
// marked included.
class DEMarkIncludableBodyPartsEnumerator : public DESceneRefEnumerator {
 public:
  DEMarkIncludableBodyPartsEnumerator(DEActor3D* source, DEDeformerParm* deformer, bool translation)
      : fSource(source), fDeformer(deformer), fTranslation(translation ? 1 : 0) {}
  long BeginActor(DEActorRef* ref) override;

 private:
  DEActor3D* fSource;
  DEDeformerParm* fDeformer;
  unsigned char fTranslation;
};

// Links the source actor to every body part newly marked included and
// unlinks it from every one no longer marked.
class DEUpdateNewlyIncludedBodyPartsEnumerator : public DESceneRefEnumerator {
 public:
  DEUpdateNewlyIncludedBodyPartsEnumerator(DEActor3D* source, DEDeformerParm* deformer, bool translation)
      : fSource(source), fDeformer(deformer), fTranslation(translation ? 1 : 0) {}
  long BeginActor(DEActorRef* ref) override;

 private:
  DEActor3D* fSource;
  DEDeformerParm* fDeformer;
  unsigned char fTranslation;
};
