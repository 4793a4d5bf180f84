#pragma once

// Two undo records of figure edits: replacing the current figure through a
// figure library file (the replaced figure is kept in a figure deletion
// record, so reverting reads it back), and changing the figure a figure
// conforms to (one swap serves do, undo and redo; the figure's pose and
// scales can be saved to undo files of the record and read back).

#include <string>

#include "DEFigureDeletionUndoData.h"
#include "DENameTags.h"

class DEFigure;
class DEScene;

class DELibraryFigureChangeUndoData {
 public:
  DELibraryFigureChangeUndoData();
  DELibraryFigureChangeUndoData(DEScene* scene, const char* path, bool o1, bool o2, bool o3, bool o4, bool o5);
  virtual ~DELibraryFigureChangeUndoData();
  DELibraryFigureChangeUndoData(const DELibraryFigureChangeUndoData&) = delete;
  DELibraryFigureChangeUndoData& operator=(const DELibraryFigureChangeUndoData&) = delete;

  // Names the scene's current figure as the one to replace.
  void Set(DEScene* scene, const char* path, bool o1, bool o2, bool o3, bool o4, bool o5);
  void Init();
  DEFigure* FindFigureChanged() const;
  // Remembers the current figure (with its attached figures unless the
  // fourth option is set) and asks the scene to replace it: the scene's
  // answer, 0 on success.
  int ChangeFigure();
  // Deletes the figure and reads the remembered one back; nothing unless
  // the last change succeeded.
  void RevertFigure();

  const DEFigureDeletionUndoData& ReplacedFigure() const { return fReplaced; }
  const std::string& LibraryFile() const { return fPath; }
  bool Option(int i) const { return i >= 0 && i < 5 ? fOptions[i] : false; }

 private:
  void SetDefaults();

  DEScene* fScene;
  std::string fPath;
  DEFigureDeletionUndoData fReplaced;
  bool fOptions[5];
  bool fChanged;
};

class DEConformFigureUndoData {
 public:
  // target null: the figure is to conform to nothing.
  DEConformFigureUndoData(DEFigure* figure, DEFigure* target);
  // The undo files go with the record.
  ~DEConformFigureUndoData();
  DEConformFigureUndoData(const DEConformFigureUndoData&) = delete;
  DEConformFigureUndoData& operator=(const DEConformFigureUndoData&) = delete;

  void BuildRememberedFilePath();
  // Makes the figure conform to the target the record holds and keeps the
  // one it had, so the next call goes back.
  void SwapConformTo();
  // Saves the figure's pose and scales to the record's files, leaving the
  // figure as it was; reading them back happens at frame 0.
  void RememberSelectedFigurePose();
  void RestoreSelectedFigurePose();

  DEFigure* FindFigure() const;
  const std::string& PoseFilePath() const { return fPosePath; }
  const std::string& ScaleFilePath() const { return fScalePath; }
  const DEFigureNameTag& FigureTag() const { return fFigureTag; }
  const DEFigureNameTag& TargetTag() const { return fTargetTag; }
  bool PoseWritten() const { return fPoseWritten; }
  bool ScalesWritten() const { return fScalesWritten; }

 private:
  void RemoveFiles();

  DEScene* fScene;
  std::string fPosePath;
  std::string fScalePath;
  DEFigureNameTag fFigureTag;
  DEFigureNameTag fTargetTag;
  bool fPoseWritten;
  bool fScalesWritten;
};
