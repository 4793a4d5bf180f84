// The render kernel's random numbers and the light they gather, through the
// whole session: a ruby card and a block of sapphire wax (two subsurface
// lobes under a coat) over a grey floor, each under a bulb of its own. The
// picture does not depend on how its random numbers are drawn: the
// congruential stream and the correlated multi-jitter, seeds at the ends of
// the int range, and light split into per-kind sums on the way (which the
// wax's saved exit paths fold back in) all give the same picture, block by
// block. Samples of a pixel that repeat one another, or a seed that wraps
// into a stream of no variety, leave one of them with the noise of far fewer
// samples, and its blocks move away from the others.

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "didovi_xml.h"
#include "render/session.h"
#include "scene/integrator.h"
#include "scene/scene.h"
#include "session_tiles.h"

namespace zav {
namespace {

const int kWidth = 48, kHeight = 36, kBlock = 6;
const char* const kCardAndWax = DRAVO_TEST_DATA_DIR "/pathtracer/floor_ruby_card_sapphire_wax_two_lamps.xml";

struct Picture {
	std::vector<float> rgba = std::vector<float>(kWidth * kHeight * 4, -1.0f);

	double Mean(int x0, int y0, int channel) const
	{
		double sum = 0;
		for (int y = y0; y < y0 + kBlock; y++)
			for (int x = x0; x < x0 + kBlock; x++) sum += rgba[(y * kWidth + x) * 4 + channel];
		return sum / (kBlock * kBlock);
	}
};

Picture Render(const std::function<void(Integrator*)>& settings)
{
	Picture picture;
	SessionParams params;
	BufferParams buffer;
	Scene* scene = new Scene(SceneParams(), params.device);
	if (!xml_read_file(scene, &params, &buffer, kCardAndWax)) {
		ADD_FAILURE() << "the scene file is not read";
		delete scene;
		return picture;
	}
	settings(scene->integrator);
	scene->integrator->tag_update(scene);
	params.background = true;
	Session session(params);
	session.scene = scene;
	GatherCombinedTiles(session, picture.rgba, kWidth);
	session.reset(buffer, params.samples);
	session.start();
	session.wait();
	EXPECT_FALSE(session.progress.get_error()) << session.progress.get_error_message();
	return picture;
}

TEST(PtSessionSamplingPictures, ThePictureDoesNotDependOnHowItsNumbersAreDrawn)
{
	const Picture reference = Render([](Integrator*) {});

	struct Way {
		const char* name;
		std::function<void(Integrator*)> settings;
	} ways[] = {
	    {"correlated multi-jitter", [](Integrator* i) { i->sampling_pattern = SAMPLING_PATTERN_CMJ; }},
	    {"seed at the top of the int range", [](Integrator* i) { i->seed = INT_MAX; }},
	    {"multi-jitter, seed at the bottom of the int range",
	     [](Integrator* i) {
		     i->sampling_pattern = SAMPLING_PATTERN_CMJ;
		     i->seed = INT_MIN;
	     }},
	    // A clamp past every sample's light splits the light by kind (and
	    // clamps nothing).
	    {"light split by kind",
	     [](Integrator* i) {
		     i->sample_clamp_direct = 1e30f;
		     i->sample_clamp_indirect = 1e30f;
	     }},
	    {"multi-jitter, light split by kind",
	     [](Integrator* i) {
		     i->sampling_pattern = SAMPLING_PATTERN_CMJ;
		     i->sample_clamp_direct = 1e30f;
		     i->sample_clamp_indirect = 1e30f;
	     }},
	};

	for (const Way& way : ways) {
		SCOPED_TRACE(way.name);
		const Picture picture = Render(way.settings);
		int lit = 0;
		for (int by = 0; by < kHeight; by += kBlock)
			for (int bx = 0; bx < kWidth; bx += kBlock)
				for (int c = 0; c < 3; c++) {
					const double a = reference.Mean(bx, by, c);
					const double b = picture.Mean(bx, by, c);
					if (a > 0.1) lit++;
					EXPECT_NEAR(b, a, 0.04 * std::max(a, b) + 0.004)
					    << "block (" << bx << ", " << by << ") channel " << c;
				}
		EXPECT_GT(lit, 40);
	}
}

}  // namespace
}  // namespace zav
