#pragma once

#include <cstdint>

class BFile;
class DEParser;

// The "doc" block of a scene file: the document-level state that belongs to
// no actor or figure.
void* varnikDocCmd_docBlock(BFile* file, DEParser* parser, char* keyword, char* itemName, void* data);

// Display settings the document block keeps outside the scene.
extern int32_t gHeadGuides;
extern int32_t gHorizon;
extern int32_t gVanishingLines;
extern int32_t gHipShoulder;
extern int32_t gGround;
extern bool gDepthCue;  // with the lights
extern bool gGroundShadows;  // with the lights
extern int32_t gQuaternionOn;
extern bool gDoBalance;  // with the scene
extern bool gBendParts;  // defined with the actor geometry
// Colours as 0..65535 per component.
extern uint16_t gForegroundColor[3];
extern uint16_t gShadowColor[3];
extern int32_t gLastParsedDimensionsW;
extern int32_t gLastParsedDimensionsH;
