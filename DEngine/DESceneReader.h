#pragma once

#include <climits>
#include <cstdint>

class BFile;
class DEInkyChain;
class DEParser;
class DEScene;

// The figure geometry file named by "figureResFile" ("none" when none) and
// its resource number (-1 when none); every outermost read resets them.
// The name is the file's resolved full path, so it holds any path the
// system opens: cut short, the figure's file would be lost from the next
// save.
extern char gFigureScriptName[PATH_MAX];
extern int16_t gFigureResFile;
// The name a "figureResFile" line gave, as read, when no file could be taken
// for it (missing, a folder, or outside the folders the scene may read);
// empty otherwise, and reset with gFigureScriptName. It is never opened: the
// figure read next and its body parts only keep it, so that a save names the
// file again and, once the file is there, reading that save finds it.
extern char gFigureMissingName[PATH_MAX];
// Set by the host while it reads a pose back onto a changed figure: control
// props of the figure are then found among its parts.
extern bool gReadingPoseForFigureChange;
// A warning of the scene reader, with the text it concerns.
void DESceneReadWarning(const char* text, const char* argument);
// Why the last outermost scene file read failed ("it is empty", "it ends
// before its block is closed ..."); empty after a read that succeeded.
const char* DELastScriptReadProblem();

// Top-level keywords of a scene document.
void* varnikDocCmd_versionBlock(BFile* file, DEParser* parser, char* keyword, char* name, void* data);
void* varnikDocCmd_figureBlock(BFile* file, DEParser* parser, char* keyword, char* name, void* data);
void* varnikDocCmd_figureResFile(BFile* file, DEParser* parser, char* keyword, char* name, void* data);
void* varnikDocCmd_clearFigKeys(BFile* file, DEParser* parser, char* keyword, char* name, void* data);
// Commands of later subsystems: the line is read past with one log line.
void* varnikDocCmd_skipLine(BFile* file, DEParser* parser, char* keyword, char* name, void* data);
void* varnikDocCmd_renderInfoBlock(BFile* file, DEParser* parser, char* keyword, char* name, void* data);
void* varnikDocCmd_layerBlock(BFile* file, DEParser* parser, char* keyword, char* name, void* data);
void* varnikDocCmd_skipThisCmd(BFile* file, DEParser* parser, char* keyword, char* name, void* data);
// Blocks whose readers are not part of this program: skipped with one log
// line each.
void* varnikDocCmd_skipBlock(BFile* file, DEParser* parser, char* keyword, char* name, void* data);
// Readers of top-level blocks that belong to their own subsystems: the
// "light" and "camera" blocks and "mtlCollection". A subsystem sets its
// reader here (null gives the keyword back its default); every later read
// uses it. Other keywords are refused (false).
typedef void* (*DEDocBlockReader)(BFile* file, DEParser* parser, char* keyword, char* name, void* data);
bool DESetDocBlockReader(const char* keyword, DEDocBlockReader reader);
DEDocBlockReader DEGetDocBlockReader(const char* keyword);

// An IK chain's "inkyChain" block of the figure block.
void DEWriteInkyBlock(BFile* file, DEInkyChain* chain);
// After a read: a body part (other than the trunk, head and hands) with
// exactly one child body part ends where that child begins.
void DECleanupEndpoints(class DEActor3D* actor);
// A figure's actor carries the figure's number after its last colon.
void validateFigActorName(class DEActor3D* actor, long figureIndex);
void validateFigureActorNames(class DEFigure* figure);
// Splits "Light 3" into "Light", " " and 3 ("Light_3": "_"; "Light3": no
// separator). False, outputs untouched, without trailing digits or when the
// text is all digits.
bool DESplitStringNumberSuffix(const char* text, class BString& prefix, class BString& separator, long& number);
// After a read: deformer channels that name the primary they follow are
// linked to it; weight maps are sized to their body part's vertices.
void DEConnectPrimaryDeformerParms(class DEFigure* figure);

// Welds the figure blocks' weld lines of the file parser reads that named
// actors the file gave only later; called while parser is still the
// scene's parser, once the file is read.
void DEResolvePendingWelds(DEScene* scene, const DEParser* parser);
