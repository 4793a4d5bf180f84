#pragma once

// How many live actors carry each name and each internal name, so that the
// unique-name check can tell at once that no other actor shares either of an
// actor's names instead of comparing it with every actor of the scene. The
// counts follow every name an actor is given (both names are kept only in
// the scene object's own fields, set through its two setters), and an
// actor's entry goes when the scene object does.
class DESceneObject;

namespace deactornames {

// From an actor's constructor: the actor's names are counted from now on.
void Enter(const DESceneObject* actor);
// After either name of a scene object was set; nothing for other objects.
void Renamed(const DESceneObject* object);
// From every scene object's destructor; nothing for other objects.
void Leave(const DESceneObject* object);
// False only when no other live actor has the actor's internal name, nor its
// name when it has one: then no actor can clash with it. True for an actor
// not counted, or whose names changed without the counts being told.
bool MayShareAName(const DESceneObject* actor);
// False only when no live actor has this internal name (exactly, or cut at
// its last colon as the scene's look-ups by internal name compare them):
// then a look-up among the scene's actors cannot find one.
bool SomeActorIsNamed(const char* internalName);
bool SomeActorMatches(const char* internalName);

}  // namespace deactornames
