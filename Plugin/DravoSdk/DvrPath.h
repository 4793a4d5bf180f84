#pragma once

class CXML_Tree;

// A path text as the scene SDK passes it around: an owned copy of the text,
// or no text at all for an empty path. The folder, name and extension
// queries return a text that belongs to the query and is overwritten by the
// next call of the same query on any path (on any thread): copy it before
// asking again.
class DvrPath {
 public:
  explicit DvrPath(const char* text = nullptr);
  DvrPath(const DvrPath& other);
  virtual ~DvrPath();

  // Frees the text, then keeps a copy of the new one (null leaves it empty).
  virtual void SetPath(const char* text);
  virtual void FreePath();
  // The root folder of the path; empty text when it has none.
  virtual const char* GetRootPath() const;
  // The stored text (empty text for an empty path); nothing is resolved.
  virtual const char* GetFullPath() const;
  virtual const char* GetFolderFullPath() const;
  virtual const char* GetFileName(bool withExtension) const;
  virtual const char* GetExtension() const;
  virtual const char* GetFolder() const;
  // Makes the folder with its missing parents; false for an empty path.
  virtual bool CreateDir();
  // Deletes the file (or empty folder); nothing for an empty path.
  virtual void DeleteThisFile();
  // Path edits: the text becomes the full path of the result.
  virtual void MoveUpOneFolder();
  virtual void AppendPath(const char* text);
  virtual void ForceExtension(const char* extension);
  virtual bool IsEmpty() const;
  virtual bool IsRelative() const;
  virtual bool DirExists() const;
  virtual bool FileExists() const;
  virtual const char* c_str() const;
  virtual operator const char*() const;
  virtual DvrPath& operator=(const char* text);
  virtual DvrPath& operator=(const DvrPath& other);

 private:
  char* fText;
};

// The system's text form is UTF-8: both give back the text they are given.
const char* UTF8ToSystemString(const char* text);
const char* SystemToUTF8String(const char* text);

// A new empty XML tree that the caller owns.
CXML_Tree* force_export();
