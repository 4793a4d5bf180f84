// OBJ reading: our reader on a generated grid of about 500,000 vertices with
// texture vertices and normals (plain and gzip-compressed), beside
// tinyobjloader's LoadObj on the same file; and a file of 100,000 distinct
// material names.

#include <benchmark/benchmark.h>
#include <tiny_obj_loader.h>
#include <zlib.h>

#include <cstdio>
#include <string>
#include <vector>

#include "BenchFolder.h"
#include "BenchRatios.h"
#include "GEOM.h"
#include "GEOM_OBJ.h"

namespace {

using benchsupport::Ratios;

constexpr int kGridSide = 700;  // 490,000 vertices, 488,601 quads
constexpr int kMaterialNames = 100000;

// Writes text to a plain and a gzip-compressed file at once.
class TwinWriter {
 public:
  // An empty packed name leaves fPacked null, and every later use of it is then skipped. Only the
  // plain file decides Ok().
  TwinWriter(const std::string& plain, const std::string& packed)
      : fPlain(std::fopen(plain.c_str(), "wb")), fPacked(packed.empty() ? nullptr : gzopen(packed.c_str(), "wb6")) {}
  // The flush must come before the closes, because up to about 1 MiB of lines can still be waiting
  // in fText.
  ~TwinWriter() { Flush(); if (fPlain) std::fclose(fPlain); if (fPacked) gzclose(fPacked); }
  bool Ok() const { return fPlain != nullptr; }
  template <class... A>
  void Line(const char* format, A... args) {
    char buf[256];
    const int n = std::snprintf(buf, sizeof buf, format, args...);
    fText.append(buf, static_cast<size_t>(n));
    if (fText.size() > (1u << 20)) Flush();
  }
  // Counts the text still waiting in fText as well, so the total is right before the destructor
  // has flushed. It is the uncompressed size, whatever the gzip file takes up.
  long Bytes() const { return fBytes + static_cast<long>(fText.size()); }

 private:
  void Flush() {
    if (fPlain) std::fwrite(fText.data(), 1, fText.size(), fPlain);
    if (fPacked) gzwrite(fPacked, fText.data(), static_cast<unsigned>(fText.size()));
    fBytes += static_cast<long>(fText.size());
    fText.clear();
  }
  FILE* fPlain;
  gzFile fPacked;
  std::string fText;
  long fBytes = 0;
};

struct Inputs {
  benchsupport::BenchFolder folder{"dravo_objbench"};
  std::string grid, gridPacked, materials;
  long gridBytes = 0, materialBytes = 0;

  Inputs() {
    grid = folder.File("grid.obj");
    gridPacked = folder.File("grid.obz");
    materials = folder.File("materials.obj");
    {
      // The block around this writer matters: its destructor flushes and closes both files at the
      // closing brace, so they are complete before a benchmark opens them.
      TwinWriter out(grid, gridPacked);
      const int n = kGridSide;
      for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i)
          out.Line("v %.6f %.6f %.6f\n", i * 0.01, 0.05 * ((i * 7 + j * 13) % 17), j * 0.01);
      for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) out.Line("vt %.6f %.6f\n", i / double(n - 1), j / double(n - 1));
      for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) out.Line("vn %.6f %.6f %.6f\n", 0.0, 1.0, 0.001 * ((i + j) % 100));
      out.Line("g grid\nusemtl surface\n");
      // Quads lie between neighbouring vertices, so each direction has one fewer than n: 699 x 699
      // = 488,601.
      for (int j = 0; j + 1 < n; ++j)
        for (int i = 0; i + 1 < n; ++i) {
          // The corners go round the quad, numbered from 1. For i = j = 0 they are 1, 2, 702, 701.
          // One number serves for vertex, texture vertex and normal, since the three lists above
          // are written in the same order and length.
          const int a = j * n + i + 1, b = a + 1, c = a + n + 1, d = a + n;
          out.Line("f %d/%d/%d %d/%d/%d %d/%d/%d %d/%d/%d\n", a, a, a, b, b, b, c, c, c, d, d, d);
        }
      gridBytes = out.Bytes();
    }
    {
      TwinWriter out(materials, "");
      out.Line("v 0 0 0\nv 1 0 0\nv 0 1 0\n");
      // Each name is new and carries a single face on the same three vertices, so the number of
      // names grows while the geometry stays tiny.
      for (int m = 0; m < kMaterialNames; ++m) out.Line("usemtl material_%d\nf 1 2 3\n", m);
      materialBytes = out.Bytes();
    }
  }
};

// The files are written on the first call and shared by every benchmark here. The callers fetch
// them before their timed loop, so generating them is not timed.
Inputs& Files() {
  static Inputs inputs;
  return inputs;
}

// Times whole rounds, the GEOM_Free included, and records the seconds per round under name, so
// that a benchmark run later can set its own time against it.
void ReadOurs(benchmark::State& state, const std::string& path, const char* name) {
  long elems = 0;
  benchsupport::WallClock clock;
  clock.Start();
  for (auto _ : state) {
    GEOM* g = GEOM_ReadWavefront(path.c_str(), nullptr);
    if (!g) {
      state.SkipWithError("read failed");
      return;
    }
    elems = g->numbElems;
    GEOM_Free(g);
  }
  const double perIteration = clock.Seconds() / static_cast<double>(state.iterations());
  Ratios::Record(name, perIteration);
  // The gzip file is also rated by the size of its uncompressed text, which makes its rate
  // comparable with the plain one.
  state.SetBytesProcessed(state.iterations() * Files().gridBytes);
  state.counters["faces"] = static_cast<double>(elems);
  state.counters["peak_MiB"] = benchsupport::PeakResidentMiB();
}

// First, so that the peak resident size it reports is its own.
void BM_ReadWavefront(benchmark::State& state) { ReadOurs(state, Files().grid, "plain"); }

// The ratio needs the "plain" time that BM_ReadWavefront records, so that benchmark has to run
// before this one.
void BM_ReadWavefrontGzip(benchmark::State& state) {
  ReadOurs(state, Files().gridPacked, "gzip");
  Ratios::Report(state, "x_plain", Ratios::Seconds("gzip"), "plain");
}

void BM_TinyObjLoadObj(benchmark::State& state) {
  const std::string& path = Files().grid;
  size_t faces = 0;
  benchsupport::WallClock clock;
  clock.Start();
  for (auto _ : state) {
    // Declared inside the loop, so each round starts with empty containers and their destruction
    // is timed, as GEOM_Free is in ReadOurs.
    tinyobj::attrib_t attrib;
    std::vector<tinyobj::shape_t> shapes;
    std::vector<tinyobj::material_t> materials;
    std::string warn, err;
    if (!tinyobj::LoadObj(&attrib, &shapes, &materials, &warn, &err, path.c_str(), nullptr, false)) {
      state.SkipWithError("LoadObj failed");
      return;
    }
    // The grid file has a single group, so its faces are all in the first shape. With
    // triangulation off they stay quads, and the count can be held against the one from ReadOurs.
    faces = shapes.empty() ? 0 : shapes[0].mesh.num_face_vertices.size();
  }
  const double perIteration = clock.Seconds() / static_cast<double>(state.iterations());
  state.SetBytesProcessed(state.iterations() * Files().gridBytes);
  state.counters["faces"] = static_cast<double>(faces);
  // Our plain read over this: at most 1.0 is the goal.
  if (perIteration > 0.0 && Ratios::Seconds("plain") > 0.0)
    state.counters["ours_x"] = Ratios::Seconds("plain") / perIteration;
}

bool LoadWithTinyObj(const std::string& path) {
  tinyobj::attrib_t attrib;
  std::vector<tinyobj::shape_t> shapes;
  std::vector<tinyobj::material_t> materials;
  std::string warn, err;
  // Polygons are kept as they are, as our reader keeps them.
  return tinyobj::LoadObj(&attrib, &shapes, &materials, &warn, &err, path.c_str(), nullptr, false);
}

// The two readers in turn on the same file, so that a change in the load of
// a shared machine touches both alike: the ratio to quote.
void BM_OursOverTinyObjInTurn(benchmark::State& state) {
  const std::string& path = Files().grid;
  double ours = 0.0, theirs = 0.0;
  benchsupport::WallClock clock;
  for (auto _ : state) {
    clock.Start();
    GEOM* g = GEOM_ReadWavefront(path.c_str(), nullptr);
    ours += clock.Seconds();
    if (!g) {
      state.SkipWithError("read failed");
      return;
    }
    GEOM_Free(g);
    clock.Start();
    const bool ok = LoadWithTinyObj(path);
    theirs += clock.Seconds();
    if (!ok) {
      state.SkipWithError("LoadObj failed");
      return;
    }
  }
  // Each round reads the plain file twice, once with each reader.
  state.SetBytesProcessed(state.iterations() * 2 * Files().gridBytes);
  // A ratio of summed times: 1.2 s of ours against 1.5 s of theirs gives 0.8, and a value below 1
  // means our reader took less time.
  state.counters["ours_x"] = ours / theirs;
}

// The gzip-compressed and the plain file in turn: the gzip path's cost.
void BM_GzipOverPlainInTurn(benchmark::State& state) {
  const Inputs& files = Files();
  double packed = 0.0, plain = 0.0;
  benchsupport::WallClock clock;
  for (auto _ : state) {
    // Pass 0 reads the gzip file and pass 1 the plain one; k picks both the path and the sum that
    // takes the time, so the two choices must stay in step.
    for (int k = 0; k < 2; ++k) {
      clock.Start();
      GEOM* g = GEOM_ReadWavefront((k == 0 ? files.gridPacked : files.grid).c_str(), nullptr);
      (k == 0 ? packed : plain) += clock.Seconds();
      if (!g) {
        state.SkipWithError("read failed");
        return;
      }
      GEOM_Free(g);
    }
  }
  state.SetBytesProcessed(state.iterations() * 2 * files.gridBytes);
  state.counters["gzip_x"] = packed / plain;
}

void BM_ReadWavefrontManyMaterials(benchmark::State& state) {
  const std::string& path = Files().materials;
  long materials = 0;
  for (auto _ : state) {
    GEOM* g = GEOM_ReadWavefront(path.c_str(), nullptr);
    if (!g) {
      state.SkipWithError("read failed");
      return;
    }
    // Taken before GEOM_Free, since g may not be used after it.
    materials = g->NumMaterials();
    GEOM_Free(g);
  }
  state.SetBytesProcessed(state.iterations() * Files().materialBytes);
  state.counters["materials"] = static_cast<double>(materials);
}

}  // namespace

// Benchmarks run in the order they are registered, and this one records the "plain" time that the
// next two use. Moving it down would leave them without it.
BENCHMARK(BM_ReadWavefront)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ReadWavefrontGzip)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_TinyObjLoadObj)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_OursOverTinyObjInTurn)->Unit(benchmark::kMillisecond)->Iterations(4);
BENCHMARK(BM_GzipOverPlainInTurn)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ReadWavefrontManyMaterials)->Unit(benchmark::kMillisecond)->Iterations(1);
