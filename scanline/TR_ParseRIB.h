#pragma once

// The text stream reader of the render API: one RenderMan-style statement
// per line (FrameBegin, WorldBegin, LightSource, Polygon ...) drives the
// TR_Ri calls on a render world, statement by statement. The token/value
// helpers convert a textual parameter list into the arrays the V forms of
// the render API take.

#include <cstdio>

#include "TR_World.h"

// Reads the stream into the world. 0 when the stream ended or rendering was
// stopped; otherwise the code of the geometry statement that failed (1 a
// syntax error in its lists, 2 out of memory).
int TR_parseRIB(TR_World* world, FILE* file);

// Converts a parameter list ("Kd" [0.5] "name" "text" ...) into count pairs
// of tokens and values allocated with TR_platform_malloc. 0 on success; 1 on
// an undeclared token (reported; the pairs converted so far are freed and
// count is 0). At most TR_RIB_MAX_PAIRS pairs are taken.
int TR_parse_convertStringToTokenValuePairs(TR_World* world, char* text, int* count, char** tokens, void** values);
// The same conversion; the stream and the second buffer are not read.
int TR_parse_convertStreamToTokenValuePairs(TR_World* world, char* text, FILE* file, char* buffer, int* count,
                                            char** tokens, void** values);
void TR_parse_freeTokenValuePairs(TR_World* world, int count, char const** tokens, void** values);

enum {
  TR_RIB_LINE = 4096,        // line buffer, 4095 characters
  TR_RIB_FIELD = 64,         // keyword and argument fields, 63 characters
  TR_RIB_MAX_PAIRS = 1024,   // token/value pairs of one statement
  TR_RIB_MAX_VERTICES = 32,  // per Polygon or SmoothPolygon
  TR_RIB_MAX_POINTS = 1000000
};

// Renders a preview of a surface shader tree described by a stream: begins a
// world when none is given, puts it in preview mode with the given size,
// samples, shading rate and displacement bound, and reads the stream
// (closed when the reader returns 0). The reader's result.
int TR_platform_SMP_previewRenderFile(FILE* rib, int width, int height, float displacementBound, int pixelSamples,
                                      float shadingRate, TR_World* world, TR_shaderTree_* previewSurface);

// The process-wide stream file that parseRIBThreadEntry renders.
void TR_platform_setRIBFileName(char const* path);
char const* TR_platform_getRIBFileName();
// Renders the process-wide stream file in a world of its own; always 0.
int parseRIBThreadEntry(void* unused);
