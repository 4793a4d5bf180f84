#pragma once

// A scene of two keyed lights of its own for light-set reads, the set they
// read, and the scene written out as text, so that a read that must change
// nothing is seen to change nothing.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "BFile.h"
#include "DEActor3D.h"
#include "DEInterp.h"
#include "DELight.h"
#include "DEMovie.h"
#include "DEParm.h"
#include "DEScene.h"
#include "FileScene.h"
#include "TestFiles.h"

// The scene of lightset_keyed_scene.dv3 (porchLamp with a depth camera,
// keyed at frames 0, 10 and 20; deskLamp at 0, 12 and 24) on a 30-frame
// timeline at frame 5, which holds no key, with the porch lamp selected.
struct KeyedLightsScene : FileScene {
  KeyedLightsScene() {
    // Keys past the timeline's end would not be read.
    scene.fMovie->SetNumbFrames(30);
    EXPECT_EQ(Read(testsupport::ReadBytes(Data("lightset_keyed_scene.dv3"))), 0);
    scene.fMovie->SetCurrentFrame(5, false, false, false);
    porch = Light("porchLamp");
    desk = Light("deskLamp");
    if (porch) scene.SelectActor(porch, false, false);
  }
  static std::string Data(const char* name) { return std::string(DRAVO_TEST_DATA_DIR) + "/dengine/" + name; }

  DELight* Light(const char* name) {
    for (long i = 0; i < scene.NumLights(); ++i)
      if (strcmp(scene.GetLight(i)->GetInternalName(), name) == 0) return scene.GetLight(i);
    return nullptr;
  }

  // Every actor of the scene in order with its channels' values and keys,
  // the light list, the scene's occlusion settings the light blocks carry,
  // the timeline and who is current and selected.
  std::string State() {
    std::string out;
    char line[160];
    for (long i = 0; i < scene.NumActors(); ++i) {
      DEActor3D* a = scene.ActorAt(i);
      out += std::string("actor ") + a->GetInternalName() + " \"" + a->GetName() + "\"";
      if (a->IsA(DESceneObject::kLight)) {
        auto* light = static_cast<DELight*>(a);
        snprintf(line, sizeof line, " type %d on %d", static_cast<int>(light->LightType()), light->IsLightOn() ? 1 : 0);
        out += line;
      }
      out += "\n";
      for (long k = 0; k < a->NumParms(); ++k) {
        DEParm* p = a->Parms().GetAt(static_cast<int>(k));
        snprintf(line, sizeof line, "  %s %g:", p->GetInternalName(), static_cast<double>(p->StaticValue()));
        out += line;
        for (int key = 0; p->Interp() && key < p->Interp()->GetNumbKeys(); ++key) {
          const DEInterpKey& at = p->Interp()->GetKey(key);
          snprintf(line, sizeof line, " %d=%g", at.frame, static_cast<double>(at.value));
          out += line;
        }
        out += "\n";
      }
    }
    out += "lights:";
    for (long i = 0; i < scene.NumLights(); ++i) out += std::string(" ") + scene.GetLight(i)->GetInternalName();
    snprintf(line, sizeof line, "\nocclusion %g %g", static_cast<double>(scene.fAoDist),
             static_cast<double>(scene.fAoBias));
    out += line;
    snprintf(line, sizeof line, "\nframes %ld at %g\n", static_cast<long>(scene.fMovie->GetNumbFrames()),
             static_cast<double>(scene.fMovie->GetCurrentFrame()));
    out += line;
    DEActor3D* current = scene.ItsCurrentActor();
    out += std::string("current ") + (current ? current->GetInternalName() : "(none)");
    out += std::string(", selected ") + (gSelectedActor ? gSelectedActor->GetInternalName() : "(none)") + "\n";
    return out;
  }

  static std::vector<int> KeyFrames(DEParm* p) {
    std::vector<int> frames;
    for (int i = 0; p && p->Interp() && i < p->Interp()->GetNumbKeys(); ++i)
      frames.push_back(p->Interp()->GetKey(i).frame);
    return frames;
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
