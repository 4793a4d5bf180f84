// The XML tree: CXML_Tree::ParseXML (white-space pieces stripped) on a
// generated render description of about 20 MB, beside a bare expat parse
// with empty handlers and pugixml's load_buffer on the same bytes, and the
// tree and pugixml timed in turn.

#include <benchmark/benchmark.h>
#include <expat.h>

#include <pugixml.hpp>

#include <cstdio>
#include <string>

#include "BenchRatios.h"
#include "CXML_Tree.h"

namespace {

using benchsupport::Ratios;

// About 360,000 elements in 20 MB: scenes of figures, each with its
// transform, materials with their maps and parameters, and some text.
struct Document {
  std::string text;
  long elements = 0;

  Document() {
    text.reserve(21u << 20);
    Add("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<renderJob version=\"4\" name=\"benchmark job\">\n");
    ++elements;
    char buf[512];
    for (int scene = 0; text.size() < (20u << 20); ++scene) {
      std::snprintf(buf, sizeof buf, "  <scene name=\"scene_%04d\" frameStart=\"%d\" frameEnd=\"%d\" fps=\"24\">\n",
                    scene, scene * 10, scene * 10 + 9);
      Add(buf);
      ++elements;
      for (int figure = 0; figure < 40; ++figure) {
        std::snprintf(buf, sizeof buf,
                      "    <figure name=\"figure_%d_%d\" geometry=\"Runtime/Geometries/figure_%d.obj\" "
                      "visible=\"1\" castShadows=\"1\">\n"
                      "      <transform tx=\"%.4f\" ty=\"%.4f\" tz=\"%.4f\" rx=\"0\" ry=\"%d.5\" rz=\"0\" "
                      "scale=\"1\"/>\n",
                      scene, figure, figure % 7, figure * 0.25, 1.5, -figure * 0.125, figure * 9);
        Add(buf);
        elements += 2;
        for (int m = 0; m < 4; ++m) {
          std::snprintf(buf, sizeof buf,
                        "      <material name=\"surface_%d\" shader=\"standard\">\n"
                        "        <map kind=\"diffuse\" file=\"Textures/skin_%d_%d.jpg\" gamma=\"2.2\"/>\n"
                        "        <param name=\"specular\" value=\"0.%d\"/>\n"
                        "        <param name=\"roughness\" value=\"0.%d5\"/>\n"
                        "        <note>surface %d of figure %d &amp; its maps</note>\n"
                        "      </material>\n",
                        m, figure, m, m + 1, m + 2, m, figure);
          Add(buf);
          elements += 5;
        }
        Add("    </figure>\n");
      }
      Add("  </scene>\n");
    }
    Add("</renderJob>\n");
  }
  void Add(const char* s) { text += s; }
};

const Document& Doc() {
  static Document doc;
  return doc;
}

template <class Parse>
void Measure(benchmark::State& state, const char* name, Parse parse) {
  const Document& doc = Doc();
  benchsupport::WallClock clock;
  clock.Start();
  for (auto _ : state) {
    if (!parse(doc.text)) {
      state.SkipWithError("parse failed");
      return;
    }
  }
  Ratios::Record(name, clock.Seconds() / static_cast<double>(state.iterations()));
  state.SetBytesProcessed(state.iterations() * static_cast<long>(doc.text.size()));
  state.SetItemsProcessed(state.iterations() * doc.elements);
}

void XMLCALL NoStart(void*, const XML_Char*, const XML_Char**) {}
void XMLCALL NoEnd(void*, const XML_Char*) {}
void XMLCALL NoText(void*, const XML_Char*, int) {}

bool ParseWithExpat(const std::string& text) {
  XML_Parser parser = XML_ParserCreate(nullptr);
  XML_SetElementHandler(parser, NoStart, NoEnd);
  XML_SetCharacterDataHandler(parser, NoText);
  const bool ok = XML_Parse(parser, text.data(), static_cast<int>(text.size()), XML_TRUE) == XML_STATUS_OK;
  XML_ParserFree(parser);
  return ok;
}

bool ParseWithTree(const std::string& text) {
  CXML_Tree tree;
  return tree.ParseXML(text.data(), static_cast<unsigned>(text.size()), "job.xml", 1);
}

bool ParseWithPugi(const std::string& text) {
  pugi::xml_document doc;
  return static_cast<bool>(doc.load_buffer(text.data(), text.size()));
}

void BM_ExpatBare(benchmark::State& state) { Measure(state, "expat", ParseWithExpat); }

void BM_PugixmlLoadBuffer(benchmark::State& state) {
  Measure(state, "pugixml", ParseWithPugi);
  Ratios::Report(state, "x_expat", Ratios::Seconds("pugixml"), "expat");
}

// The tree's parse, building and freeing the whole tree each time. Each
// program keeps its own steady state: the allocator merges a freed tree's
// nodes during the next parse, on the tree's clock. (Timed in turn with
// expat, that work would land in expat's large input copy instead, which is
// why the two are not interleaved here.)
void BM_CXMLTreeParse(benchmark::State& state) {
  Measure(state, "tree", ParseWithTree);
  Ratios::Report(state, "x_expat", Ratios::Seconds("tree"), "expat");
  Ratios::Report(state, "x_pugixml", Ratios::Seconds("tree"), "pugixml");
}

// The tree's parse and pugixml's, one after the other in each iteration, so
// that a change in the machine's load touches both alike; x_pugixml is the
// tree's time over pugixml's (goal: at most 3).
void BM_TreeAndPugixmlInTurn(benchmark::State& state) {
  const Document& doc = Doc();
  double tree = 0, pugi = 0;
  for (auto _ : state) {
    benchsupport::WallClock clock;
    clock.Start();
    if (!ParseWithTree(doc.text)) {
      state.SkipWithError("parse failed");
      return;
    }
    tree += clock.Seconds();
    clock.Start();
    if (!ParseWithPugi(doc.text)) {
      state.SkipWithError("parse failed");
      return;
    }
    pugi += clock.Seconds();
  }
  state.counters["tree_ms"] = 1e3 * tree / static_cast<double>(state.iterations());
  state.counters["pugixml_ms"] = 1e3 * pugi / static_cast<double>(state.iterations());
  state.counters["x_pugixml"] = tree / pugi;
}

}  // namespace

BENCHMARK(BM_ExpatBare)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_PugixmlLoadBuffer)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_CXMLTreeParse)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_TreeAndPugixmlInTurn)->Unit(benchmark::kMillisecond)->MinTime(2.0);
