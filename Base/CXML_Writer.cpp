#include "CXML_Writer.h"

#include <cstring>

#include "CPB_File.h"
#include "CPB_FileSpec.h"
#include "CXML_Attribute.h"

namespace {

const char kHeader[] = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n";
const char kBeginFence[] = "<!-- BEGIN This Section added by Brennholt (BRH) -->\r\n";
const char kEndFence[] = "<!-- END This Section added by Brennholt (BRH) -->\r\n";
// Parsed declarations that stand in for the header line.
const char kParsedDeclaration1[] = "<?xml version=\"1.0\"?>";
const char kParsedDeclaration2[] = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";

inline bool IsXMLSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// A node whose text is nothing but white space (indentation and line breaks
// between elements).
bool IsWhiteSpaceNode(IXML_TreeNode* node) {
  const char* s = node->GetText().GetText();
  if (s == nullptr || *s == '\0') return false;
  for (; *s != '\0'; ++s) {
    if (!IsXMLSpace(*s)) return false;
  }
  return true;
}

bool TextIs(IXML_TreeNode* node, const char* text) {
  const char* s = node->GetText().GetText();
  return s != nullptr && std::strcmp(s, text) == 0;
}

// Whether node opens its document with a declaration of its own, so that no
// header line may go before it: a second declaration, or one that is not
// the first thing in the document, makes every reader refuse the text. A
// parsed declaration is written as it was read, whatever its quotes, case of
// encoding name or standalone part; the two usual forms stand in for the
// header from wherever they come.
bool IsOwnDeclaration(IXML_TreeNode* node) {
  if (TextIs(node, kParsedDeclaration1) || TextIs(node, kParsedDeclaration2)) return true;
  if (!node->GetIsParsed() || node->GetHandlerType() != kXMLTextNode) return false;
  const char* s = node->GetText().GetText();
  return s != nullptr && std::strncmp(s, "<?xml", 5) == 0 && IsXMLSpace(s[5]);
}

inline bool AppendLiteral(pb::TAry<char>& out, const char* s) {
  return Append(out, s, static_cast<unsigned>(std::strlen(s)));
}

bool AppendTabs(pb::TAry<char>& out, unsigned depth) {
  for (unsigned i = 0; i < depth; ++i) {
    if (!SpewTab(out)) return false;
  }
  return true;
}

// The control characters below the space other than tab, line feed and
// carriage return cannot appear in an XML 1.0 document at all, not even as
// character references: a reader stops at the first one.
inline bool IsForbiddenControl(char c) {
  const unsigned char u = static_cast<unsigned char>(c);
  return u < 0x20 && u != '\t' && u != '\n' && u != '\r';
}

// Appends text with the characters that would change its meaning written as
// references. inAttribute also protects the white space that a parser
// normalises inside attribute values. A control character that no document
// may hold is written as the replacement character, so the text keeps its
// place and the document stays readable.
bool AppendEscaped(pb::TAry<char>& out, const char* text, bool inAttribute) {
  if (text == nullptr) return true;
  const char* run = text;
  for (const char* p = text; *p != '\0'; ++p) {
    const char* ref = nullptr;
    if (IsForbiddenControl(*p)) ref = "\xEF\xBF\xBD";
    switch (*p) {
      case '&': ref = "&amp;"; break;
      case '<': ref = "&lt;"; break;
      case '>': ref = "&gt;"; break;
      case '"': ref = "&quot;"; break;
      case '\'': ref = "&apos;"; break;
      case '\t': ref = inAttribute ? "&#9;" : nullptr; break;
      case '\n': ref = inAttribute ? "&#10;" : nullptr; break;
      case '\r': ref = inAttribute ? "&#13;" : nullptr; break;
      default: break;
    }
    if (ref == nullptr) continue;
    if (!Append(out, run, static_cast<unsigned>(p - run)) || !AppendLiteral(out, ref)) return false;
    run = p + 1;
  }
  return AppendLiteral(out, run);
}

bool EndFenceAfter(IXML_TreeNode* node, pb::TAry<char>& out) {
  // A program-made node that closes a run before parsed content (or before
  // the end of a parsed parent).
  if (node->GetIsParsed()) return true;
  IXML_TreeNode* next = node->GetNextSiblingNode();
  if (next != nullptr) return next->GetIsParsed() ? SpewCommentBlockEnd(out) : true;
  IXML_TreeNode* parent = node->GetParentNode();
  return parent != nullptr && parent->GetIsParsed() ? SpewCommentBlockEnd(out) : true;
}

}  // namespace

// ---- appending ----

bool Append(pb::TAry<char>& out, const char* bytes, unsigned count) {
  if (count == 0) return true;
  return bytes != nullptr && out.Append(bytes, count);
}

bool Append(pb::TAry<char>& out, char c) { return out.Append(c); }

bool Append(pb::TAry<char>& out, const CXPString& s) {
  return s.GetText() == nullptr || Append(out, s.GetText(), s.GetLength());
}

bool SpewXMLHeader(pb::TAry<char>& out) { return AppendLiteral(out, kHeader); }
bool SpewCR(pb::TAry<char>& out) { return Append(out, "\r\n", 2); }
bool SpewTab(pb::TAry<char>& out) { return Append(out, '\t'); }
bool SpewCommentBlockBegin(pb::TAry<char>& out) { return AppendLiteral(out, kBeginFence); }
bool SpewCommentBlockEnd(pb::TAry<char>& out) { return AppendLiteral(out, kEndFence); }

// ---- one node ----

bool SpewOutputNode(CXML_TreeNode* node, pb::TAry<char>& out, unsigned depth, unsigned char attributesAsElements) {
  if (node == nullptr) return false;
  const unsigned kind = node->GetHandlerType();
  if (node->GetAutoTab() && !AppendTabs(out, depth)) return false;
  if (kind == kXMLEndTagNode && !Append(out, "</", 2)) return false;
  if (kind == kXMLElementNode && !Append(out, '<')) return false;

  if (kind == kXMLTextNode && !node->GetIsParsed()) {
    if (!AppendEscaped(out, node->GetText().GetText(), false)) return false;
  } else if (!Append(out, node->GetText())) {
    return false;
  }

  const bool hasChildren = node->GetFirstChildNode() != nullptr;
  const unsigned numAtts = node->GetNumOfAtts();
  if (kind == kXMLElementNode && numAtts > 0) {
    if (!attributesAsElements) {
      for (unsigned i = 0; i < numAtts; ++i) {
        const CXML_Attribute* att = node->GetAttribute(i);
        if (!Append(out, ' ') || !Append(out, att->GetName()) || !Append(out, "=\"", 2) ||
            !AppendEscaped(out, att->GetRawValue().GetText(), true) || !Append(out, "\" ", 2))
          return false;
      }
    } else {
      if (!Append(out, '>')) return false;
      for (unsigned i = 0; i < numAtts; ++i) {
        const CXML_Attribute* att = node->GetAttribute(i);
        if (!Append(out, '<') || !Append(out, att->GetName()) || !Append(out, '>') ||
            !AppendEscaped(out, att->GetRawValue().GetText(), false) || !Append(out, "</", 2) ||
            !Append(out, att->GetName()) || !Append(out, '>'))
          return false;
      }
      // Without children the element is complete here, line break and all.
      if (!hasChildren) return Append(out, "</", 2) && Append(out, node->GetText()) && Append(out, '>');
      return !node->GetAutoCR() || SpewCR(out);
    }
  }

  if (kind == kXMLEndTagNode && !Append(out, '>')) return false;
  if (kind == kXMLElementNode && !(hasChildren ? Append(out, '>') : Append(out, "/>", 2))) return false;
  return !node->GetAutoCR() || SpewCR(out);
}

bool SpewOutputNodeEndElementNode(CXML_TreeNode* node, pb::TAry<char>& out, unsigned depth) {
  if (node == nullptr) return false;
  if (node->GetAutoTab() && !AppendTabs(out, depth)) return false;
  if (!Append(out, "</", 2) || !Append(out, node->GetText()) || !Append(out, '>')) return false;
  return !node->GetAutoCR() || SpewCR(out);
}

// ---- walking ----

IXML_TreeNode* GetNextNodeOutput(IXML_TreeNode* node, IXML_TreeNode* stop, pb::TAry<char>& out, unsigned indented,
                                 unsigned* depth, bool* failed) {
  unsigned localDepth = 0;
  if (depth == nullptr) depth = &localDepth;
  if (failed != nullptr) *failed = false;
  if (node == nullptr) return nullptr;
  if (IXML_TreeNode* child = node->GetFirstChildNode()) {
    ++*depth;
    return child;
  }
  if (IXML_TreeNode* next = node->GetNextSiblingNode()) return next;

  for (IXML_TreeNode* parent = node->GetParentNode(); parent != nullptr && parent != stop;
       parent = parent->GetParentNode()) {
    --*depth;
    bool ok = true;
    if (indented && !parent->GetAutoTab() && *depth != 0) ok = AppendTabs(out, *depth);
    ok = ok && SpewOutputNodeEndElementNode(static_cast<CXML_TreeNode*>(parent), out, *depth);
    if (ok && indented && !parent->GetAutoCR()) ok = SpewCR(out);
    if (ok) ok = EndFenceAfter(parent, out);
    if (!ok) {
      if (failed != nullptr) *failed = true;
      return nullptr;
    }
    if (IXML_TreeNode* next = parent->GetNextSiblingNode()) return next;
  }
  return nullptr;
}

// ---- the XML formats ----

bool SpewOutput(IXML_TreeNode* start, pb::TAry<char>& out, unsigned indented, unsigned char noHeader,
                unsigned char attributesAsElements) {
  if (start == nullptr) return false;
  IXML_TreeNode* node = start->GetFirstChildNode();
  if (node == nullptr) return false;
  if (!noHeader && !IsOwnDeclaration(node) && !SpewXMLHeader(out))
    return false;

  unsigned depth = 0;
  while (node != nullptr) {
    CXML_TreeNode* n = static_cast<CXML_TreeNode*>(node);
    if (!(indented && IsWhiteSpaceNode(n))) {
      const bool parsed = n->GetIsParsed() != 0;
      IXML_TreeNode* prev = n->GetPrevSiblingNode();
      IXML_TreeNode* next = n->GetNextSiblingNode();
      if (!parsed && prev != nullptr && prev->GetIsParsed() && !SpewCommentBlockBegin(out)) return false;
      if (indented && depth != 0 && !n->GetAutoTab() && !AppendTabs(out, depth)) return false;
      if (!SpewOutputNode(n, out, depth, attributesAsElements)) return false;
      if (indented && !n->GetAutoCR() && !SpewCR(out)) return false;
      if (n->GetHandlerType() == kXMLElementNode && n->GetFirstChildNode() == nullptr) {
        if (!EndFenceAfter(n, out)) return false;
        if (indented && !n->GetAutoCR() && !SpewCR(out)) return false;
      } else if (!parsed && n->GetHandlerType() != kXMLElementNode && next != nullptr && next->GetIsParsed() &&
                 !SpewCommentBlockEnd(out)) {
        return false;
      }
    }
    bool failed = false;
    node = GetNextNodeOutput(node, start, out, indented, &depth, &failed);
    if (failed) return false;
  }
  return true;
}

// ---- the outline formats ----

bool SpewRawNode(IXML_TreeNode* node, pb::TAry<char>& out) {
  if (node == nullptr) return false;
  if (!Append(out, node->GetText())) return false;
  if (node->GetHandlerType() != kXMLElementNode) return true;
  for (unsigned i = 0; i < node->GetNumOfAtts(); ++i) {
    if (!Append(out, ' ') || !Append(out, node->GetAttName(i)) || !Append(out, "=\"", 2) ||
        !Append(out, node->GetAttValue(i)) || !Append(out, "\" ", 2))
      return false;
  }
  return true;
}

namespace {

bool SpewOutline(IXML_TreeNode* start, pb::TAry<char>& out, bool skipWhiteSpace) {
  unsigned depth = 0;
  for (IXML_TreeNode* n = start->GetFirstChildNode(); n != nullptr; n = n->GetNextNode(start, &depth)) {
    if (skipWhiteSpace && IsWhiteSpaceNode(n)) continue;
    if (!AppendTabs(out, depth) || !SpewRawNode(n, out) || !SpewCR(out)) return false;
  }
  return true;
}

}  // namespace

bool SpewWithTabs(IXML_TreeNode* start, pb::TAry<char>& out) {
  if (start == nullptr) return false;
  return SpewRawNode(start, out) && SpewCR(out) && SpewOutline(start, out, false);
}

bool SpewAndWSStripWithTabs(IXML_TreeNode* start, pb::TAry<char>& out) {
  if (start == nullptr) return false;
  // The start line gets its own line break unless the output already ends
  // in white space; an empty output counts as not ending in white space.
  const bool endsInSpace = out.Count() > 0 && IsXMLSpace(out[out.Count() - 1]);
  if (!SpewRawNode(start, out)) return false;
  if (!endsInSpace && !SpewCR(out)) return false;
  return SpewOutline(start, out, true);
}

// ---- saving ----

namespace {

// Writes the text for format; toFile selects the file variant's reading of
// formats 4 and 6.
bool BuildText(IXML_TreeNode* start, unsigned format, pb::TAry<char>& out, bool toFile) {
  switch (format) {
    case 1: return SpewWithTabs(start, out);
    case 2: return SpewAndWSStripWithTabs(start, out);
    case 3: return SpewOutput(start, out, 1, 0, 0);
    case 4: return toFile ? SpewOutput(start, out, 1, 1, 0) : SpewOutput(start, out, 0, 1, 0);
    case 5: return SpewOutput(start, out, 0, 1, 1);
    case 6: return SpewOutput(start, out, 0, toFile ? 1 : 0, 0);
    default: return SpewOutput(start, out, 0, 0, 0);
  }
}

}  // namespace

bool CXML_Tree::Save(IXML_TreeNode* start, unsigned format, pb::TAry<char>& out) {
  return BuildText(start, format, out, false);
}

bool CXML_Tree::Save(CPB_FileSpec* spec, IXML_TreeNode* start, unsigned format) {
  if (spec == nullptr || !spec->mValid) return false;
  // The whole text is built before the file is touched, and the file is
  // replaced only when every byte of it was written and closed: a failure
  // anywhere leaves the old file as it was.
  pb::TAry<char> text;
  if (!BuildText(start, format, text, true)) return false;
  CPB_File file(spec);
  file.mFileType = kPB_FileTypeText;
  if (!file.mValid || !file.Open(CPB_File::kReplace)) return false;
  unsigned done = 0;
  bool ok = text.Count() == 0 || file.Write(text.Data(), static_cast<unsigned>(text.Count()), &done);
  ok = ok && file.SetEOF();
  if (!ok) {
    // Nothing of a failed replacement takes the old file's place.
    file.Close();
    return false;
  }
  return file.Close();
}
