// The path tracer's scene description (root "didovi") read into a fresh
// scene, with a small companion and an included document beside it. What
// was read is written again (with a companion) and read back: every mesh
// must name only vertices and curve keys it has, and the second write must
// read without a fault.

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "FuzzSupport.h"
#include "PtDidoviFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	const std::string text((const char*)data, size);
	if (!ptfuzz::BoundedWork(text)) return 0;

	ptfuzz::WriteFixtures(/*companion=*/nullptr, 0);
	std::string path = fuzz::WriteScratchFile("scene.xml", data, size);
	ptfuzz::ReadCheckAndWriteBack(path);
	return 0;
}
