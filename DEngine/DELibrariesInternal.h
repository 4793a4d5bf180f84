#pragma once

// Helpers the content-library sources share; not for other callers.

#include "BPath.h"
#include "BString.h"

class CXML_Tree;
class IXML_TreeNode;

// Element and attribute names the manager and the preferences share.
constexpr const char* kLibPrefsNodeText = "LibraryPreferences";
constexpr const char* kLibCurRootText = "curFolder";

// The content root text, empty when none is set.
const char* DELibrariesContentRoot();
// The "LibraryPreferences" element of the document; null without one.
IXML_TreeNode* DELibrariesPrefsElement(CXML_Tree* doc);

// Fills the category table's file types, labels and operation labels, once
// until the table is released.
void DELibrariesInitCategoryTypes();
// Deletes every file-type record of the category table and puts it back as
// before completion (the manager's destructor does this).
void DELibrariesDeleteCategoryTypes();
// A fresh copy of the text that shares no buffer with it, so that it may
// cross threads.
inline BString DELibrariesOwnCopy(const BString& text) { return BString(text.c_str()); }
// Whether the text equals "runtime" without regard to case.
bool DELibrariesIsRuntimeName(const BString& name);
