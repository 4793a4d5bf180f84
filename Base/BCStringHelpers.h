#pragma once

#include <cstdint>
#include <cstdio>

// Small helpers for NUL-terminated texts, length-prefixed texts (first byte
// the length 0..255, then that many bytes, no terminator), classic colon paths
// and line reading.

struct BRect {
  int32_t left;
  int32_t top;
  int32_t right;
  int32_t bottom;
};

// --- length-prefixed texts --------------------------------------------------
// Length byte min(strlen(src), 255), then the bytes. 0, or -1 for a null pointer.
int CToPstrcpy(unsigned char* dst, const char* src);
// The src length's bytes, then a terminator. 0, or -1 for a null pointer.
int PToCstrcpy(char* dst, const unsigned char* src);
// As PToCstrcpy without a result; does nothing for a null pointer.
void BCopyPtoC(char* dst, const unsigned char* src);
// The bytes of src behind a length byte; dst may be the very buffer of src
// (in-place conversion). Texts longer than 255 bytes are cut at 255. Returns dst.
unsigned char* BCopyCtoP(unsigned char* dst, const char* src);

// --- C texts ------------------------------------------------------------------
// Replace every byte from by to, in place; return text (null: null).
char* bReplaceCharInString(char from, char to, char* text);
char* SpacesToUnderscores(char* text);
char* UnderscoresToSpaces(char* text);
// True when two UTF-8 texts are equal without regard to case by Unicode rules
// (full case folding, locale-independent); false when either is null or not
// valid UTF-8.
bool StringEqual(const char* a, const char* b);
// A strdup copy with every byte lowered by tolower; the caller frees it with
// free. Null gives null.
char* StringToLower(const char* text);
void SetBRect(BRect* rect, int32_t left, int32_t top, int32_t right, int32_t bottom);
int ASI_SetFlags(int a, int b, int c, int d);
bool Foo(int);

// Reads one line into buf (at most size - 1 bytes plus the terminator).
// CR, LF, CR LF and LF CR each end a line, also when the pair is split across
// calls; the line is stored with a single LF. A line whose last byte is a
// backslash continues on the next line (backslash and line end become
// spaces). When the buffer is full the line is returned so far and the
// byte that did not fit stays in the stream for the next call. Returns buf, or null at the end of the file (buf then holds what
// was read, with a LF) or for a null file / a size below 1. Line-end state is
// kept process-wide for the last file read: one reading thread at a time.
char* Bfgets(char* buf, int size, FILE* file);

// --- classic colon paths ------------------------------------------------------
// A slash path into a colon path, in place: one leading "/" or "." is removed,
// then every "/" or "\" becomes ":", and a ".." between separators is removed
// (a parent step becomes "::"). Null is left alone.
void bsUnix2MacFilename(char* path);
// A backslash path into a colon path written to out, which must hold
// strlen(winPath) + 2 bytes. 0, or -1 for a null or empty input or null out.
int PcToMacPath(const char* winPath, char* out);
// A colon path into a POSIX path written to out (1024 bytes with the
// terminator; longer results are cut at a character boundary). "" gives "".
// 0, or -1 for a null pointer.
int MacToPosixPath(const char* colonPath, char* out);
constexpr size_t kMacToPosixPathMax = 1024;
// 1 when the last component (after the last ":", or the whole path) is empty
// or shorter than 32 bytes, else 0 (also for null).
int CheckLegalMacPath(const char* path);
