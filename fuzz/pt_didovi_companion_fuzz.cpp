// The binary companion of the path tracer's scene files, read through a
// small fixed description with meshes inside an object, at the top level and
// in an included document. What was read is written again and read back:
// every mesh must name only vertices and curve keys it has.

#include <cstdint>
#include <cstdlib>
#include <string>

#include "FuzzSupport.h"
#include "PtDidoviFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	ptfuzz::WriteFixtures(data, size);
	static const char description[] =
	    "<?xml version='1.0'?>\n<didovi binary='c.objs'>\n<shader name='s'/>\n"
	    "<object name='a'><mesh used_shaders='4' motion_steps='3'/></object>\n"
	    "<mesh/>\n<include src='inc.xml'/>\n<object><mesh use_motion_blur='true'/></object>\n</didovi>\n";
	std::string path = fuzz::WriteScratchFile("scene.xml", description, sizeof(description) - 1);
	ptfuzz::ReadCheckAndWriteBack(path);
	return 0;
}
