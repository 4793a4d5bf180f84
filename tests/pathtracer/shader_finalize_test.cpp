// Shader graph finalisation: constant folding, duplicate merging, cycle
// cutting and clean-up, default inputs, proxy removal, closure counts, the
// debug dump, the two bump rewrites and the closure weights.

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <unistd.h>
#include <fstream>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "device/device.h"
#include "scene/graph.h"
#include "scene/integrator.h"
#include "scene/nodes.h"
#include "scene/scene.h"
#include "scene/shader.h"

namespace zav {
namespace {

// Builds the node with its default constructor and gives it to the graph, whose add returns the
// same object as a ShaderNode pointer, so the cast back to T holds. Classes that take arguments,
// such as ConvertNode, are added by hand in the tests.
template<typename T>
T* add(ShaderGraph& graph)
{
	return static_cast<T*>(graph.add(new T()));
}

// Sockets are looked up by name. An unknown name gives a null socket, which connect reports on
// stderr without linking anything, so a misspelt name shows up only through a later expectation.
// Sockets of differing types may get a convert node between them, which raises the node count.
void link(ShaderGraph& graph, ShaderNode* from, const char* out, ShaderNode* to, const char* in)
{
	graph.connect(from->output(out), to->input(in));
}

// Compares addresses and never reads through the pointer, so a test may ask about a node the graph
// has already removed.
bool in_graph(ShaderGraph& graph, ShaderNode* node)
{
	for (ShaderNode* n : graph.nodes)
		if (n == node) return true;
	return false;
}

int count_named(ShaderGraph& graph, const char* name)
{
	int n = 0;
	for (ShaderNode* node : graph.nodes) n += node->name == ustring(name);
	return n;
}

// Keeps the order of the graph's list, in which new nodes go to the end. Tests rely on this when
// they take index 0 as the node made first; at(0) throws when no node has the name.
std::vector<ShaderNode*> named(ShaderGraph& graph, const char* name)
{
	std::vector<ShaderNode*> out;
	for (ShaderNode* node : graph.nodes)
		if (node->name == ustring(name)) out.push_back(node);
	return out;
}

// A node whose sockets a test chooses; it records which outputs were
// offered to constant_fold and folds none.
class ProbeNode : public ShaderNode {
public:
	ProbeNode() : ShaderNode("probe") {}
	ShaderNode* clone() const override { return clone_node(this); }
	void compile(SVMCompiler&) override {}
	void compile(OSLCompiler&) override {}
	// Returning false tells the pass that nothing was replaced, so the links stay and the list of
	// offered names is the only trace of the call. The result pointer is left unwritten.
	bool constant_fold(ShaderGraph*, ShaderOutput* socket, float3*) override
	{
		offered.push_back(socket->name);
		return false;
	}
	bool equals(const ShaderNode*) const override { return false; }
	std::vector<std::string> offered;
};

// GoogleTest builds a new fixture object for each test, so a test that changes the scene, as the
// last one does with filter_glossy, leaves the others with a scene of their own.
class ShaderFinalizeTest : public ::testing::Test {
protected:
	void SetUp() override { scene.reset(new Scene(SceneParams(), DeviceInfo())); }
	std::unique_ptr<Scene> scene;
};

/* Clean-up */

TEST_F(ShaderFinalizeTest, CleanDropsWhatDoesNotReachTheOutputAndKeepsIds)
{
	// A new graph already holds its output node, so the three nodes added below make four, and
	// clean has to bring that down to two: the output and the closure linked to it.
	ShaderGraph graph;
	DiffuseBsdfNode* kept = add<DiffuseBsdfNode>(graph);
	EmissionNode* stray = add<EmissionNode>(graph);
	GeometryNode* feeds_stray = add<GeometryNode>(graph);
	link(graph, kept, "BSDF", graph.output(), "Surface");
	link(graph, feeds_stray, "Normal", stray, "Normal");
	const uint64_t next = graph.next_node_id;
	const int kept_id = kept->id;

	graph.clean(scene.get());
	EXPECT_EQ(graph.nodes.size(), 2u);
	EXPECT_TRUE(in_graph(graph, kept));
	EXPECT_EQ(kept->id, kept_id);
	EXPECT_EQ(graph.next_node_id, next);
	EXPECT_EQ(graph.output(), graph.nodes.front());
}

TEST_F(ShaderFinalizeTest, CyclesAreCutOnceAtTheLinkBackIntoTheWalk)
{
	/* "Surface" <- A <- B <- A: B's input from A closes the cycle */
	ShaderGraph graph;
	AddClosureNode* a = add<AddClosureNode>(graph);
	AddClosureNode* b = add<AddClosureNode>(graph);
	link(graph, a, "Closure", graph.output(), "Surface");
	link(graph, b, "Closure", a, "Closure1");
	// connect accepts a link that closes a loop; clean is what looks for one. Its walk starts at
	// the output and follows inputs back through A to B, where B's input leads to A while A is
	// still being walked.
	link(graph, a, "Closure", b, "Closure1");

	// GoogleTest allows one stderr capture at a time, so each capture has to be collected before
	// the next one starts.
	testing::internal::CaptureStderr();
	graph.clean(scene.get());
	const std::string err = testing::internal::GetCapturedStderr();
	EXPECT_EQ(err, "Didovi shader graph: detected cycle in graph, connection removed.\n");
	EXPECT_TRUE(in_graph(graph, a));
	EXPECT_TRUE(in_graph(graph, b));
	EXPECT_EQ(b->input("Closure1")->link, nullptr);
	// Cutting this link instead of the one in B would also break the loop, but it would leave B
	// out of reach of the output, and clean would drop it.
	EXPECT_EQ(a->input("Closure1")->link, b->output("Closure"));
	ASSERT_EQ(a->output("Closure")->links.size(), 1u);

	/* a node feeding itself loses that link */
	ShaderGraph self;
	AddClosureNode* s = add<AddClosureNode>(self);
	link(self, s, "Closure", self.output(), "Surface");
	link(self, s, "Closure", s, "Closure2");
	testing::internal::CaptureStderr();
	self.clean(scene.get());
	testing::internal::GetCapturedStderr();
	EXPECT_EQ(s->input("Closure2")->link, nullptr);
	EXPECT_EQ(s->output("Closure")->links.size(), 1u);
}

TEST_F(ShaderFinalizeTest, ConstantFoldRunsAChainInOnePassAndSkipsUnusedOutputs)
{
	/* A -> B -> C -> D: three math nodes fold, D's input takes C's value */
	ShaderGraph graph;
	// No type is set here, and the default operation adds: 1 + 2 = 3, then 3 * 4 = 12, then 12 -
	// 0.5 = 11.5, the value the closure has to end up with.
	MathNode* a = add<MathNode>(graph);
	a->input("Value1")->value.x = 1.0f;
	a->input("Value2")->value.x = 2.0f;
	MathNode* b = add<MathNode>(graph);
	b->type = ustring("Multiply");
	b->input("Value2")->value.x = 4.0f;
	MathNode* c = add<MathNode>(graph);
	c->type = ustring("Subtract");
	c->input("Value2")->value.x = 0.5f;
	DiffuseBsdfNode* d = add<DiffuseBsdfNode>(graph);
	link(graph, a, "Value", b, "Value1");
	link(graph, b, "Value", c, "Value1");
	link(graph, c, "Value", d, "Roughness");
	link(graph, d, "BSDF", graph.output(), "Surface");

	// One call has to be enough. B can fold only after A's result has become the constant of its
	// Value1, so the pass must visit a producer before its readers.
	graph.constant_fold();
	EXPECT_EQ(d->input("Roughness")->link, nullptr);
	EXPECT_FLOAT_EQ(d->input("Roughness")->value.x, 11.5f);
	for (MathNode* m : {a, b, c}) EXPECT_TRUE(m->output("Value")->links.empty());
	graph.clean(scene.get());
	EXPECT_EQ(graph.nodes.size(), 2u);

	/* an output that feeds nothing is never offered */
	ShaderGraph probe_graph;
	ProbeNode* probe = add<ProbeNode>(probe_graph);
	probe->add_output("Used", SOCKET_CLOSURE);
	probe->add_output("Unused", SOCKET_CLOSURE);
	link(probe_graph, probe, "Used", probe_graph.output(), "Surface");
	probe_graph.constant_fold();
	EXPECT_EQ(probe->offered, std::vector<std::string>{"Used"});
}

TEST_F(ShaderFinalizeTest, DuplicatesMergeIntoTheEarlierNodeOnlyAmongTheirOwnName)
{
	ShaderGraph graph;
	AddClosureNode* add_node = add<AddClosureNode>(graph);
	link(graph, add_node, "Closure", graph.output(), "Surface");
	EmissionNode* first = add<EmissionNode>(graph);
	EmissionNode* second = add<EmissionNode>(graph);
	link(graph, first, "Emission", add_node, "Closure1");
	link(graph, second, "Emission", add_node, "Closure2");
	/* bsdf nodes never compare equal: keep them apart */
	graph.deduplicate_nodes();
	EXPECT_EQ(add_node->input("Closure1")->link, first->output("Emission"));
	EXPECT_EQ(add_node->input("Closure2")->link, first->output("Emission"));
	// The later node is only cut off from its readers; it can still be read here because merging
	// does not delete it.
	EXPECT_TRUE(second->output("Emission")->links.empty());

	/* a different value keeps nodes apart */
	ShaderGraph apart;
	AddClosureNode* add2 = add<AddClosureNode>(apart);
	link(apart, add2, "Closure", apart.output(), "Surface");
	EmissionNode* e1 = add<EmissionNode>(apart);
	EmissionNode* e2 = add<EmissionNode>(apart);
	e2->input("Strength")->value.x = 3.0f;
	link(apart, e1, "Emission", add2, "Closure1");
	link(apart, e2, "Emission", add2, "Closure2");
	apart.deduplicate_nodes();
	EXPECT_EQ(add2->input("Closure2")->link, e2->output("Emission"));

	/* two equal math nodes fed by a geometry node are never visited */
	ShaderGraph fed;
	GeometryNode* geom = add<GeometryNode>(fed);
	MathNode* m1 = add<MathNode>(fed);
	MathNode* m2 = add<MathNode>(fed);
	DiffuseBsdfNode* r1 = add<DiffuseBsdfNode>(fed);
	GlossyBsdfNode* r2 = add<GlossyBsdfNode>(fed);
	link(fed, geom, "Backfacing", m1, "Value1");
	link(fed, geom, "Backfacing", m2, "Value1");
	link(fed, m1, "Value", r1, "Roughness");
	link(fed, m2, "Value", r2, "Roughness");
	fed.deduplicate_nodes();
	// m1 and m2 agree in type, constants and source, yet m2 keeps its reader. A change that lets
	// the merge reach nodes behind a geometry node has to change this expectation too.
	EXPECT_EQ(r2->input("Roughness")->link, m2->output("Value"));

	/* a chain of two equal link-free math pairs merges at both levels */
	ShaderGraph chain;
	// The order of the levels matters. c1 and c2 are equal as they stand, but d1 and d2 read
	// different outputs until c2's reader has moved to c1; only then do they compare equal and
	// merge as well.
	MathNode* c1 = add<MathNode>(chain);
	MathNode* c2 = add<MathNode>(chain);
	MathNode* d1 = add<MathNode>(chain);
	MathNode* d2 = add<MathNode>(chain);
	DiffuseBsdfNode* u1 = add<DiffuseBsdfNode>(chain);
	DiffuseBsdfNode* u2 = add<DiffuseBsdfNode>(chain);
	link(chain, c1, "Value", d1, "Value1");
	link(chain, c2, "Value", d2, "Value1");
	link(chain, d1, "Value", u1, "Roughness");
	link(chain, d2, "Value", u2, "Roughness");
	chain.deduplicate_nodes();
	EXPECT_EQ(u2->input("Roughness")->link, d1->output("Value"));
	EXPECT_TRUE(c2->output("Value")->links.empty());
}

TEST_F(ShaderFinalizeTest, DuplicatesMergeByValueEqualityIntoTheEarliestAmongMany)
{
	/* Among many emissions of distinct strengths, two of one strength: the
	 * later merges into the earlier, and only values that compare equal
	 * count (zeros of both signs do; a NaN never equals anything). */
	struct Case {
		const char* what;
		float first, second;
		bool merge;
	};
	const float nan = std::numeric_limits<float>::quiet_NaN();
	// None of these strengths lies among the fillers used below, 100 to 149 and 200 to 249, so a
	// merge can only come from the pair under test. The two zeros differ in their bits but compare
	// equal, which rules out matching by raw bytes; the two NaNs are copies of one value and must
	// still stay apart.
	const Case cases[] = {{"equal", 2.5f, 2.5f, true},
	                      {"zeros of both signs", 0.0f, -0.0f, true},
	                      {"different", 2.5f, 2.75f, false},
	                      {"not a number", nan, nan, false}};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.what);
		ShaderGraph graph;
		std::vector<EmissionNode*> emissions;
		ShaderOutput* top = nullptr;
		// Chains the closures: the first emission becomes the top itself, and each later one is
		// summed with the old top by a new add closure, which becomes the new top. Every emission
		// thus has exactly one reader: 102 emissions need 101 add closures.
		auto emission = [&](float strength) {
			EmissionNode* e = add<EmissionNode>(graph);
			e->input("Strength")->value.x = strength;
			emissions.push_back(e);
			if (top) {
				AddClosureNode* sum = add<AddClosureNode>(graph);
				graph.connect(top, sum->input("Closure1"));
				link(graph, e, "Emission", sum, "Closure2");
				top = sum->output("Closure");
			}
			else {
				top = e->output("Emission");
			}
			return e;
		};
		for (int i = 0; i < 50; i++) emission(100.0f + (float)i);
		EmissionNode* first = emission(c.first);
		for (int i = 0; i < 50; i++) emission(200.0f + (float)i);
		EmissionNode* second = emission(c.second);
		graph.connect(top, graph.output()->input("Surface"));
		graph.deduplicate_nodes();
		EXPECT_EQ(second->output("Emission")->links.empty(), c.merge);
		EXPECT_FALSE(first->output("Emission")->links.empty());
		size_t unread = 0;
		for (EmissionNode* e : emissions) unread += e->output("Emission")->links.empty() ? 1 : 0;
		// Counts the bystanders too: of 102 emissions one loses its reader when the pair merges,
		// and none when it does not.
		EXPECT_EQ(unread, c.merge ? 1u : 0u);
	}
}

/* Default inputs */

TEST_F(ShaderFinalizeTest, DefaultInputsShareOneGeometryAndOneTextureCoordinateNode)
{
	ShaderGraph none;
	add<EmissionNode>(none);
	none.default_inputs(false);
	EXPECT_EQ(none.nodes.size(), 2u);

	ShaderGraph graph;
	ProbeNode* probe = add<ProbeNode>(graph);
	// Each input stands for one path: generated coordinates come from the texture coordinate node,
	// normal and incoming from the geometry node, and the last two must stay unlinked, one for its
	// usage flag and one for having no default kind.
	ShaderInput* generated = probe->add_input("Vector", SOCKET_POINT, ShaderInput::DEFAULT_GENERATED, USAGE_SVM);
	ShaderInput* normal = probe->add_input("Normal", SOCKET_NORMAL, ShaderInput::DEFAULT_NORMAL, USAGE_SVM);
	ShaderInput* incoming = probe->add_input("I", SOCKET_VECTOR, ShaderInput::DEFAULT_INCOMING, USAGE_ALL);
	ShaderInput* osl_only = probe->add_input("Osl", SOCKET_NORMAL, ShaderInput::DEFAULT_NORMAL, USAGE_OSL);
	ShaderInput* plain = probe->add_input("Plain", SOCKET_FLOAT, ShaderInput::DEFAULT_NONE, USAGE_ALL);
	const size_t before = graph.nodes.size();
	graph.default_inputs(false);

	ASSERT_EQ(graph.nodes.size(), before + 2);
	ShaderNode* geom = *std::next(graph.nodes.begin(), (long)before);
	ShaderNode* texco = graph.nodes.back();
	EXPECT_EQ(geom->name, ustring("geometry"));
	EXPECT_EQ(texco->name, ustring("texture_coordinate"));
	EXPECT_LT(geom->id, texco->id);
	EXPECT_EQ(generated->link, texco->output("Generated"));
	EXPECT_EQ(normal->link, geom->output("Normal"));
	EXPECT_EQ(incoming->link, geom->output("Incoming"));
	EXPECT_EQ(osl_only->link, nullptr);
	EXPECT_EQ(plain->link, nullptr);
	/* the shared nodes' own normal inputs stay unlinked */
	EXPECT_EQ(geom->input("NormalIn")->link, nullptr);

	/* with the OSL flag the OSL-only input is linked too */
	ShaderGraph osl;
	ProbeNode* p2 = add<ProbeNode>(osl);
	ShaderInput* osl_in = p2->add_input("Osl", SOCKET_NORMAL, ShaderInput::DEFAULT_NORMAL, USAGE_OSL);
	osl.default_inputs(true);
	EXPECT_NE(osl_in->link, nullptr);
}

/* Proxies */

TEST_F(ShaderFinalizeTest, ProxiesAreBypassedOrHandTheirConstantOn)
{
	/* a linked proxy: its readers read the producer */
	ShaderGraph graph;
	ColorNode* colour = add<ColorNode>(graph);
	ConvertNode* proxy = static_cast<ConvertNode*>(graph.add(new ConvertNode(SOCKET_COLOR, SOCKET_COLOR, true)));
	ASSERT_EQ(proxy->special_kind, SPECIAL_PROXY);
	DiffuseBsdfNode* d1 = add<DiffuseBsdfNode>(graph);
	DiffuseBsdfNode* d2 = add<DiffuseBsdfNode>(graph);
	graph.connect(colour->outputs[0], proxy->inputs[0]);
	graph.connect(proxy->outputs[0], d1->input("Color"));
	graph.connect(proxy->outputs[0], d2->input("Color"));
	graph.remove_proxy_nodes();
	EXPECT_FALSE(in_graph(graph, proxy));
	EXPECT_EQ(d1->input("Color")->link, colour->outputs[0]);
	EXPECT_EQ(d2->input("Color")->link, colour->outputs[0]);
	// Before the call the colour node had one reader, the proxy; now it has the two closures. A
	// count of three would mean that the removed proxy was still listed.
	EXPECT_EQ(colour->outputs[0]->links.size(), 2u);

	/* an unlinked proxy: its constant and string value go to each reader */
	ShaderGraph constant;
	ConvertNode* cproxy = static_cast<ConvertNode*>(constant.add(new ConvertNode(SOCKET_COLOR, SOCKET_COLOR, true)));
	cproxy->inputs[0]->value = make_float3(0.1f, 0.2f, 0.3f);
	cproxy->inputs[0]->value_text = ustring("text");
	DiffuseBsdfNode* reader = add<DiffuseBsdfNode>(constant);
	/* an automatic convert behind the proxy: one reader keeps it, one with
	 * a default kind is cut loose */
	ConvertNode* autoconv = static_cast<ConvertNode*>(constant.add(new ConvertNode(SOCKET_COLOR, SOCKET_VECTOR, true)));
	ASSERT_EQ(autoconv->special_kind, SPECIAL_AUTOCONVERT);
	ProbeNode* probe = add<ProbeNode>(constant);
	ShaderInput* keeps = probe->add_input("Keeps", SOCKET_VECTOR);
	ShaderInput* cut = probe->add_input("Cut", SOCKET_VECTOR, ShaderInput::DEFAULT_NORMAL);
	constant.connect(cproxy->outputs[0], reader->input("Color"));
	constant.connect(cproxy->outputs[0], autoconv->inputs[0]);
	constant.connect(autoconv->outputs[0], keeps);
	constant.connect(autoconv->outputs[0], cut);
	constant.remove_proxy_nodes();
	EXPECT_FALSE(in_graph(constant, cproxy));
	EXPECT_EQ(reader->input("Color")->link, nullptr);
	EXPECT_FLOAT_EQ(reader->input("Color")->value.y, 0.2f);
	EXPECT_EQ(reader->input("Color")->value_text, ustring("text"));
	// The convert node stays because one input still reads it; the proxy's constant now sits in
	// its own input, to be converted as before.
	EXPECT_TRUE(in_graph(constant, autoconv));
	EXPECT_FLOAT_EQ(autoconv->inputs[0]->value.z, 0.3f);
	EXPECT_EQ(keeps->link, autoconv->outputs[0]);
	EXPECT_EQ(cut->link, nullptr);

	/* an automatic convert left without readers goes with the proxy */
	ShaderGraph lone;
	// Here the cut input was the convert node's only reader. With it gone the convert node has no
	// use left, so of proxy, convert, probe and output the last two remain.
	ConvertNode* lproxy = static_cast<ConvertNode*>(lone.add(new ConvertNode(SOCKET_FLOAT, SOCKET_FLOAT, true)));
	ConvertNode* lconv = static_cast<ConvertNode*>(lone.add(new ConvertNode(SOCKET_FLOAT, SOCKET_COLOR, true)));
	ProbeNode* lprobe = add<ProbeNode>(lone);
	ShaderInput* lcut = lprobe->add_input("Cut", SOCKET_COLOR, ShaderInput::DEFAULT_UV);
	lone.connect(lproxy->outputs[0], lconv->inputs[0]);
	lone.connect(lconv->outputs[0], lcut);
	lone.remove_proxy_nodes();
	EXPECT_FALSE(in_graph(lone, lconv));
	EXPECT_EQ(lone.nodes.size(), 2u);
	EXPECT_EQ(lcut->link, nullptr);
}

TEST_F(ShaderFinalizeTest, SocketsOfOneNameAndSelfFedProxies)
{
	/* a proxy feeding itself holds its constant; nothing is left linked
	 * to it when it goes */
	ShaderGraph graph;
	ConvertNode* proxy = static_cast<ConvertNode*>(graph.add(new ConvertNode(SOCKET_FLOAT, SOCKET_FLOAT, true)));
	proxy->inputs[0]->value.x = 0.75f;
	MathNode* math = add<MathNode>(graph);
	// The proxy lists itself as its first reader and the math node as its second. Removal
	// therefore has to undo the self link as well and treat the proxy as unlinked, so that its own
	// constant is what the math node receives.
	graph.connect(proxy->outputs[0], proxy->inputs[0]);
	graph.connect(proxy->outputs[0], math->input("Value1"));
	graph.remove_proxy_nodes();
	EXPECT_EQ(graph.nodes.size(), 2u);
	EXPECT_EQ(math->input("Value1")->link, nullptr);
	EXPECT_EQ(math->input("Value1")->value.x, 0.75f);

	/* copies link sockets by position, whatever their names */
	ShaderGraph named_alike;
	// Both outputs are called Out, and a lookup by name returns the earlier one. Copying links by
	// name would therefore move the diffuse colour from the second output to the first.
	OSLScriptNode* script = add<OSLScriptNode>(named_alike);
	script->add_output("Out", SOCKET_FLOAT);
	script->add_output("Out", SOCKET_COLOR);
	DiffuseBsdfNode* diffuse = add<DiffuseBsdfNode>(named_alike);
	named_alike.connect(script->outputs[1], diffuse->input("Color"));
	const size_t count = named_alike.nodes.size();
	std::unique_ptr<ShaderGraph> copy(named_alike.copy());
	EXPECT_EQ(named_alike.nodes.size(), count);
	ShaderNode* script_copy = copy->nodes.back()->input("Color")->link->parent;
	EXPECT_EQ(copy->nodes.back()->input("Color")->link, script_copy->outputs[1]);
	EXPECT_EQ(script_copy->outputs[0]->links.size(), 0u);
}

TEST_F(ShaderFinalizeTest, SetGraphRemovesProxies)
{
	Shader shader;
	// Allocated on the heap and never deleted by the test, since set_graph takes the graph over;
	// the same object is still read after the call, so it has to stay alive inside the shader.
	ShaderGraph* graph = new ShaderGraph();
	ColorNode* colour = add<ColorNode>(*graph);
	ConvertNode* proxy = static_cast<ConvertNode*>(graph->add(new ConvertNode(SOCKET_COLOR, SOCKET_COLOR, true)));
	DiffuseBsdfNode* diffuse = add<DiffuseBsdfNode>(*graph);
	graph->connect(colour->outputs[0], proxy->inputs[0]);
	graph->connect(proxy->outputs[0], diffuse->input("Color"));
	shader.set_graph(graph);
	EXPECT_EQ(graph->nodes.size(), 3u);
	EXPECT_EQ(diffuse->input("Color")->link, colour->outputs[0]);
}

/* Closure count and dump */

TEST_F(ShaderFinalizeTest, ClosureCountWeighsGlassAndSubsurface)
{
	ShaderGraph graph;
	add<GlassBsdfNode>(graph);
	add<SubsurfaceScatteringNode>(graph);
	add<EmissionNode>(graph);
	add<MathNode>(graph);
	// Three closures and a math node give 6, not 3, so the count is weighted by class and a change
	// to one class's weight shows up in this sum.
	EXPECT_EQ(graph.get_num_closures(), 6);
}

#ifndef NDEBUG
TEST_F(ShaderFinalizeTest, DumpWritesDotTextOnlyUnderTheTemporaryFolder)
{
	const std::filesystem::path temp = std::filesystem::temp_directory_path();
	const std::filesystem::path file = temp / ("shader_dump_" + std::to_string(::getpid()) + ".dot");

	ShaderGraph graph;
	graph.clear_nodes();
	ProbeNode* probe = add<ProbeNode>(graph);
	probe->bump_role = BUMP_DX;
	graph.dump_graph(file.string().c_str());
	std::ifstream in(file);
	std::stringstream text;
	text << in.rdbuf();
	// The dump prints node addresses, which change from run to run, so the expected lines are
	// built from the live pointer with the same %p format. snprintf keeps the text within the
	// buffer.
	char node_lines[128];
	snprintf(node_lines, sizeof(node_lines), "// NODE: %p\n\"%p\" [shape=record,label=\"{probe (bump:dx)}\"]}\n",
	         (void*)probe, (void*)probe);
	EXPECT_EQ(text.str(), std::string("digraph shader_graph {\nranksep=1.5\nrankdir=LR\nsplines=false\n") + node_lines);
	std::filesystem::remove(file);

	/* links: one comment and one edge line per link */
	ShaderGraph linked;
	EmissionNode* emission = add<EmissionNode>(linked);
	link(linked, emission, "Emission", linked.output(), "Surface");
	linked.dump_graph(file.string().c_str());
	std::ifstream in2(file);
	std::stringstream text2;
	text2 << in2.rdbuf();
	EXPECT_NE(text2.str().find("(Emission:Surface)\n"), std::string::npos);
	EXPECT_NE(text2.str().find("{<IN_"), std::string::npos);
	std::filesystem::remove(file);

	/* a missing folder, and a path outside the temporary folder */
	const std::string missing = (temp / "no_such_folder_for_dump" / "g.dot").string();
	// Three paths that must be refused: a folder that does not exist, a place outside the
	// temporary folder and an empty path. Each gives the same message on stdout, which ends with
	// the path as it was passed.
	for (const std::string& path : {missing, std::string("/proc/self/dump.dot"), std::string("")}) {
		testing::internal::CaptureStdout();
		graph.dump_graph(path.c_str());
		EXPECT_EQ(testing::internal::GetCapturedStdout(), "Error opening file for dumping the graph: " + path + "\n");
	}
	EXPECT_FALSE(std::filesystem::exists(missing));
}
#endif

/* Bump rewrites */

TEST_F(ShaderFinalizeTest, BumpWithUnlinkedHeightIsLeftAlone)
{
	ShaderGraph graph;
	BumpNode* bump = add<BumpNode>(graph);
	graph.refine_bump_nodes();
	EXPECT_EQ(graph.nodes.size(), 2u);
	EXPECT_EQ(bump->bump_role, BUMP_NONE);
	for (ShaderInput* in : bump->inputs) EXPECT_EQ(in->link, nullptr);
}

TEST_F(ShaderFinalizeTest, BumpHeightGraphIsSampledThreeTimes)
{
	/* geometry -> math -> bump Height; geometry also feeds a closure */
	ShaderGraph graph;
	GeometryNode* geom = add<GeometryNode>(graph);
	MathNode* math = add<MathNode>(graph);
	BumpNode* bump = add<BumpNode>(graph);
	FresnelNode* other = add<FresnelNode>(graph);
	link(graph, geom, "Backfacing", math, "Value1");
	link(graph, math, "Value", bump, "Height");
	link(graph, geom, "Normal", other, "Normal");

	// The original height nodes become the centre sample and two copies of them serve the x and y
	// samples, so the count of each goes from one to three.
	graph.refine_bump_nodes();
	// The link moves from Height to the centre sample. A bump node whose Height is unlinked is
	// left alone, as the test before this one shows, so a second call would not rewrite it again.
	EXPECT_EQ(bump->input("Height")->link, nullptr);
	EXPECT_EQ(bump->input("SampleCenter")->link, math->output("Value"));
	ShaderNode* sx = bump->input("SampleX")->link->parent;
	ShaderNode* sy = bump->input("SampleY")->link->parent;
	EXPECT_EQ(sx->name, ustring("math"));
	EXPECT_EQ(sx->bump_role, BUMP_DX);
	EXPECT_EQ(sy->bump_role, BUMP_DY);
	// The whole subgraph has to be copied, not only the node next to the bump: a copied math node
	// that still read the centre geometry node would give the same height as the centre.
	EXPECT_EQ(sx->input("Value1")->link->parent->bump_role, BUMP_DX);
	EXPECT_EQ(sy->input("Value1")->link->parent->bump_role, BUMP_DY);
	EXPECT_EQ(count_named(graph, "math"), 3);
	EXPECT_EQ(count_named(graph, "geometry"), 3);
	EXPECT_EQ(geom->bump_role, BUMP_CENTER);
	EXPECT_EQ(math->bump_role, BUMP_CENTER);
	/* the centre sample keeps its other reader */
	EXPECT_EQ(other->input("Normal")->link, geom->output("Normal"));
	EXPECT_TRUE(in_graph(graph, sx));
	EXPECT_TRUE(in_graph(graph, sy));
	EXPECT_LT(sx->id, sy->id);
}

TEST_F(ShaderFinalizeTest, ChainedBumpNodesAllEndWithoutLinkedHeight)
{
	// Both orders of creation are tried because the node list follows creation; the outcome must
	// not depend on which of the two bumps comes first in it.
	for (bool first_is_upstream : {true, false}) {
		SCOPED_TRACE(first_is_upstream);
		ShaderGraph graph;
		BumpNode* upstream;
		BumpNode* downstream;
		if (first_is_upstream) {
			upstream = add<BumpNode>(graph);
			downstream = add<BumpNode>(graph);
		}
		else {
			downstream = add<BumpNode>(graph);
			upstream = add<BumpNode>(graph);
		}
		GeometryNode* geom = add<GeometryNode>(graph);
		SeparateXYZNode* split = add<SeparateXYZNode>(graph);
		link(graph, geom, "Backfacing", upstream, "Height");
		graph.connect(upstream->output("Normal"), split->input("Vector"));
		link(graph, split, "X", downstream, "Height");

		graph.refine_bump_nodes();
		int bumps = 0;
		for (ShaderNode* node : graph.nodes) {
			if (node->special_kind != SPECIAL_BUMP) continue;
			bumps++;
			EXPECT_EQ(node->input("Height")->link, nullptr);
		}
		/* the upstream bump is copied twice into the downstream's samples */
		EXPECT_EQ(bumps, 4);
	}
}

TEST_F(ShaderFinalizeTest, BumpFromDisplacement)
{
	ShaderGraph empty;
	empty.bump_from_displacement();
	EXPECT_EQ(empty.nodes.size(), 1u);

	/* displacement <- math <- value; a closure whose normal default was
	 * linked to the shared geometry node */
	ShaderGraph graph;
	DiffuseBsdfNode* diffuse = add<DiffuseBsdfNode>(graph);
	link(graph, diffuse, "BSDF", graph.output(), "Surface");
	MathNode* math = add<MathNode>(graph);
	LightPathNode* path = add<LightPathNode>(graph);
	link(graph, path, "Ray Length", math, "Value1");
	link(graph, math, "Value", graph.output(), "Displacement");
	// This has to come first: it creates the shared geometry node that the diffuse closure reads
	// its normal from, and the rewrite needs that node to feed the bumped normal in.
	graph.default_inputs(false);
	ShaderNode* geom = named(graph, "geometry").at(0);
	const size_t before = graph.nodes.size();

	graph.bump_from_displacement();
	/* 3 x 2 copies, a set-normal node, a bump node (and the convert node
	 * between the bump's normal and the set-normal's direction) */
	EXPECT_EQ(graph.nodes.size(), before + 6 + 2 + 1);
	ShaderNode* set_normal = named(graph, "set_normal").at(0);
	ShaderNode* bump = named(graph, "bump").at(0);
	EXPECT_LT(set_normal->id, bump->id);
	EXPECT_EQ(geom->input("NormalIn")->link, set_normal->output("Normal"));
	// Linking this to the shared geometry node would close a loop, as that node now reads the bump
	// by way of the set-normal node.
	EXPECT_EQ(bump->input("Normal")->link, nullptr);
	// Displacement keeps reading the original math node. Unlike refine_bump_nodes, which turns the
	// original into the centre sample, this rewrite copies all three samples.
	EXPECT_EQ(graph.output()->input("Displacement")->link, math->output("Value"));
	const ShaderBumpRole roles[] = {BUMP_CENTER, BUMP_DX, BUMP_DY};
	const char* samples[] = {"SampleCenter", "SampleX", "SampleY"};
	for (int i = 0; i < 3; i++) {
		ShaderNode* sample = bump->input(samples[i])->link->parent;
		EXPECT_NE(sample, math);
		EXPECT_EQ(sample->bump_role, roles[i]);
		EXPECT_EQ(sample->input("Value1")->link->parent->bump_role, roles[i]);
	}
	EXPECT_EQ(math->bump_role, BUMP_NONE);
}

/* Closure weights */

TEST_F(ShaderFinalizeTest, ClosureWeights)
{
	/* one closure: weight 1, no node */
	{
		ShaderGraph graph;
		DiffuseBsdfNode* d = add<DiffuseBsdfNode>(graph);
		link(graph, d, "BSDF", graph.output(), "Surface");
		// The null argument means that no weight has come down from a mix above, which counts as
		// 1. The last one selects the surface weight input here, and the volume one when true.
		graph.transform_multi_closure(d, nullptr, false);
		EXPECT_EQ(d->input("SurfaceMixWeight")->value.x, 1.0f);
		EXPECT_EQ(graph.nodes.size(), 2u);
	}
	/* a mix with an unlinked Fac of 0.25 */
	{
		ShaderGraph graph;
		MixClosureNode* mix = add<MixClosureNode>(graph);
		mix->input("Fac")->value.x = 0.25f;
		DiffuseBsdfNode* a = add<DiffuseBsdfNode>(graph);
		EmissionNode* b = add<EmissionNode>(graph);
		link(graph, a, "BSDF", mix, "Closure1");
		link(graph, b, "Emission", mix, "Closure2");
		link(graph, mix, "Closure", graph.output(), "Surface");
		graph.transform_multi_closure(mix, nullptr, false);
		std::vector<ShaderNode*> weights = named(graph, "mix_closure_weight");
		ASSERT_EQ(weights.size(), 1u);
		// The weight node takes its own copy of the constant factor. Its incoming weight is a
		// plain 1 with no link, because this mix is the root of the walk.
		EXPECT_EQ(weights[0]->input("Fac")->value.x, 0.25f);
		EXPECT_EQ(weights[0]->input("Weight")->value.x, 1.0f);
		EXPECT_EQ(weights[0]->input("Weight")->link, nullptr);
		EXPECT_EQ(a->input("SurfaceMixWeight")->link, weights[0]->output("Weight1"));
		EXPECT_EQ(b->input("SurfaceMixWeight")->link, weights[0]->output("Weight2"));
		EXPECT_EQ(mix->input("Closure1")->link, a->output("BSDF"));
	}
	/* nested mixes chain their weight nodes; a linked Fac stays on the mix */
	{
		ShaderGraph graph;
		MixClosureNode* outer = add<MixClosureNode>(graph);
		MixClosureNode* inner = add<MixClosureNode>(graph);
		LightPathNode* path = add<LightPathNode>(graph);
		DiffuseBsdfNode* a = add<DiffuseBsdfNode>(graph);
		DiffuseBsdfNode* b = add<DiffuseBsdfNode>(graph);
		DiffuseBsdfNode* c = add<DiffuseBsdfNode>(graph);
		link(graph, path, "Is Camera Ray", outer, "Fac");
		link(graph, a, "BSDF", outer, "Closure1");
		link(graph, inner, "Closure", outer, "Closure2");
		link(graph, b, "BSDF", inner, "Closure1");
		link(graph, c, "BSDF", inner, "Closure2");
		link(graph, outer, "Closure", graph.output(), "Surface");
		graph.transform_multi_closure(outer, nullptr, false);
		std::vector<ShaderNode*> weights = named(graph, "mix_closure_weight");
		// One weight node for each mix, the outer one first because the walk reaches it first; the
		// indexes below depend on that order.
		ASSERT_EQ(weights.size(), 2u);
		EXPECT_EQ(outer->input("Fac")->link, path->output("Is Camera Ray"));
		EXPECT_EQ(weights[0]->input("Fac")->link, path->output("Is Camera Ray"));
		// The inner mix sits on Closure2 of the outer one, so its incoming weight is the outer
		// node's second output. b and c are thus weighted through both levels.
		EXPECT_EQ(weights[1]->input("Weight")->link, weights[0]->output("Weight2"));
		EXPECT_EQ(b->input("SurfaceMixWeight")->link, weights[1]->output("Weight1"));
		EXPECT_EQ(c->input("SurfaceMixWeight")->link, weights[1]->output("Weight2"));
	}
	/* an add whose two inputs are one closure: weights sum */
	{
		ShaderGraph graph;
		AddClosureNode* sum = add<AddClosureNode>(graph);
		DiffuseBsdfNode* d = add<DiffuseBsdfNode>(graph);
		link(graph, d, "BSDF", sum, "Closure1");
		link(graph, d, "BSDF", sum, "Closure2");
		link(graph, sum, "Closure", graph.output(), "Surface");
		// The closure is reached twice, each time with weight 1. The second visit must not
		// overwrite the first, so a math node takes both values and its result becomes the weight.
		graph.transform_multi_closure(sum, nullptr, false);
		std::vector<ShaderNode*> maths = named(graph, "math");
		ASSERT_EQ(maths.size(), 1u);
		EXPECT_EQ(maths[0]->input("Value1")->value.x, 1.0f);
		EXPECT_EQ(maths[0]->input("Value2")->value.x, 1.0f);
		EXPECT_EQ(d->input("SurfaceMixWeight")->link, maths[0]->output("Value"));
	}
	/* a node without a weight input is left alone; volume uses its own */
	{
		ShaderGraph graph;
		FresnelNode* plain = add<FresnelNode>(graph);
		graph.transform_multi_closure(plain, nullptr, false);
		EXPECT_EQ(graph.nodes.size(), 2u);
		AbsorptionVolumeNode* volume = add<AbsorptionVolumeNode>(graph);
		graph.transform_multi_closure(volume, nullptr, true);
		EXPECT_EQ(volume->input("VolumeMixWeight")->value.x, 1.0f);
	}
}

TEST_F(ShaderFinalizeTest, RewritesStopAtTheNodeLimit)
{
	/* add closures whose two inputs are both the one below: the closure
	 * weights walk 2^depth paths */
	for (bool with_closure : {true, false}) {
		SCOPED_TRACE(with_closure);
		ShaderGraph graph;
		// With the emission at the bottom each path ends in a closure whose weight grows by a math
		// node. With an empty add closure at the bottom there is no weight to write, yet the walk
		// is as long, so the limit has to stop that case too. The casts give both branches one
		// type.
		ShaderNode* below = with_closure ? static_cast<ShaderNode*>(add<EmissionNode>(graph))
		                                 : static_cast<ShaderNode*>(add<AddClosureNode>(graph));
		// Doubling at each of 40 levels makes 2^40 paths, about 1.1 * 10^12, out of only 42 nodes,
		// so a small graph does not mean a short walk.
		for (int i = 0; i < 40; i++) {
			AddClosureNode* sum = add<AddClosureNode>(graph);
			graph.connect(below->outputs[0], sum->input("Closure1"));
			graph.connect(below->outputs[0], sum->input("Closure2"));
			below = sum;
		}
		link(graph, below, "Closure", graph.output(), "Surface");
		testing::internal::CaptureStderr();
		graph.finalize(scene.get());
		// A single line for the whole run: once the limit is hit, the branches still open must
		// stop without reporting again.
		EXPECT_EQ(testing::internal::GetCapturedStderr(),
		          "Didovi shader graph: graph grows past 65536 nodes, rewrites stopped.\n");
		EXPECT_TRUE(graph.too_large);
		EXPECT_LE(graph.nodes.size(), (size_t)SHADER_GRAPH_MAX_NODES + 1);
	}

	/* chained bump nodes copy each other's samples */
	ShaderGraph bumps;
	ShaderNode* height = add<LightPathNode>(bumps);
	const char* height_out = "Ray Length";
	// Each bump samples its height graph three times, and that graph holds every bump above it, so
	// the size roughly triples with each level. 3^16 is 43,046,721, far beyond the limit.
	for (int i = 0; i < 16; i++) {
		BumpNode* bump = add<BumpNode>(bumps);
		bumps.connect(height->output(height_out), bump->input("Height"));
		SeparateXYZNode* split = add<SeparateXYZNode>(bumps);
		bumps.connect(bump->output("Normal"), split->input("Vector"));
		height = split;
		height_out = "X";
	}
	testing::internal::CaptureStderr();
	bumps.refine_bump_nodes();
	testing::internal::GetCapturedStderr();
	EXPECT_TRUE(bumps.too_large);
	EXPECT_LE(bumps.nodes.size(), (size_t)SHADER_GRAPH_MAX_NODES);
}

TEST_F(ShaderFinalizeTest, FinalizeRunsOnceAndThenOnlySimplifies)
{
	ShaderGraph graph;
	GlossyBsdfNode* glossy = add<GlossyBsdfNode>(graph);
	// Zero roughness, along with the glossy filter of 0 set below, lets the simplification turn
	// the closure into a sharp one.
	glossy->input("Roughness")->value.x = 0.0f;
	EmissionNode* stray = add<EmissionNode>(graph);
	(void)stray;
	link(graph, glossy, "BSDF", graph.output(), "Surface");
	scene->integrator->filter_glossy = 0.0f;

	graph.finalize(scene.get());
	EXPECT_TRUE(graph.is_finalized);
	EXPECT_EQ(glossy->distribution, ustring("Sharp"));
	EXPECT_EQ(glossy->input("SurfaceMixWeight")->value.x, 1.0f);
	/* the default normal is linked to the shared geometry node */
	ASSERT_NE(glossy->input("Normal")->link, nullptr);
	// Counted after the first call; the two later calls must not add weights, default nodes or
	// copies a second time.
	const size_t count = graph.nodes.size();

	scene->integrator->filter_glossy = 1.0f;
	// With false as the last argument even the simplification is skipped, so the closure keeps its
	// earlier result although the filter has changed.
	graph.finalize(scene.get(), false, false, false);
	EXPECT_EQ(graph.nodes.size(), count);
	EXPECT_EQ(glossy->distribution, ustring("Sharp"));
	EXPECT_EQ(glossy->input("SurfaceMixWeight")->value.x, 1.0f);

	// With true the simplification runs again on the finished graph. The closure goes from Sharp
	// back to GGX, so simplifying must work from the node's first setting and not from its last
	// result.
	graph.finalize(scene.get(), false, false, true);
	EXPECT_EQ(graph.nodes.size(), count);
	EXPECT_EQ(glossy->distribution, ustring("GGX"));
}

}  // namespace
}  // namespace zav
