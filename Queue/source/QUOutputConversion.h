#pragma once

// Turning a rendered frame (an OpenEXR file with the beauty image in R, G,
// B, A and optional passes as further channels) into the job's output: a
// set of 8-bit images (the beauty image in the destination, each present
// pass in a sibling file) or one layered PSD file. Pass bitmaps are 32-bit
// memory bitmaps, bytes blue, green, red, alpha, rows from the top.

#include <OpenEXR/ImfForward.h>

class EFIMemoryBitmap32;

// Both return 0 when the destination file was written, -1 otherwise (the
// source could not be read, or nothing could be written).
int EFImageConvertEXR2Images(const char* source, const char* destination, const char* format, int compression,
                             int xResolution, int yResolution);
int EFImageConvertEXR2PSD(const char* source, const char* destination, int xResolution, int yResolution);

// Pass readers: a new bitmap, or null when the pass is missing. The beauty
// reader opens the file itself; the others read an open file.
EFIMemoryBitmap32* ReadRGBA(const char* path);
// Channels pass + ".B", ".G", ".R" and "A". "N" maps normals; otherwise
// normalise maps each channel over its covered range, else v x 255.
EFIMemoryBitmap32* ReadRGB(Imf::InputFile& file, const char* pass, bool normalise);
EFIMemoryBitmap32* ReadInt(Imf::InputFile& file);    // "objectID"
EFIMemoryBitmap32* ReadFloat(Imf::InputFile& file);  // "Z"
EFIMemoryBitmap32* ReadUV(Imf::InputFile& file);     // "UV.X", "UV.Y"

// Saves one bitmap: without a pass name to the destination itself, with one
// to the destination with a blank and the pass name before the file name's
// extension (no pass file when the file name has none). Returns the image
// saver's result (0 on success); nothing happens (-1) for a null bitmap.
int SaveFrame(EFIMemoryBitmap32* bitmap, const char* destination, const char* format, int compression,
              int xResolution, int yResolution, const char* passName);

// One float value as an output byte: rounded to the nearest integer (halves
// up) and clamped to 0..255; not-a-number gives 0.
unsigned char QUByteFromFloat(float value);
