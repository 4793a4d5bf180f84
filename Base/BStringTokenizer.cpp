#include "BStringTokenizer.h"

#include <cstring>

BStringTokenizer::BStringTokenizer(const BString& text, const BString& delimiters, bool keepDelimiter,
                                   bool skipLeading)
    : m_keepDelimiter(false), m_hasMore(false), m_skipLeading(false) {
  SetString(text, delimiters, keepDelimiter, skipLeading);
}

void BStringTokenizer::SetString(const BString& text, const BString& delimiters, bool keepDelimiter,
                                 bool skipLeading) {
  m_string = text;
  m_pos = 0;
  m_delimiters = delimiters;
  m_keepDelimiter = keepDelimiter;
  m_skipLeading = skipLeading;
  m_hasMore = !m_string.empty();
}

BString BStringTokenizer::GetNextToken() {
  if (!m_hasMore) return BString();
  const char* delims = m_delimiters.c_str();
  if (m_skipLeading) {
    size_t start = m_string.find_first_not_of(delims, m_pos);
    if (start != BString::npos && start > m_pos) m_pos = start;
  }
  BString token;
  size_t p = m_string.find_first_of(delims, m_pos);
  if (p == BString::npos) {
    token = m_string.Mid(m_pos);
    m_string.clear();
    m_pos = 0;
    m_hasMore = false;
    return token;
  }
  token = m_string.Mid(m_pos, (m_keepDelimiter ? p + 1 : p) - m_pos);
  m_pos = p + 1;
  if (m_string.find_first_not_of(delims, m_pos) == BString::npos) m_hasMore = false;
  return token;
}

size_t BStringTokenizer::CountTokens() const {
  const size_t whole = m_string.length();
  if (m_pos >= whole) return 0;
  const size_t len = whole - m_pos;
  const char* text = m_string.c_str() + m_pos;
  size_t count = 0;
  if (!m_skipLeading) {
    for (size_t i = 0; i < len; ++i)
      if (IsDelimiter(text[i])) ++count;
    return count + 1;
  }
  size_t i = 0;
  for (;;) {
    while (i < len && IsDelimiter(text[i])) ++i;
    if (i == len) break;
    while (i < len && !IsDelimiter(text[i])) ++i;
    if (i == len) break;
    ++count;
    ++i;
  }
  return count + 1;
}
