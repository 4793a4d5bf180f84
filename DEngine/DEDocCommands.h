#pragma once

class BFile;
class DEParser;

// Small keywords of a scene document's top-level block, and the vertex,
// matrix and timeline blocks.

// Lengths the repose tool works with.
extern float gThighLength;
extern float gFeetDistance;
extern float gHipHeight;

void* varnikDocCmd_geomHandlerOffset(BFile* file, DEParser* parser, char* keyword, char* name, void* data);
void* varnikDocCmd_useResFile(BFile* file, DEParser* parser, char* keyword, char* name, void* data);
void* varnikDocCmd_disableGenitals(BFile* file, DEParser* parser, char* keyword, char* name, void* data);
void* varnikDocCmd_setSkippedChanWarning(BFile* file, DEParser* parser, char* keyword, char* name, void* data);
// "thighLength", "feetDistance", "hipHeight".
void* varnikDocCmd_reposeLength(BFile* file, DEParser* parser, char* keyword, char* name, void* data);
// "createFullBodyMorph NAME": the current figure's full-body dial NAME,
// driving its body parts' morph targets of that name.
void* varnikDocCmd_createFullBodyMorph(BFile* file, DEParser* parser, char* keyword, char* name, void* data);
void* varnikDocCmd_removeFullBodyMorph(BFile* file, DEParser* parser, char* keyword, char* name, void* data);
void* varnikDocCmd_weightMap(BFile* file, DEParser* parser, char* keyword, char* name, void* data);
void* varnikDocCmd_vertexBlock(BFile* file, DEParser* parser, char* keyword, char* name, void* data);
void* varnikDocCmd_matrixBlock(BFile* file, DEParser* parser, char* keyword, char* name, void* data);
void* varnikDocCmd_movieInfoBlock(BFile* file, DEParser* parser, char* keyword, char* name, void* data);
// The weight-map block of an actor or of a "weightMap" target: its count and
// its "v" lines.
void DEReadWeightMapBlock(BFile* file, DEParser* parser, class DEWeightMap* map);
