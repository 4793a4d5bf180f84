#pragma once

// Damages one tile of a tiled OpenEXR file, or one block of lines of a
// scan-line file, for the readers' tests: its leader (the tile's
// coordinates or the block's first line, then its size, before its bytes)
// is made to name a place outside the picture, so the library's read of it
// fails.

#include <OpenEXR/openexr.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>

#include "EFITestFolder.h"

// Sets the first byte of the leader of the chunk whose bytes start at
// dataOffset, leaderBytes before them, to 100.
inline bool EFIDamageLeaderAt(const std::string& path, uint64_t dataOffset, uint64_t leaderBytes) {
  if (dataOffset < leaderBytes) return false;
  std::ifstream in(path, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  in.close();
  if (bytes.size() < dataOffset) return false;
  bytes[dataOffset - leaderBytes] = char(100);
  return EFITestWriteBytes(path, bytes.data(), bytes.size());
}

// Whether the tile (x, y) of level 0 was found and the file written again.
inline bool EFIDamageTileLeader(const std::string& path, int x, int y) {
  exr_context_initializer_t init = EXR_DEFAULT_CONTEXT_INITIALIZER;
  exr_context_t context = nullptr;
  if (exr_start_read(&context, path.c_str(), &init) != EXR_ERR_SUCCESS) return false;
  exr_chunk_info_t info;
  const exr_result_t found = exr_read_tile_chunk_info(context, 0, x, y, 0, 0, &info);
  exr_finish(&context);
  return found == EXR_ERR_SUCCESS && EFIDamageLeaderAt(path, info.data_offset, 20);
}

// Whether the block of lines holding line y (a coordinate of the data
// window) was found and the file written again.
inline bool EFIDamageLineLeader(const std::string& path, int y) {
  exr_context_initializer_t init = EXR_DEFAULT_CONTEXT_INITIALIZER;
  exr_context_t context = nullptr;
  if (exr_start_read(&context, path.c_str(), &init) != EXR_ERR_SUCCESS) return false;
  exr_chunk_info_t info;
  const exr_result_t found = exr_read_scanline_chunk_info(context, 0, y, &info);
  exr_finish(&context);
  return found == EXR_ERR_SUCCESS && EFIDamageLeaderAt(path, info.data_offset, 8);
}
