// The image library loaded on first use. This program does not link it, so
// every load here is a real one.

#include "BFreeImageLibrary.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

// How many distinct files named like the library are mapped into this
// process.
size_t MappedCopies(const std::string& fragment) {
  std::ifstream maps("/proc/self/maps");
  std::set<std::string> files;
  std::string line;
  while (std::getline(maps, line)) {
    const size_t slash = line.find('/');
    if (slash != std::string::npos && line.find(fragment, slash) != std::string::npos) files.insert(line.substr(slash));
  }
  return files.size();
}

}  // namespace

// A library that is not there, or one that is not the image library, is no
// table and a reason naming the file, every time it is asked; the program
// goes on.
TEST(FreeImageLibrary, AMissingOrWrongLibraryIsAReasonNotACrash) {
  const struct {
    const char* name;
    const char* reason;
  } cases[] = {
      {"libfreeimage-absent.so.3", "the image library libfreeimage-absent.so.3 cannot be loaded: "},
      {"libz.so.1", "the image library libz.so.1 lacks FreeImage_Initialise"},
      {"", "no image library is named"},
  };
  for (const auto& c : cases) {
    BFreeImageLibrary library(c.name);
    EXPECT_EQ(library.Functions(), nullptr) << c.name;
    EXPECT_EQ(library.Reason().rfind(c.reason, 0), 0u) << c.name << ": " << library.Reason();
    EXPECT_EQ(library.Functions(), nullptr) << c.name << " (asked again)";
  }
}

// Threads that all ask at once get one table over one library, the one the
// shared loader gives, and it works.
TEST(FreeImageLibrary, ThreadsAskingAtOnceGetOneLibrary) {
  BFreeImageLibrary library;
  constexpr int kThreads = 16;
  std::vector<const BFreeImageFunctions*> seen(kThreads, nullptr);
  std::atomic<int> waiting{kThreads};
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i)
    threads.emplace_back([&, i] {
      // All start together, so that the first calls overlap.
      waiting.fetch_sub(1);
      while (waiting.load() > 0) std::this_thread::yield();
      seen[i] = library.Functions();
    });
  for (std::thread& t : threads) t.join();
  ASSERT_NE(seen[0], nullptr) << library.Reason();
  EXPECT_TRUE(library.Reason().empty());
  for (int i = 1; i < kThreads; ++i) EXPECT_EQ(seen[i], seen[0]) << i;
  EXPECT_EQ(MappedCopies("libfreeimage"), 1u);

  const BFreeImageFunctions* shared = BFreeImage();
  ASSERT_NE(shared, nullptr) << BFreeImageLibrary::Shared().Reason();
  EXPECT_EQ(shared->Load, seen[0]->Load);
  EXPECT_EQ(MappedCopies("libfreeimage"), 1u);

  const BFreeImageFunctions& fi = *seen[0];
  FIBITMAP* bitmap = fi.Allocate(3, 2, 32, FI_RGBA_RED_MASK, FI_RGBA_GREEN_MASK, FI_RGBA_BLUE_MASK);
  ASSERT_NE(bitmap, nullptr);
  EXPECT_EQ(fi.GetWidth(bitmap), 3u);
  EXPECT_EQ(fi.GetHeight(bitmap), 2u);
  FIMEMORY* memory = fi.OpenMemory(nullptr, 0);
  ASSERT_NE(memory, nullptr);
  EXPECT_TRUE(fi.SaveToMemory(FIF_PNG, bitmap, memory, 0)) << "the plug-ins are set up";
  fi.CloseMemory(memory);
  fi.Unload(bitmap);
}
