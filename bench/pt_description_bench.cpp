// The path tracer's scene-file reader on descriptions of many names and
// many grouping elements, as a render node may be handed them: N shaders,
// each under a name of its own, then N "state" elements (a light in every
// fourth, BM_ReadNamesAndGroups), or N states that each name the last
// shader (BM_ReadStatesNamingShaders). Every grouping element reads its
// children in a scope of its own over the names read before it, and every
// state looks its shader up among those before it, so the time a read takes
// should grow with the file, not with names times elements:
// `us_per_element` (the read's time over its 2 N elements) stays about the
// same from N = 1,000 to N = 16,000.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

#include "BenchFolder.h"
#include "device/device.h"
#include "didovi_xml.h"
#include "scene/scene.h"

namespace {

// N shaders under names of their own, then N "state" elements, each
// naming the last of them.
std::string StatesNamingShaders(int n)
{
	std::string text = "<?xml version=\"1.0\"?>\n<didovi>\n";
	for (int i = 0; i < n; i++) text += "<shader name=\"shader " + std::to_string(i) + "\"/>\n";
	const std::string last = "<state shader=\"shader " + std::to_string(n - 1) + "\"/>\n";
	for (int i = 0; i < n; i++) text += last;
	return text + "</didovi>\n";
}

std::string Description(int n)
{
	std::string text = "<?xml version=\"1.0\"?>\n<didovi>\n";
	for (int i = 0; i < n; i++) text += "<shader name=\"shader " + std::to_string(i) + "\"/>\n";
	for (int i = 0; i < n; i++)
		text += i % 4 == 0 ? "<state><light shader=\"shader " + std::to_string(i) + "\"/></state>\n"
		                   : std::string("<state/>\n");
	return text + "</didovi>\n";
}

void ReadDescription(benchmark::State& state, std::string (*make)(int))
{
	const int n = (int)state.range(0);
	benchsupport::BenchFolder folder("pt_description_bench");
	const std::string path = folder.File("names.xml");
	FILE* file = folder.Ok() ? fopen(path.c_str(), "wb") : nullptr;
	const std::string text = make(n);
	if (file == nullptr || fwrite(text.data(), 1, text.size(), file) != text.size()) {
		if (file != nullptr) fclose(file);
		state.SkipWithError("cannot write the description");
		return;
	}
	fclose(file);

	double seconds = 0.0;
	for (auto _ : state) {
		zav::SceneParams params;
		zav::DeviceInfo info;
		std::unique_ptr<zav::Scene> scene(new zav::Scene(params, info));
		const auto start = std::chrono::steady_clock::now();
		const bool read = zav::xml_read_file(scene.get(), nullptr, nullptr, path.c_str());
		seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
		if (!read) {
			state.SkipWithError("the description did not read");
			return;
		}
		benchmark::DoNotOptimize(scene->lights.size());
	}
	state.counters["us_per_element"] = seconds * 1e6 / ((double)state.iterations() * 2.0 * n);
}

void BM_ReadNamesAndGroups(benchmark::State& state)
{
	ReadDescription(state, Description);
}

void BM_ReadStatesNamingShaders(benchmark::State& state)
{
	ReadDescription(state, StatesNamingShaders);
}

BENCHMARK(BM_ReadNamesAndGroups)->Arg(1000)->Arg(4000)->Arg(16000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadStatesNamingShaders)->Arg(1000)->Arg(4000)->Arg(16000)->Unit(benchmark::kMillisecond);

}  // namespace
