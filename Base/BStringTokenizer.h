#pragma once

#include <cstring>

#include "BString.h"

// Splits a text into tokens at any byte of a delimiter set. Works on its own
// copy of the text and remembers where the remaining text starts, so a token
// costs its own length, not that of the rest.
class BStringTokenizer {
 public:
  // keepDelimiter: a token includes the delimiter that ended it.
  // skipLeading: delimiters at the start of the remaining text are dropped
  // before each token.
  BStringTokenizer(const BString& text, const BString& delimiters, bool keepDelimiter, bool skipLeading);

  void SetString(const BString& text, const BString& delimiters, bool keepDelimiter, bool skipLeading);

  // The next token; the empty string once no token is left.
  BString GetNextToken();
  // Tokens in the remaining text, leaving it unchanged. Without skipLeading
  // every delimiter counts, trailing ones too, so the count can exceed the
  // tokens GetNextToken gives.
  size_t CountTokens() const;

  bool HasMoreTokens() const { return m_hasMore; }

 private:
  bool IsDelimiter(char c) const { return c != '\0' && strchr(m_delimiters.c_str(), c) != nullptr; }

  BString m_string;
  size_t m_pos = 0;  // start of the remaining text in m_string
  BString m_delimiters;
  bool m_keepDelimiter;
  bool m_hasMore;
  bool m_skipLeading;
};
