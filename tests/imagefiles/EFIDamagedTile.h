#pragma once

// Damages one tile of a tiled OpenEXR file for the readers' tests: its
// leader (the tile's coordinates, then its size, before its bytes) is made
// to name a tile outside the picture, so the library's read of it fails.

#include <OpenEXR/openexr.h>

#include <fstream>
#include <iterator>
#include <string>

#include "EFITestFolder.h"

// Whether the tile (x, y) of level 0 was found and the file written again.
inline bool EFIDamageTileLeader(const std::string& path, int x, int y) {
  exr_context_initializer_t init = EXR_DEFAULT_CONTEXT_INITIALIZER;
  exr_context_t context = nullptr;
  if (exr_start_read(&context, path.c_str(), &init) != EXR_ERR_SUCCESS) return false;
  exr_chunk_info_t info;
  const exr_result_t found = exr_read_tile_chunk_info(context, 0, x, y, 0, 0, &info);
  exr_finish(&context);
  if (found != EXR_ERR_SUCCESS || info.data_offset < 20) return false;
  std::ifstream in(path, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  in.close();
  if (bytes.size() < info.data_offset) return false;
  bytes[info.data_offset - 20] = char(100);
  return EFITestWriteBytes(path, bytes.data(), bytes.size());
}
