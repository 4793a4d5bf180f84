#pragma once

// The check an OpenEXR file's headers pass before any reader opens it with
// the library, which sizes its tables and buffers by them. It needs only the
// library's header-only reader, so that every reader of the system's,
// whichever image library it goes through, can make it first.

#include <cstdint>

// Largest block of pixels one chunk of an OpenEXR file (a tile or a block of
// lines) may ask for.
constexpr uint64_t kEFIMaxExrChunkBytes = uint64_t(1) << 28;

// Most pixels a tile larger than its whole picture may have. Every reader
// holds a whole tile in memory however little of it the picture covers, so
// a tile of a few lines and millions of pixels across, on a picture of a few
// thousand, had a file of a few hundred bytes take hundreds of megabytes.
// The system's own tile writer makes tiles of up to this size (a bucket of
// 4096 x 4096 over a smaller picture), so those pass whatever the picture.
constexpr uint64_t kEFIMaxExrSpareTilePixels = uint64_t(1) << 24;

// Most bytes of pixels (in the file's own channels) a picture may hold per
// byte of its file. No compression an image library offers packs more than
// about 66,000 to one (OpenEXR's lossy blocks of one colour); a header that
// claims far more, its lines or tiles simply missing, would have every
// reader allocate and convert billions of black pixels.
constexpr uint64_t kEFIMaxPixelBytesPerFileByte = uint64_t(1) << 17;

// True when what the OpenEXR file's headers ask for fits the file, checked
// before the library sizes its tables and buffers by them: every attribute
// lies inside the file and is read whole (a fixed-size value at its size, a
// preview's pixels filling it exactly), there are no more chunks than the
// file has room for their 8-byte offsets, and one chunk of the first part
// holds at most kEFIMaxExrChunkBytes of pixels, a tile no more pixels than
// the picture or kEFIMaxExrSpareTilePixels, whichever is more. In an
// uncompressed first part every chunk stores at least its pixels' bytes.
// With tilesOnly the first part must be tiled as well.
bool EFIExrFitsFile(char const* fileName, bool tilesOnly);

// True when the file opens and starts with the OpenEXR magic number.
bool isOpenExrFile(char const* fileName);
