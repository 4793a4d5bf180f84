/*
 * Swaps a set of engine globals with the members of a context object. Saving and loading share one
 * routine, Exchange, whose flag picks the direction, so both cover the same set in the same order.
 * A context starts out with defaults, so loading one that was never saved puts those defaults into
 * the globals. Pointers are copied as plain addresses.
 */
#include "DvrGlobalContext.h"

#include <cstring>

#include "BPixMap.h"
#include "DECamera.h"
#include "DEGeomHandler.h"
#include "DELight.h"
#include "DEDocBlock.h"
#include "DEGlobals.h"
#include "DEInterp.h"
#include "DEMovie.h"
#include "DEScene.h"
#include "DESceneListProcs.h"
#include "DETextureHandler.h"
#include "MEScene.h"

// Also run by the destructor, where it only clears the members: the objects pointed to are not
// deleted and the live globals are untouched.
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
  mDravoPrefs = DravoPrefs();
  mDefaultVolumeRefNum = 0;
  mDefaultDirID = 0;
  mCleanupOnFailure = 0;
  mQuaternionOn = 0;
  mDepthCue = false;
  mBoxesAlways = false;
  mTrackingOn = false;
  mFastTracking = true;
  mGroundShadows = true;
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
  // Arrays cannot be assigned, so the values go through local arrays of the same size, 3 * 2 = 6
  // bytes each.
  const uint16_t foreground[3] = {0, 65535, 0}, shadow[3] = {256, 256, 256};
  memcpy(mForegroundColor, foreground, sizeof mForegroundColor);
  memcpy(mShadowColor, shadow, sizeof mShadowColor);
  memset(mBackgroundColor, 0, sizeof mBackgroundColor);
  mSaveDiskProblem = 0;
  mFileVersion = 0;
  // Ending the string at its first byte makes it empty; the bytes after it are not cleared.
  mDrvFilePath[0] = '\0';
  mBgHRes = 0.0;
  mBgVRes = 0.0;
  mReDrawOff = false;
  mPuttingToClip = 0;
  mImportingFile = 0;
  mUseInky = 1;
  mHiliteActor = 0;
}

namespace {

// Copies one global into its member (save) or back out of it.
template <typename T>
void Mirror(bool save, T& member, T& global) {
  // Both parameters must deduce the same T, so a member whose type differs from its global's fails
  // to compile rather than being converted.
  if (save)
    member = global;
  else
    global = member;
}

// The same for an array global.
template <typename T, size_t N>
void Mirror(bool save, T (&member)[N], T (&global)[N]) {
  // The parameters are references to arrays, so sizeof gives the whole array: all 1024 bytes of
  // mDrvFilePath move, not just its text.
  if (save)
    memcpy(member, global, sizeof member);
  else
    memcpy(global, member, sizeof member);
}

}  // namespace

void DvrGlobalContext::SaveContext() { Exchange(true); }

// Overwrites the live globals, so the context being left must be saved first or its state is lost.
void DvrGlobalContext::LoadContext() { Exchange(false); }

// In the order of the members.
void DvrGlobalContext::Exchange(bool save) {
  // A member left out of this list would keep its default, and its global would carry over from
  // one universe to the next.
  Mirror(save, mMovie, gMovie);
  Mirror(save, mTextureHandler, gTextureHandler);
  Mirror(save, mGeomHandler, gGeomHandler);
  Mirror(save, mSelectedActor, gSelectedActor);
  Mirror(save, mHidLineResolver, gHidLineResolver);
  Mirror(save, mSreeShell, gSreeShell);
  Mirror(save, mLockOffscreen, gLockOffscreen);
  // The current scene is reached through a getter and a setter, so Mirror, which needs a reference
  // to the global, cannot handle it.
  if (save)
    mCurrentMEScene = MEScene::CurrentScene();
  else
    MEScene::SetCurrentScene(mCurrentMEScene);
  Mirror(save, mDrawingOffscreen, gDrawingOffscreen);
  Mirror(save, mDravoPrefs, gDravoPrefs);
  Mirror(save, mDefaultVolumeRefNum, gDefaultVolumeRefNum);
  Mirror(save, mDefaultDirID, gDefaultDirID);
  Mirror(save, mCleanupOnFailure, gCleanupOnFailure);
  Mirror(save, mQuaternionOn, gQuaternionOn);
  Mirror(save, mDepthCue, gDepthCue);
  Mirror(save, mBoxesAlways, gBoxesAlways);
  Mirror(save, mTrackingOn, gTrackingOn);
  Mirror(save, mFastTracking, gFastTracking);
  Mirror(save, mGroundShadows, gGroundShadows);
  Mirror(save, mAlwaysChiclet, gAlwaysChiclet);
  Mirror(save, mBendParts, gBendParts);
  Mirror(save, mCustomRendered, gCustomRendered);
  Mirror(save, mDynamicsOn, gDynamicsOn);
  Mirror(save, mCurMode, gCurMode);
  Mirror(save, mCurMovement, gCurMovement);
  Mirror(save, mLightDisplayOn, gLightDisplayOn);
  Mirror(save, mPrinting, gPrinting);
  Mirror(save, mPrinterXres, gPrinterXres);
  Mirror(save, mPrinterYres, gPrinterYres);
  Mirror(save, mHiRezPrinting, gHiRezPrinting);
  Mirror(save, mForegroundColor, gForegroundColor);
  Mirror(save, mShadowColor, gShadowColor);
  Mirror(save, mBackgroundColor, gBackgroundColor);
  Mirror(save, mSaveDiskProblem, gSaveDiskProblem);
  Mirror(save, mFileVersion, gFileVersion);
  Mirror(save, mDrvFilePath, gDrvFilePath);
  Mirror(save, mBgHRes, gBgHRes);
  Mirror(save, mBgVRes, gBgVRes);
  Mirror(save, mReDrawOff, gReDrawOff);
  Mirror(save, mPuttingToClip, gPuttingToClip);
  Mirror(save, mImportingFile, gImportingFile);
  Mirror(save, mUseInky, gUseInky);
  Mirror(save, mHiliteActor, gHiliteActor);
}
