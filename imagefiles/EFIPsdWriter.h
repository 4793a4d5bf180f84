#pragma once

// Layered Photoshop (PSD) files, 8-bit RGB: the caller appends layer records
// (an image, a name and a visibility flag) to the layer list, sets the
// resolution and writes the file. Every layer keeps its own red, green, blue
// and alpha channels; the merged picture is an opaque black canvas as large
// as the largest layer. The writer never deletes the layers' images.
// With an image set and no layers, the file is that single flat picture.
// Channel rows are PackBits run-length encoded wherever that is smaller.

#include <cstdint>
#include <string>

#include "BArray.h"

class EFImage;
struct EFIRect;

// The largest width or height a PSD file (version 1) holds; readers refuse
// any larger header, so no larger picture is written.
constexpr uint32_t kEFIPsdMaxSide = 30000;
// The most layers a file holds: its layer count is a signed 16-bit number.
constexpr size_t kEFIPsdMaxLayers = 32767;

// The bytes of name that a layer record holds: at most 255, and never the
// first bytes of a UTF-8 character whose rest lies beyond them.
size_t EFIPsdNameBytes(const std::string& name);

class EFIPsdWriter {
 public:
  struct OffscreenLayer {
    OffscreenLayer() = default;
    OffscreenLayer(EFImage* image, const char* name, bool visible = true) : mImage(image), mVisible(visible) {
      SetName(name);
    }
    // Names are kept to 255 bytes, what the file stores, cut at the start
    // of a character.
    void SetName(const char* name) {
      mName = name != nullptr ? name : "";
      mName.resize(EFIPsdNameBytes(mName));
    }
    EFImage* mImage = nullptr;
    std::string mName;
    bool mVisible = true;
  };

  EFIPsdWriter();
  ~EFIPsdWriter();
  EFIPsdWriter(const EFIPsdWriter&) = delete;
  EFIPsdWriter& operator=(const EFIPsdWriter&) = delete;

  void SetResolution(unsigned short const& horizontal, unsigned short const& vertical);
  // False for a null path, nothing to write, or a file that could not be
  // written (the old file, if any, is then left as it was). The file is
  // written beside the target and renamed over it when complete.
  bool WriteFile(char const* path);
  // Top 0, left 0, bottom and right the largest layer height and width.
  EFIRect GetEnclosure() const;

  BArray<OffscreenLayer> mLayers;
  EFImage* mImage;  // the single picture (not owned); used when there are no layers

  // The largest layer section a file holds: its length is a 32-bit field,
  // and a longer section would be written with a wrapped length that no
  // reader can follow. Class-wide so that tests can lower it instead of
  // writing 4 GB.
  static uint64_t smMaxSectionBytes;

 private:
  unsigned short mResolutionX;
  unsigned short mResolutionY;
};

// Four planes (red, green, blue, alpha) of width x height bytes, rows from the
// top, read through the image's own channel order; the caller frees them with
// delete[]. Nothing is allocated for a null image or when memory runs out
// (then every plane is null).
void UnPackOffScreenChannels(EFImage* image, unsigned& count, unsigned char** red, unsigned char** green,
                             unsigned char** blue, unsigned char** alpha);

// PackBits-encodes every row of a plane into *packed (2 x width x height
// bytes, delete[]), the packed length of each row into *rowCounts (height
// entries, delete[]), and sets *size to the packed total + 4 x height + 4.
// False when memory runs out.
bool CompressChannelData(unsigned char const* plane, int width, int height, short** rowCounts, unsigned char** packed,
                         long* size);

// PackBits encoding of one row into out (room for 2 x n bytes); the number of
// bytes written.
size_t EFIPackBitsRow(unsigned char const* row, size_t n, unsigned char* out);

