#pragma once

class CPB_FileSpec;
class CPB_Offscreen;

// Offscreens to and from image files.
class CPB_OffscreenIO {
 public:
  // Writes the offscreen's pixels as a PNG file in place of the file `spec`
  // names (which must exist, e.g. made with the create flag). Grey and
  // colour offscreens without alpha become grey and RGB files; offscreens
  // with premultiplied alpha become RGBA files with straight alpha. The old
  // file is replaced only once the new one is completely written. False for
  // null arguments, an invalid offscreen, a file that cannot be written or
  // an image that cannot be encoded.
  static bool SaveToFile(CPB_FileSpec* spec, CPB_Offscreen* offscreen);
  // Reading image files into offscreens is not supported here: always null.
  static CPB_Offscreen* LoadFromFile(CPB_FileSpec* spec);
  static CPB_Offscreen* LoadFromFile(CPB_FileSpec* spec, int);
};

// A platform switch without effect on this platform.
void CPB_EnableGDIPlus(bool on);
