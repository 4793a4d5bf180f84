#pragma once

// What the two scene-file targets share: the files beside the description,
// the bound on dicing work, and the checks on what was read.

#include <pugixml.hpp>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "FuzzSupport.h"
#include "device/device.h"
#include "didovi_xml.h"
#include "render/buffers.h"
#include "render/session.h"
#include "scene/mesh.h"
#include "scene/scene.h"
#include "util/util_string.h"

#include <sys/stat.h>

namespace ptfuzz {

using namespace zav;

// A companion of one triangle mesh (vertices, triangles, shader and
// smoothing entries, one curve, a UV attribute), then a second mesh.
inline std::string FixedCompanion()
{
	auto u64 = [](uint64_t v) { return std::string((const char*)&v, 8); };
	auto i32 = [](int32_t v) { return std::string((const char*)&v, 4); };
	auto f32 = [](float v) { return std::string((const char*)&v, 4); };
	std::string c = "vert" + u64(3);
	for (int i = 0; i < 3; i++) c += f32((float)i) + f32(1.0f) + f32(0.0f) + f32(0.0f);
	c += "tris" + u64(1) + i32(0) + i32(1) + i32(2);
	c += "shds" + u64(1) + i32(0) + "smoo" + u64(1) + std::string(1, '\1');
	c += "curk" + u64(2) + std::string(32, '\0') + "curv" + u64(1) + i32(0) + i32(2) + i32(0);
	c += "attn" + i32(1) + i32(3) + u64(48) + std::string(48, '\0') + "attc" + i32(0) + "end.";
	return c + c;
}

// The companion (fixed unless given), an included document without one, and
// a text file that no include may reach.
inline void WriteFixtures(const uint8_t* companion, size_t size)
{
	static const std::string fixed = FixedCompanion();
	if (companion == nullptr)
		fuzz::WriteScratchFile("c.objs", fixed.data(), fixed.size());
	else
		fuzz::WriteScratchFile("c.objs", companion, size);
	static const char inc[] =
	    "<?xml version='1.0'?>\n<didovi><mesh/><light type='spot'/><shader name='inc'><diffuse_bsdf name='d'/>"
	    "<connect from='d' output='BSDF' to='output' input='Surface'/></shader></didovi>\n";
	fuzz::WriteScratchFile("inc.xml", inc, sizeof(inc) - 1);
}

// Subdivision surfaces and patches are diced to the dicing rate: a tiny
// rate or huge coordinates ask for any amount of geometry. The dicer has a
// target of its own; documents with either are left out here.
inline bool BoundedWork(const std::string& text)
{
	pugi::xml_document doc;
	if (!doc.load_buffer(text.data(), text.size())) return true;
	bool bounded = true;
	struct Walker : pugi::xml_tree_walker {
		bool* bounded;
		bool for_each(pugi::xml_node& node) override
		{
			if (node.type() != pugi::node_element) return true;
			if (string_iequals(node.name(), "patch") ||
			    (string_iequals(node.name(), "mesh") && node.attribute("subdivision")))
				*bounded = false;
			return *bounded;
		}
	} walker;
	walker.bounded = &bounded;
	doc.traverse(walker);
	return bounded;
}

inline void CheckMeshes(Scene* scene)
{
	for (Mesh* mesh : scene->meshes) {
		if (mesh->shader.size() != mesh->triangles.size() || mesh->smooth.size() != mesh->triangles.size()) abort();
		for (const Mesh::Triangle& t : mesh->triangles)
			for (int k = 0; k < 3; k++)
				if (t.v[k] < 0 || (size_t)t.v[k] >= mesh->verts.size()) abort();
		for (const Mesh::Curve& c : mesh->curves)
			if (c.first_key < 0 || c.num_keys < 0 || (size_t)c.first_key + (size_t)c.num_keys > mesh->curve_keys.size())
				abort();
	}
}

inline std::string ReadAll(const std::string& path)
{
	std::ifstream in(path, std::ios::binary);
	return std::string(std::istreambuf_iterator<char>(in), {});
}

inline std::unique_ptr<Scene> NewScene()
{
	SceneParams params;
	DeviceInfo info;
	return std::unique_ptr<Scene>(new Scene(params, info));
}

inline void ReadCheckAndWriteBack(const std::string& path)
{
	std::unique_ptr<Scene> scene = NewScene();
	SessionParams session;
	BufferParams buffer;
	xml_read_file(scene.get(), &session, &buffer, path.c_str());
	CheckMeshes(scene.get());

	// What was read is written and must read again without a fault.
	const std::string again = fuzz::ScratchFolder() + "/again.xml";
	const std::string again_objs = fuzz::ScratchFolder() + "/again.objs";
	if (!xml_write_file(scene.get(), &session, &buffer, again.c_str(), again_objs.c_str())) abort();
	std::unique_ptr<Scene> copy = NewScene();
	SessionParams session2;
	BufferParams buffer2;
	if (!xml_read_file(copy.get(), &session2, &buffer2, again.c_str())) abort();
	CheckMeshes(copy.get());

	// Written a second time, the pair must not change.
	const std::string twice = fuzz::ScratchFolder() + "/twice/again.xml";
	const std::string twice_objs = fuzz::ScratchFolder() + "/twice/again.objs";
	mkdir((fuzz::ScratchFolder() + "/twice").c_str(), 0700);
	if (!xml_write_file(copy.get(), &session2, &buffer2, twice.c_str(), twice_objs.c_str())) abort();
	if (ReadAll(again) != ReadAll(twice) || ReadAll(again_objs) != ReadAll(twice_objs)) abort();
}

}  // namespace ptfuzz
