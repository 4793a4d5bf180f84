#pragma once

#include "CXML_Tree.h"
#include "CXML_TreeNode.h"
#include "CXPString.h"
#include "TAry.h"

// Writes an XML document tree back as text. Every line break is "\r\n",
// indentation one tab per level. The subtree below a start node is written,
// not the start node itself: a program-built document is saved from the
// tree's root, a parsed one from its document node.
//
// Attribute values are written from the value as it was set, with "&", "<",
// ">", both quotes and the white-space characters tab, line feed and
// carriage return written as references, so every value reads back exactly
// as it was set. Text nodes made by the program are written with "&", "<",
// ">" and both quotes escaped; parsed text nodes already hold their source
// markup and are written unchanged. Runs of program-made nodes inside a
// parsed document are fenced with a pair of comment lines.
//
// Every operation returns false when the output could not grow; the output
// then holds what was written so far.

// The XML formats: compact or indented, with or without the header line,
// attributes as attributes or as child elements. False, with nothing
// written, when start has no children.
bool SpewOutput(IXML_TreeNode* start, pb::TAry<char>& out, unsigned indented, unsigned char noHeader,
                unsigned char attributesAsElements);
// The outline formats: the start node's line, then every node below it, one
// per line, indented by its level; the second leaves out the nodes that are
// nothing but white space.
bool SpewWithTabs(IXML_TreeNode* start, pb::TAry<char>& out);
bool SpewAndWSStripWithTabs(IXML_TreeNode* start, pb::TAry<char>& out);

// One node's opening part (its indentation when it has the auto indent
// flag, the tag or text, the attributes, the line break when it has the auto
// line break flag).
bool SpewOutputNode(CXML_TreeNode* node, pb::TAry<char>& out, unsigned depth, unsigned char attributesAsElements);
// The closing tag of an element that has children.
bool SpewOutputNodeEndElementNode(CXML_TreeNode* node, pb::TAry<char>& out, unsigned depth);
// Moves the walk to the next node, writing the closing tags of the elements
// it leaves; null at the end of the walk. When failed is given it tells
// whether the output could not grow (the walk then ends too).
IXML_TreeNode* GetNextNodeOutput(IXML_TreeNode* node, IXML_TreeNode* stop, pb::TAry<char>& out, unsigned indented,
                                 unsigned* depth, bool* failed = nullptr);
// The outline form of one node: its text and its attributes, no brackets.
bool SpewRawNode(IXML_TreeNode* node, pb::TAry<char>& out);

bool SpewXMLHeader(pb::TAry<char>& out);
bool SpewCR(pb::TAry<char>& out);
bool SpewTab(pb::TAry<char>& out);
bool SpewCommentBlockBegin(pb::TAry<char>& out);
bool SpewCommentBlockEnd(pb::TAry<char>& out);

bool Append(pb::TAry<char>& out, const char* bytes, unsigned count);
bool Append(pb::TAry<char>& out, char c);
bool Append(pb::TAry<char>& out, const CXPString& s);
