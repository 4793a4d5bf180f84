#pragma once

#include <string>

class BFile;
class DEActor3D;
class DEFigure;
class DEScene;

// Writers of whole scene documents and the per-object steps they run.

// The version block every scene-format writer starts with; 0, or -1 as soon
// as a line fails.
int varnikDocCmd_writeVersionBlock(BFile* file);

// The text a "%s" writes for a name, attribute or path: line breaks become
// blanks, because the reader takes such texts to the end of the line.
std::string DEWriteSafeText(const char* text);

// The same for a name the reader takes as the rest of its line with
// surrounding quotes removed (display names, channel group names): a name
// that begins with a double quote is written inside a pair of them, so that
// it keeps its own.
std::string DEWriteSafeLineName(const char* text);

// The same for a text the reader takes as one word (a custom data key): a
// text with blanks or tabs, one that begins with a double quote, and an empty
// one are written inside a pair of double quotes, which the word reader
// removes. (A text with a double quote before a blank cannot be one word.)
std::string DEWriteSafeWord(const char* text);

// The text a float is written as: what the usual conversion ("%f", "%g")
// gives when it reads back as the same float, else the nine digits that do.
// A value below a millionth written with six decimals would read back as 0,
// and one of more than six digits would move to where six digits put it.
std::string DEWriteFloatText(float v, const char* usual);

// The display style line of an actor, figure or scene; nothing for styles
// without a word.
void DEWriteDisplayStyle(BFile* file, int style);
// The word of a display style, or null.
const char* DEDisplayStyleWord(int style);

// The keyword that heads an actor's blocks ("actor", "prop", "camera"...):
// the reader finds an actor again by its keyword and name.
const char* DEActorBlockKeyword(DEActor3D* actor);

// Per-object steps of the scene writer. Each sets gSaveDiskProblem when a
// print fails.
void actorDoWrite(DEActor3D* actor, BFile* file);
void actorDoWriteGeomBlock(DEActor3D* actor, BFile* file);
void figureDoWriteGeomBlocks(DEFigure* figure, BFile* file);
void figureDoWriteActors(DEFigure* figure, BFile* file);
// An actor and its whole subtree (cameras left out under the camera bit).
void peActorDoRecursiveWrite(DEActor3D* actor, BFile* file);
// Whether the scene writer writes this actor's block at all: never an
// actor marked not to be written; in a pose for a figure change no props
// but the selected figure props; with the IK bit only actors of chains that
// are on; no deformer, zone or base props while those are left out.
bool DEActorWriteFilter(DEActor3D* actor);
// Set while a pose is written for a figure change.
extern bool gWritingPoseForFigureChange;
// Switches of the bone transform: skipped while a prop is deleted; end
// points locked automatically in setup mode.
bool DESkipTransformBone();
void DESetSkipTransformBone(bool on);
bool DEAutoLockEndPoints();
void DESetAutoLockEndPoints(bool on);
// The animation layer blocks of the scene (none while gIOFlags bit 4 says
// so); true.
bool WriteLayers(BFile* file, DEScene* scene);

// Saves the scene at path as a whole: the document is written to a new
// temporary file in the target's folder and renamed over the target only
// when every write and the close succeeded. On failure the target is left
// as it was, no temporary file stays, and error (when given) says why.
// compress writes the gzip form. leaveOutLayers as for DoSaveV2;
// figuresAndActorsOnly selects the shortened document.
bool DESaveSceneFile(DEScene* scene, const char* path, bool compress, std::string* error,
                     bool figuresAndActorsOnly = false);
// The folder, links resolved, of the scene file DESaveSceneFile is writing;
// empty outside such a save. File names relative to the scene read are
// written relative to this folder.
const std::string& DEWritingSceneFolder();
// The same frame for any writer of one whole file: write(file) returns true
// when it wrote everything; the file is closed here. A path that is a
// symbolic link saves into the file the link names; the link stays.
bool DESaveFileAtomically(const char* path, bool compress, bool (*write)(BFile* file, void* data), void* data,
                          std::string* error);

// Writes the current scene to path, uncompressed, to rescue the document;
// nothing when there is no current scene or the file cannot be made.
void RescueDravoDoc(const char* path);

// Checks every joint channel's bulge weight-map names.
void actorVerifyBulgeMapNames(DEActor3D* actor);
void DEVerifyBulgeMapNames(DEScene* scene);
