#pragma once

// Layered Photoshop (PSD) files: the caller appends layer records (an image,
// a name and a visibility flag) to the layer list, sets the resolution and
// writes the file. Every layer keeps its own red, green, blue and alpha
// channels; the merged picture is an opaque black canvas as large as the
// largest layer. The writer never deletes the layers' images.
// With an image set and no layers, the file is that single flat picture.

#include <cstdint>
#include <string>

#include "BArray.h"

class EFImage;

class EFIPsdWriter {
 public:
  struct OffscreenLayer {
    OffscreenLayer() = default;
    OffscreenLayer(EFImage* image, const char* name, bool visible = true) : mImage(image), mVisible(visible) {
      SetName(name);
    }
    // Names are kept to 255 bytes, what the file stores.
    void SetName(const char* name) {
      mName = name != nullptr ? name : "";
      if (mName.size() > 255) mName.resize(255);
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
  // written (the old file, if any, is then left as it was).
  bool WriteFile(char const* path);

  BArray<OffscreenLayer> mLayers;
  EFImage* mImage;  // the single picture (not owned); used when there are no layers

 private:
  unsigned short mResolutionX;
  unsigned short mResolutionY;
};
