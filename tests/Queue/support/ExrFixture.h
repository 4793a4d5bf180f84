#pragma once

// Small OpenEXR files for the conversion tests: the beauty image in half
// R, G, B, A and any float (or, for "objectID", unsigned) pass channels,
// rows from the top.

#include <OpenEXR/ImfChannelList.h>
#include <OpenEXR/ImfFrameBuffer.h>
#include <OpenEXR/ImfHeader.h>
#include <OpenEXR/ImfOutputFile.h>
#include <OpenEXR/ImfStandardAttributes.h>
#include <Imath/half.h>

#include <map>
#include <string>
#include <vector>

namespace qutest {

struct ExrFixture {
  int width = 2;
  int height = 2;
  bool beauty = true;
  std::vector<float> r, g, b, a;  // width x height each (defaults 0.5, alpha 1)
  std::map<std::string, std::vector<float>> floats;
  std::vector<unsigned> ids;      // "objectID" when not empty
  float gamma = 0.0f;             // "dravoGamma" when above 0

  void Write(const std::string& path) const {
    const size_t n = static_cast<size_t>(width) * height;
    Imf::Header header(width, height);
    if (gamma > 0.0f) header.insert("dravoGamma", Imf::FloatAttribute(gamma));
    std::vector<half> hr(n), hg(n), hb(n), ha(n);
    for (size_t i = 0; i < n; ++i) {
      hr[i] = r.empty() ? 0.5f : r[i];
      hg[i] = g.empty() ? 0.5f : g[i];
      hb[i] = b.empty() ? 0.5f : b[i];
      ha[i] = a.empty() ? 1.0f : a[i];
    }
    Imf::FrameBuffer fb;
    if (beauty) {
      const std::vector<half>* planes[4] = {&hr, &hg, &hb, &ha};
      const char* names[4] = {"R", "G", "B", "A"};
      for (int c = 0; c < 4; ++c) {
        header.channels().insert(names[c], Imf::Channel(Imf::HALF));
        fb.insert(names[c], Imf::Slice(Imf::HALF, (char*)planes[c]->data(), sizeof(half), sizeof(half) * width));
      }
    }
    std::vector<float> alpha(n, 1.0f);
    if (!beauty) {
      if (!a.empty()) alpha = a;
      header.channels().insert("A", Imf::Channel(Imf::FLOAT));
      fb.insert("A", Imf::Slice(Imf::FLOAT, (char*)alpha.data(), sizeof(float), sizeof(float) * width));
    }
    for (const auto& f : floats) {
      header.channels().insert(f.first, Imf::Channel(Imf::FLOAT));
      fb.insert(f.first, Imf::Slice(Imf::FLOAT, (char*)f.second.data(), sizeof(float), sizeof(float) * width));
    }
    if (!ids.empty()) {
      header.channels().insert("objectID", Imf::Channel(Imf::UINT));
      fb.insert("objectID", Imf::Slice(Imf::UINT, (char*)ids.data(), sizeof(unsigned), sizeof(unsigned) * width));
    }
    Imf::OutputFile out(path.c_str(), header);
    out.setFrameBuffer(fb);
    out.writePixels(height);
  }
};

}  // namespace qutest
