#pragma once

#include <cstdint>

class BFile;
class DEActor3D;
class DEParm;
class DEParser;

// Reading an actor's channels section: the channel-type keywords, the
// factory that makes a channel for a keyword, and the parm block of each
// entry with its keys, joint, zone and morph keywords.

// Rotation order met in the channels section being read (0 x, 1 y, 2 z).
extern int32_t gGimbals[3];
extern int32_t gGimbalIndex;
// A channel of the file could neither be found nor made.
extern unsigned char gSkippedChannel;
// Lowest and highest key frame a read produced.
extern int32_t gReadFrameMin;
extern int32_t gReadFrameMax;
// The frame range "clearFigureKeys" set for the read (0, 0: none); key
// blocks delete their keys in it before reading new ones.
extern int64_t gClearKeysStart;
extern int64_t gClearKeysEnd;

void* actorBlockCmd_channelsBlock(BFile* file, DEParser* parser, char* keyword, char* itemName, void* existing);
void* channelsBlockCmd_parmBlock(BFile* file, DEParser* parser, char* keyword, char* itemName, void* existing);
void* parmBlockCmd_keysBlock(BFile* file, DEParser* parser, char* keyword, char* itemName, void* existing);
// Makes (does not add) a channel for a channel-type keyword; null for a
// keyword it does not know.
DEParm* sCreateParmByTypeName(DEParser* parser, const char* keyword, DEActor3D* actor);
// The keyword of a channel kind (object id and type code), or null.
const char* DEParmKeywordFor(int objectId, long code);
// The type code of a channel-type keyword, or -1.
int DEParmStringToCode(const char* keyword);
// Deformer-prop channel names match when they agree up to their figure
// number (after the last ':') and a trailing '_' with digits.
bool DeformParmInternalNameMatch(const char* a, const char* b);
