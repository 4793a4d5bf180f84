#pragma once

class DEScene;

// The process-wide manager of path props. Path props are not part of this
// engine yet: pointing the manager at a scene does nothing.
class DEPathPropManager {
 public:
  static void SetScene(DEScene*, bool, bool) {}
};
