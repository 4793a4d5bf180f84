// A glossy brass block and a block of rose wax over a grey floor, lit by a
// teal bulb and a straw panel of their own strengths and sample counts,
// rendered with the film's light passes: in every pixel the direct and
// indirect passes of every closure kind, emission and the background add
// up to the combined pass with either integrator and either light
// strategy, and the branched picture is the regular one within the noise,
// block by block.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "SanitizedBuild.h"
#include "scene/film.h"
#include "scene/integrator.h"
#include "session_tiles.h"

namespace zav {
namespace {

const char* const kBlocks = DRAVO_TEST_DATA_DIR "/pathtracer/floor_gloss_block_wax_block_bulb_panel.xml";
const int kWidth = 48, kHeight = 36;

// The passes whose sum is the combined pass on an opaque film.
const PassType kLightPasses[] = {PASS_DIFFUSE_DIRECT,      PASS_DIFFUSE_INDIRECT,      PASS_GLOSSY_DIRECT,
                                 PASS_GLOSSY_INDIRECT,     PASS_TRANSMISSION_DIRECT, PASS_TRANSMISSION_INDIRECT,
                                 PASS_SUBSURFACE_DIRECT,   PASS_SUBSURFACE_INDIRECT,   PASS_EMISSION,
                                 PASS_BACKGROUND};

// The raw pass sums of every pixel over the samples taken, divided by them.
struct PassPicture {
	std::vector<float> values;
	int stride = 0;
	std::vector<PassType> types;
	std::vector<int> offsets;
	int pixels = 0;

	const float* At(int x, int y, PassType type) const
	{
		for (size_t i = 0; i < types.size(); i++)
			if (types[i] == type) return &values[((size_t)y * kWidth + x) * stride + offsets[i]];
		ADD_FAILURE() << "no pass " << type;
		return &values[0];
	}

	double Mean(PassType type, int x0, int y0, int x1, int y1, int channel) const
	{
		double sum = 0;
		for (int y = y0; y < y1; y++)
			for (int x = x0; x < x1; x++) sum += At(x, y, type)[channel];
		return sum / ((x1 - x0) * (y1 - y0));
	}
};

PassPicture RenderPasses(int samples, bool branched, bool all_lights)
{
	KernelFunctions f = {};
	EXPECT_TRUE(zav_kernel_portable_functions(&f));
	kernel_functions_register(KERNEL_BUILD_PORTABLE, f);
	kernel_functions_register(KERNEL_BUILD_NATIVE, f);

	PassPicture picture;
	SessionParams params;
	BufferParams buffer;
	Scene* scene = new Scene(SceneParams(), params.device);
	if (!xml_read_file(scene, &params, &buffer, kBlocks)) {
		ADD_FAILURE() << "the scene file is not read";
		delete scene;
		return picture;
	}
	params.background = true;
	params.threads = 4;
	params.samples = samples;

	array<Pass> passes = scene->film->passes;
	for (PassType type : kLightPasses) Pass::add(type, passes);
	/* The direct and indirect passes are read over their colour passes. */
	for (PassType type : {PASS_DIFFUSE_COLOR, PASS_GLOSSY_COLOR, PASS_TRANSMISSION_COLOR, PASS_SUBSURFACE_COLOR})
		Pass::add(type, passes);
	scene->film->passes = passes;
	scene->film->tag_update(scene);
	buffer.passes = passes;

	Integrator* integrator = scene->integrator;
	integrator->method = branched ? Integrator::BRANCHED_PATH : Integrator::PATH;
	integrator->sample_all_lights_direct = all_lights;
	integrator->sample_all_lights_indirect = all_lights;
	integrator->diffuse_samples = 2;
	integrator->glossy_samples = 3;
	integrator->subsurface_samples = 2;
	integrator->tag_update(scene);

	int offset = 0;
	for (size_t i = 0; i < buffer.passes.size(); i++) {
		picture.types.push_back(buffer.passes[i].type);
		picture.offsets.push_back(offset);
		offset += buffer.passes[i].components;
	}
	picture.stride = buffer.get_passes_size();
	picture.values.assign((size_t)kWidth * kHeight * picture.stride, 0.0f);

	Session session(params);
	session.scene = scene;
	auto lock = std::make_shared<std::mutex>();
	PassPicture* out = &picture;
	session.write_render_tile_cb = [lock, out](RenderTile& tile) {
		std::lock_guard<std::mutex> guard(*lock);
		RenderBuffers* buffers = tile.buffers;
		if (!buffers || tile.sample < 1 || !buffers->copy_from_device()) return;
		const BufferParams& p = buffers->params;
		const float* data = buffers->buffer.get_data();
		const int stride = out->stride;
		for (int y = 0; y < p.height; y++)
			for (int x = 0; x < p.width; x++)
				for (int c = 0; c < stride; c++)
					out->values[((size_t)(p.full_y + y) * kWidth + p.full_x + x) * stride + c] =
					    data[((size_t)y * p.width + x) * stride + c] / (float)tile.sample;
		out->pixels += p.width * p.height;
	};
	session.reset(buffer, params.samples);
	session.start();
	session.wait();
	EXPECT_FALSE(session.progress.get_error()) << session.progress.get_error_message();
	EXPECT_EQ(picture.pixels, kWidth * kHeight) << "every pixel is written";
	return picture;
}

// The pictures are told apart from their noise only in many samples; a
// sanitizer build renders a sixteenth of them and leaves the agreement of
// the two integrators to the plain build.
constexpr bool kAgreementTold = !testsupport::kSanitizedBuild;

int Samples(int samples) { return kAgreementTold ? samples : std::max(1, samples / 16); }

void ExpectPassesAddUpToTheCombinedPass(const PassPicture& picture)
{
	double worst = 0;
	int bad = 0;
	for (int y = 0; y < kHeight; y++)
		for (int x = 0; x < kWidth; x++)
			for (int c = 0; c < 3; c++) {
				double sum = 0;
				for (PassType type : kLightPasses) sum += picture.At(x, y, type)[c];
				const double combined = picture.At(x, y, PASS_COMBINED)[c];
				if (!std::isfinite(combined) || !std::isfinite(sum)) {
					bad++;
					continue;
				}
				const double d = std::fabs(sum - combined);
				worst = std::max(worst, d);
				if (d > 1e-4 * (1.0 + std::fabs(combined))) bad++;
			}
	EXPECT_EQ(bad, 0) << "pixel channels whose light passes do not add up to the combined pass (worst by " << worst
	                  << ")";
	/* Not a sum of nothing: the brass shows the lamps in its glossy passes
	 * and the wax in its subsurface passes. */
	EXPECT_GT(picture.Mean(PASS_GLOSSY_DIRECT, 12, 12, 18, 24, 1), 0.1);
	EXPECT_GT(picture.Mean(PASS_GLOSSY_INDIRECT, 6, 6, 24, 30, 1), 0.0);
	EXPECT_GT(picture.Mean(PASS_SUBSURFACE_DIRECT, 24, 6, 42, 30, 0), 0.01);
	EXPECT_GT(picture.Mean(PASS_SUBSURFACE_INDIRECT, 24, 6, 42, 30, 0), 0.0);
}

TEST(PtSessionLightPassPictures, LightPassesAddUpToTheCombinedPassWithEitherIntegrator)
{
	const PassPicture regular = RenderPasses(Samples(1024), false, false);
	SCOPED_TRACE("regular");
	ExpectPassesAddUpToTheCombinedPass(regular);
	for (bool all_lights : {true, false}) {
		SCOPED_TRACE(all_lights ? "branched, every lamp by its count" : "branched, one light");
		const PassPicture branched = RenderPasses(Samples(all_lights ? 128 : 256), true, all_lights);
		ExpectPassesAddUpToTheCombinedPass(branched);
		if (!kAgreementTold) continue;
		/* Block by block and channel by channel, the combined pass and the
		 * brass's glossy and the wax's subsurface light. */
		int lit = 0, off = 0;
		double worst = 0;
		for (PassType type : {PASS_COMBINED, PASS_GLOSSY_DIRECT, PASS_SUBSURFACE_DIRECT}) {
			const int block = 6;
			for (int by = 0; by + block <= kHeight; by += block)
				for (int bx = 0; bx + block <= kWidth; bx += block)
					for (int c = 0; c < 3; c++) {
						const double a = regular.Mean(type, bx, by, bx + block, by + block, c);
						const double b = branched.Mean(type, bx, by, bx + block, by + block, c);
						const double m = std::max(a, b);
						if (m < 0.005) continue;
						lit++;
						worst = std::max(worst, std::fabs(a - b) / m);
						if (std::fabs(a - b) > 0.08 * m + 0.004) off++;
					}
		}
		EXPECT_GT(lit, 150);
		EXPECT_EQ(off, 0) << "of " << lit << " lit block channels, the pictures differ (worst by " << worst * 100
		                  << " %)";
	}
}

}  // namespace
}  // namespace zav
