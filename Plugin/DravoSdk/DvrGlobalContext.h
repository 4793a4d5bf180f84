#pragma once

#include <cstdint>

#include "DEDisplayGlobals.h"
#include "DEUniverse.h"

class DEGeomHandler;
class DEMovie;
class DETextureHandler;
class DEActor3D;
class MEScene;

// The scene engine's process-wide globals of one SDK universe, kept here
// while another universe is active. SaveContext copies the live globals in,
// LoadContext copies them back out.
class DvrGlobalContext {
 public:
  DvrGlobalContext() { InitVarsToDefaults(); }
  ~DvrGlobalContext() { InitVarsToDefaults(); }
  DvrGlobalContext(const DvrGlobalContext&) = delete;
  DvrGlobalContext& operator=(const DvrGlobalContext&) = delete;

  void InitVarsToDefaults();
  void SaveContext();
  void LoadContext();

  DEMovie* mMovie;
  DETextureHandler* mTextureHandler;
  DEGeomHandler* mGeomHandler;
  DEActor3D* mSelectedActor;
  void* mHidLineResolver;  // a DEHidLineResolver
  void* mSreeShell;
  void* mLockOffscreen;
  MEScene* mCurrentMEScene;
  int32_t mDrawingOffscreen;
  DravoPrefs mDravoPrefs;
  int16_t mDefaultVolumeRefNum;
  int64_t mDefaultDirID;
  unsigned char mCleanupOnFailure;
  int32_t mQuaternionOn;
  bool mDepthCue;
  bool mBoxesAlways;
  bool mTrackingOn;
  bool mFastTracking;
  bool mGroundShadows;
  int32_t mAlwaysChiclet;
  bool mBendParts;
  int32_t mCustomRendered;
  int32_t mDynamicsOn;
  int64_t mCurMode;
  int64_t mCurMovement;
  bool mLightDisplayOn;
  unsigned char mPrinting;
  int32_t mPrinterXres;
  int32_t mPrinterYres;
  unsigned char mHiRezPrinting;
  uint16_t mForegroundColor[3];
  uint16_t mShadowColor[3];
  uint16_t mBackgroundColor[3];
  unsigned char mSaveDiskProblem;
  float mFileVersion;
  char mDrvFilePath[1024];
  double mBgHRes;
  double mBgVRes;
  bool mReDrawOff;
  int32_t mPuttingToClip;
  unsigned char mImportingFile;
  unsigned char mUseInky;
  unsigned char mHiliteActor;

 private:
  // Saves the globals into the members, or loads them back.
  void Exchange(bool save);
};
