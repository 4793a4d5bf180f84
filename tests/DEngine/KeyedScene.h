#pragma once

// A scene of keyed actors of its own read from a fixture, written out as
// text (every channel's keys, the timeline, who is current and shown), so
// that a read that must change nothing, or an undo that must give the scene
// back, is seen to do so.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "DEActor3D.h"
#include "DECamera.h"
#include "DECameraPort.h"
#include "DEInterp.h"
#include "DELight.h"
#include "DEMovie.h"
#include "DEParm.h"
#include "DEScene.h"
#include "FileScene.h"

struct KeyedScene : FileScene {
  static std::string Data(const char* name) { return std::string(DRAVO_TEST_DATA_DIR) + "/dengine/" + name; }

  // Every actor of the scene in order with its channels' values and keys,
  // the light list, the scene's occlusion settings the light blocks carry,
  // the timeline, the camera current and the one the main port shows, and
  // who is current and selected.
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
    DEActor3D* camera = scene.fCurrentCamera;
    DEActor3D* shown = scene.MainPort()->Camera();
    out += std::string("camera ") + (camera ? camera->GetInternalName() : "(none)");
    out += std::string(", shown ") + (shown ? shown->GetInternalName() : "(none)") + "\n";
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
};
