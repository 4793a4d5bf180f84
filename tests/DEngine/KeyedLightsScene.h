#pragma once

// A scene of two keyed lights of its own for light-set reads and the set
// they read.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "BFile.h"
#include "DELight.h"
#include "DEMovie.h"
#include "DEScene.h"
#include "KeyedScene.h"
#include "TestFiles.h"

// The scene of lightset_keyed_scene.dv3 (porchLamp with a depth camera,
// keyed at frames 0, 10 and 20; deskLamp at 0, 12 and 24) on a 30-frame
// timeline at frame 5, which holds no key, with the porch lamp selected.
struct KeyedLightsScene : KeyedScene {
  KeyedLightsScene() {
    // Keys past the timeline's end would not be read.
    scene.fMovie->SetNumbFrames(30);
    EXPECT_EQ(Read(testsupport::ReadBytes(Data("lightset_keyed_scene.dv3"))), 0);
    scene.fMovie->SetCurrentFrame(5, false, false, false);
    porch = Light("porchLamp");
    desk = Light("deskLamp");
    if (porch) scene.SelectActor(porch, false, false);
  }
  DELight* Light(const char* name) {
    for (long i = 0; i < scene.NumLights(); ++i)
      if (strcmp(scene.GetLight(i)->GetInternalName(), name) == 0) return scene.GetLight(i);
    return nullptr;
  }

  // The set of lightset_keyed_set.dv3 (deskLamp under the scene's name,
  // hallGlow with a depth camera, atticGlow) over the given number of
  // frames, written to path as WriteLightSet writes it; its bytes.
  static std::string SetText(const std::string& path, bool compressed, long frames = 7) {
    FileScene source;
    EXPECT_EQ(source.Read(testsupport::ReadBytes(Data("lightset_keyed_set.dv3"))), 0);
    source.scene.fMovie->SetNumbFrames(frames);
    const bool compress = BFile::CompressOutputFiles();
    BFile::SetCompressOutputFiles(compressed);
    EXPECT_TRUE(WriteLightSet(&source.scene, path.c_str(), nullptr, false, true, true, true));
    BFile::SetCompressOutputFiles(compress);
    return testsupport::ReadBytes(path);
  }

  DELight* porch = nullptr;
  DELight* desk = nullptr;
};
