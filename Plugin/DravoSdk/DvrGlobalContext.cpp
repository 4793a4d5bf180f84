#include "DvrGlobalContext.h"

#include <cstring>

#include "BPixMap.h"
#include "DEGeomHandler.h"
#include "DEGlobals.h"
#include "DEInterp.h"
#include "DEMovie.h"
#include "DEScene.h"
#include "DESceneListProcs.h"
#include "DETextureHandler.h"
#include "MEScene.h"

void DvrGlobalContext::InitVarsToDefaults() {
  mMovie = nullptr;
  mTextureHandler = nullptr;
  mGeomHandler = nullptr;
  mSelectedActor = nullptr;
  mHidLineResolver = nullptr;
  mSreeShell = nullptr;
  mLockOffscreen = nullptr;
  mCurrentMEScene = nullptr;
  mDrawingOffscreen = 1;
  memset(&mDravoPrefs, 0, sizeof mDravoPrefs);
  mDefaultVolumeRefNum = 0;
  mDefaultDirID = 0;
  mCleanupOnFailure = 0;
  mQuaternionOn = 0;
  mDepthCue = 0;
  mBoxesAlways = false;
  mTrackingOn = false;
  mFastTracking = true;
  mGroundShadows = 1;
  mAlwaysChiclet = 1;
  mBendParts = true;
  mCustomRendered = 0;
  mDynamicsOn = 0;
  mCurMode = 14;
  mCurMovement = 1;
  mLightDisplayOn = false;
  mPrinting = 0;
  mPrinterXres = 300;
  mPrinterYres = 300;
  mHiRezPrinting = 0;
  mForegroundColor = {0, 65535, 0};
  mShadowColor = {256, 256, 256};
  mBackgroundColor = {0, 0, 0};
  mSaveDiskProblem = 0;
  mFileVersion = 0;
  mDrvFilePath[0] = '\0';
  mBgHRes = 0.0;
  mBgVRes = 0.0;
  mReDrawOff = false;
  mPuttingToClip = 0;
  mImportingFile = 0;
  mUseInky = 1;
  mHiliteActor = 0;
}

void DvrGlobalContext::SaveContext() {
  mMovie = gMovie;
  mTextureHandler = gTextureHandler;
  mGeomHandler = gGeomHandler;
  mSelectedActor = gSelectedActor;
  mHidLineResolver = gHidLineResolver;
  mSreeShell = gSreeShell;
  mLockOffscreen = gLockOffscreen;
  mCurrentMEScene = MEScene::CurrentScene();
  mDrawingOffscreen = gDrawingOffscreen;
  mDravoPrefs = gDravoPrefs;
  mDefaultVolumeRefNum = gDefaultVolumeRefNum;
  mDefaultDirID = gDefaultDirID;
  mCleanupOnFailure = gCleanupOnFailure;
  mQuaternionOn = gQuaternionOn;
  mDepthCue = gDepthCue;
  mBoxesAlways = gBoxesAlways;
  mTrackingOn = gTrackingOn;
  mFastTracking = gFastTracking;
  mGroundShadows = gGroundShadows;
  mAlwaysChiclet = gAlwaysChiclet;
  mBendParts = gBendParts;
  mCustomRendered = gCustomRendered;
  mDynamicsOn = gDynamicsOn;
  mCurMode = gCurMode;
  mCurMovement = gCurMovement;
  mLightDisplayOn = gLightDisplayOn;
  mPrinting = gPrinting;
  mPrinterXres = gPrinterXres;
  mPrinterYres = gPrinterYres;
  mHiRezPrinting = gHiRezPrinting;
  mForegroundColor = gForegroundColor;
  mShadowColor = gShadowColor;
  mBackgroundColor = gBackgroundColor;
  mSaveDiskProblem = gSaveDiskProblem;
  mFileVersion = gFileVersion;
  memcpy(mDrvFilePath, gDrvFilePath, sizeof mDrvFilePath);
  mBgHRes = gBgHRes;
  mBgVRes = gBgVRes;
  mReDrawOff = gReDrawOff;
  mPuttingToClip = gPuttingToClip;
  mImportingFile = gImportingFile;
  mUseInky = gUseInky;
  mHiliteActor = gHiliteActor;
}

void DvrGlobalContext::LoadContext() {
  gMovie = mMovie;
  gTextureHandler = mTextureHandler;
  gGeomHandler = mGeomHandler;
  gSelectedActor = mSelectedActor;
  gHidLineResolver = mHidLineResolver;
  gSreeShell = mSreeShell;
  gLockOffscreen = mLockOffscreen;
  MEScene::SetCurrentScene(mCurrentMEScene);
  gDrawingOffscreen = mDrawingOffscreen;
  gDravoPrefs = mDravoPrefs;
  gDefaultVolumeRefNum = mDefaultVolumeRefNum;
  gDefaultDirID = mDefaultDirID;
  gCleanupOnFailure = mCleanupOnFailure;
  gQuaternionOn = mQuaternionOn;
  gDepthCue = mDepthCue;
  gBoxesAlways = mBoxesAlways;
  gTrackingOn = mTrackingOn;
  gFastTracking = mFastTracking;
  gGroundShadows = mGroundShadows;
  gAlwaysChiclet = mAlwaysChiclet;
  gBendParts = mBendParts;
  gCustomRendered = mCustomRendered;
  gDynamicsOn = mDynamicsOn;
  gCurMode = mCurMode;
  gCurMovement = mCurMovement;
  gLightDisplayOn = mLightDisplayOn;
  gPrinting = mPrinting;
  gPrinterXres = mPrinterXres;
  gPrinterYres = mPrinterYres;
  gHiRezPrinting = mHiRezPrinting;
  gForegroundColor = mForegroundColor;
  gShadowColor = mShadowColor;
  gBackgroundColor = mBackgroundColor;
  gSaveDiskProblem = mSaveDiskProblem;
  gFileVersion = mFileVersion;
  memcpy(gDrvFilePath, mDrvFilePath, sizeof mDrvFilePath);
  gBgHRes = mBgHRes;
  gBgVRes = mBgVRes;
  gReDrawOff = mReDrawOff;
  gPuttingToClip = mPuttingToClip;
  gImportingFile = mImportingFile;
  gUseInky = mUseInky;
  gHiliteActor = mHiliteActor;
}
