// A shader graph built as the path tracer's scene reader builds one from a
// file: node kinds, convert nodes with the file's socket type numbers,
// links by socket, constants and option names all come from the input.
// Then every node is folded and compiled in each pass, the graph is copied
// and its attribute requests are collected. Links must stay consistent on
// both sides throughout, and nothing may read or write outside a node.
// Last, a copy becomes a shader that is finalised and compiled whole, as the
// shader manager does; the kernel's program check must accept the result.

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "device/device.h"
#include "kernel/svm/svm.h"
#include "scene/graph.h"
#include "scene/nodes.h"
#include "scene/scene.h"
#include "scene/shader.h"
#include "scene/shader_node_class.h"
#include "scene/svm.h"

using namespace zav;

namespace {

// Turns the input bytes into the choices that build the graph. Once the data runs out every read
// gives 0 instead of failing, so callers need no length checks and the same input builds the same
// graph.
struct Reader {
	const uint8_t* data;
	size_t size;
	size_t pos = 0;

	bool more() const { return pos < size; }
	uint8_t byte() { return pos < size ? data[pos++] : 0; }
	// Assembles four bytes, lowest first, and copies the bits, so 00 00 80 3F gives 1.0. Any
	// pattern is let through, not-a-number and infinities included.
	float number()
	{
		uint32_t bits = 0;
		for (int i = 0; i < 4; i++) bits |= (uint32_t)byte() << (8 * i);
		float f;
		std::memcpy(&f, &bits, sizeof(f));
		return f;
	}
};

// The factories are picked by an input byte modulo the table size, so adding or reordering entries
// changes which graph a saved input builds. Each call makes a fresh node that the caller has to
// hand to a graph.
const std::vector<std::function<ShaderNode*()>>& node_kinds()
{
	static const std::vector<std::function<ShaderNode*()>> kinds = {
	    [] { return new AddClosureNode(); },       [] { return new MixClosureNode(); },
	    [] { return new MixClosureWeightNode(); }, [] { return new NormalNode(); },
	    [] { return new DiffuseBsdfNode(); },      [] { return new GlossyBsdfNode(); },
	    [] { return new AnisotropicBsdfNode(); },  [] { return new GlassBsdfNode(); },
	    [] { return new RefractionBsdfNode(); },   [] { return new ToonBsdfNode(); },
	    [] { return new VelvetBsdfNode(); },       [] { return new TranslucentBsdfNode(); },
	    [] { return new TransparentBsdfNode(); },  [] { return new HairBsdfNode(); },
	    [] { return new SubsurfaceScatteringNode(); }, [] { return new EmissionNode(); },
	    [] { return new BackgroundNode(); },       [] { return new HoldoutNode(); },
	    [] { return new AmbientOcclusionNode(); }, [] { return new AbsorptionVolumeNode(); },
	    [] { return new ScatterVolumeNode(); },    [] { return new GeometryNode(); },
	    [] { return new TextureCoordinateNode(); }, [] { return new UVMapNode(); },
	    [] { return new LightPathNode(); },        [] { return new LightFalloffNode(); },
	    [] { return new ObjectInfoNode(); },       [] { return new ParticleInfoNode(); },
	    [] { return new HairInfoNode(); },         [] { return new ValueNode(); },
	    [] { return new ColorNode(); },            [] { return new InvertNode(); },
	    [] { return new MixNode(); },              [] { return new CombineRGBNode(); },
	    [] { return new CombineXYZNode(); },       [] { return new CombineHSVNode(); },
	    [] { return new GammaNode(); },            [] { return new BrightContrastNode(); },
	    [] { return new SeparateRGBNode(); },      [] { return new SeparateXYZNode(); },
	    [] { return new SeparateHSVNode(); },      [] { return new HSVNode(); },
	    [] { return new RGBCurvesNode(); },        [] { return new VectorCurvesNode(); },
	    [] { return new RGBRampNode(); },          [] { return new WavelengthNode(); },
	    [] { return new BlackbodyNode(); },        [] { return new MathNode(); },
	    [] { return new VectorMathNode(); },       [] { return new VectorTransformNode(); },
	    [] { return new BumpNode(); },             [] { return new SetNormalNode(); },
	    [] { return new NormalMapNode(); },        [] { return new TangentNode(); },
	    [] { return new AttributeNode(); },        [] { return new CameraNode(); },
	    [] { return new FresnelNode(); },          [] { return new LayerWeightNode(); },
	    [] { return new WireframeNode(); },        [] { return new OSLScriptNode(); },
	};
	/* the texture and added classes, as their reflection makes them */
	static const std::vector<std::function<ShaderNode*()>> all = [] {
		std::vector<std::function<ShaderNode*()>> k = kinds;
		// Runs once, on the first call, so a class has to be registered before then to be drawn at
		// all.
		for (const ShaderNodeClass* type : ShaderNodeClass::types()) k.push_back(type->create);
		return k;
	}();
	return all;
}

// Option names: every name of every table, and one no table holds.
std::vector<ustring> option_names()
{
	// Names held by several tables are repeated here, which only makes them more likely to be
	// picked.
	std::vector<ustring> names = {ustring("Nope"), ustring()};
	// The subsurface falloff table is not listed because set_option picks a falloff by number, not
	// by name.
	const ShaderEnum* tables[] = {&GlossyBsdfNode::distribution_enum, &AnisotropicBsdfNode::distribution_enum,
	                              &GlassBsdfNode::distribution_enum,  &RefractionBsdfNode::distribution_enum,
	                              &ToonBsdfNode::component_enum,      &HairBsdfNode::component_enum,
	                              &MixNode::type_enum,                &MathNode::type_enum,
	                              &VectorMathNode::type_enum,         &VectorTransformNode::type_enum,
	                              &VectorTransformNode::convert_space_enum, &NormalMapNode::space_enum,
	                              &TangentNode::direction_type_enum,  &TangentNode::axis_enum};
	for (const ShaderEnum* table : tables)
		for (const auto& pair : table->names()) names.push_back(pair.first);
	return names;
}

// As the scene reader sets options: a name the node's table does not hold
// is refused (the node keeps its option); attribute names are free text.
void set_name(ustring& option, const ShaderEnum& table, ustring name)
{
	if (table.exists(name)) option = name;
}

// One name and one byte serve every class: each cast that matches takes what it needs, and a node
// that matches none is left as it was.
void set_option(ShaderNode* node, ustring name, uint8_t which)
{
	if (auto* n = dynamic_cast<GlossyBsdfNode*>(node)) set_name(n->distribution, n->distribution_enum, name);
	if (auto* n = dynamic_cast<AnisotropicBsdfNode*>(node)) set_name(n->distribution, n->distribution_enum, name);
	if (auto* n = dynamic_cast<GlassBsdfNode*>(node)) set_name(n->distribution, n->distribution_enum, name);
	if (auto* n = dynamic_cast<RefractionBsdfNode*>(node)) set_name(n->distribution, n->distribution_enum, name);
	if (auto* n = dynamic_cast<ToonBsdfNode*>(node)) set_name(n->component, n->component_enum, name);
	if (auto* n = dynamic_cast<HairBsdfNode*>(node)) set_name(n->component, n->component_enum, name);
	/* the falloff is the closure type; the reader takes it from the table */
	if (auto* n = dynamic_cast<SubsurfaceScatteringNode*>(node))
		if (n->falloff_enum.exists((int)which)) n->closure = which;
	if (auto* n = dynamic_cast<MixNode*>(node)) {
		set_name(n->type, n->type_enum, name);
		// The clamp flag changes even when the name was refused, so the two settings vary
		// independently.
		n->use_clamp = which & 1;
	}
	if (auto* n = dynamic_cast<MathNode*>(node)) {
		set_name(n->type, n->type_enum, name);
		n->use_clamp = which & 1;
	}
	if (auto* n = dynamic_cast<VectorMathNode*>(node)) set_name(n->type, n->type_enum, name);
	if (auto* n = dynamic_cast<VectorTransformNode*>(node)) {
		// One of the three names is tried per call: 7 % 3 is 1, so a byte of 7 goes to
		// convert_from.
		if (which % 3 == 0) set_name(n->type, n->type_enum, name);
		if (which % 3 == 1) set_name(n->convert_from, n->convert_space_enum, name);
		if (which % 3 == 2) set_name(n->convert_to, n->convert_space_enum, name);
	}
	if (auto* n = dynamic_cast<NormalMapNode*>(node)) {
		if (which & 1)
			n->attribute = name;
		else
			set_name(n->space, n->space_enum, name);
	}
	if (auto* n = dynamic_cast<TangentNode*>(node)) {
		// Bit 0 is tested first, then bit 1: 5 sets the attribute, 6 the axis and 4 the direction
		// type.
		if (which & 1)
			n->attribute = name;
		else if (which & 2)
			set_name(n->axis, n->axis_enum, name);
		else
			set_name(n->direction_type, n->direction_type_enum, name);
	}
	if (auto* n = dynamic_cast<AttributeNode*>(node)) n->attribute = name;
	if (auto* n = dynamic_cast<UVMapNode*>(node)) {
		n->attribute = name;
		n->from_dupli = which & 1;
	}
	if (auto* n = dynamic_cast<TextureCoordinateNode*>(node)) {
		n->from_dupli = which & 1;
		n->use_transform = which & 2;
		// The upper six bits give an x scale of 0 to 63. A byte of 14 turns use_transform on with
		// scale 3, while bytes 0 to 3 give scale 0, a matrix that has no inverse.
		n->ob_tfm = transform_scale(make_float3((float)(which >> 2), 1.0f, 1.0f));
	}
	// Lengths run from 0 to 4, so an empty curve table is compiled too.
	if (auto* n = dynamic_cast<CurvesNode*>(node)) n->ramp.resize(which % 5);
	if (auto* n = dynamic_cast<RGBRampNode*>(node)) {
		// Colour and alpha get their lengths from different bits and need not agree: 6 gives two
		// colours and one alpha.
		n->ramp_color.resize(which % 4);
		n->ramp_alpha.resize((which >> 2) % 4);
	}
	if (auto* n = dynamic_cast<OSLScriptNode*>(node)) n->script_file = name.string();
}

// A setting of the texture and added classes, written through their
// reflection as a reader would: option names only from their table,
// numbers as given (the nodes keep byte-sized settings in range).
void set_setting(ShaderNode* node, Reader& in)
{
	// A node without a registered class, or whose class has no settings, returns here before any
	// byte is read.
	const ShaderNodeClass* type = ShaderNodeClass::find(node->name);
	if (!type || type->settings.empty()) return;
	const ShaderNodeSetting& s = type->settings[in.byte() % type->settings.size()];
	// Settings may be arrays. The modulo needs s.count to be at least 1.
	const int index = in.byte() % s.count;
	switch (s.socket.type) {
		case SocketType::BOOLEAN: shader_node_setting<bool>(node, s, index) = in.byte() & 1; break;
		case SocketType::INT:
		case SocketType::ENUM: {
			// The signed byte covers -128 to 127 and the optional factor widens that to thousands:
			// 0xFE followed by an odd byte gives -2000. This reaches well outside the range of a
			// byte.
			int v = (int)(int8_t)in.byte();
			if (in.byte() & 1) v *= 1000;
			shader_node_setting<int>(node, s, index) = v;
			break;
		}
		case SocketType::FLOAT: shader_node_setting<float>(node, s, index) = in.number(); break;
		case SocketType::COLOR:
		case SocketType::VECTOR: {
			float3& v = shader_node_setting<float3>(node, s, index);
			// Separate statements fix which bytes go to x, y and z.
			v.x = in.number();
			v.y = in.number();
			v.z = in.number();
			break;
		}
		case SocketType::STRING: {
			ustring name = ustring(in.byte() & 1 ? "Nope" : "");
			if (s.socket.enum_values) {
				// There is one more choice than there are names. With three names, a pick of 3
				// matches none and leaves the name chosen above, which the table check then
				// judges.
				const int pick = in.byte() % (int)(s.socket.enum_values->left.size() + 1);
				int i = 0;
				for (const auto& pair : *s.socket.enum_values)
					if (i++ == pick) name = pair.first;
				// This leaves the switch, so a refused name keeps the old setting.
				if (!s.socket.enum_values->exists(name)) break;
			}
			shader_node_setting<ustring>(node, s, index) = name;
			break;
		}
		case SocketType::TRANSFORM: {
			Transform& t = shader_node_setting<Transform>(node, s, index);
			// Only these two entries are written; the others keep their values.
			t.x.w = in.number();
			t.y.y = in.number();
			break;
		}
		default: break;
	}
}

// The texture mapping of a texture node, every field from the input.
void set_mapping(ShaderNode* node, Reader& in)
{
	auto* texture = dynamic_cast<TextureNode*>(node);
	auto* mapping_node = dynamic_cast<MappingNode*>(node);
	TextureMapping* m = texture ? &texture->texture_mapping : (mapping_node ? &mapping_node->texture_mapping : nullptr);
	if (!m) return;
	// One vector is changed per call, so min and max are set independently and min may end up
	// above max.
	float3* fields[5] = {&m->translation, &m->rotation, &m->scale, &m->min, &m->max};
	float3& f = *fields[in.byte() % 5];
	f = make_float3(in.number(), in.number(), in.number());
	// Bit 0 is the flag and three two-bit fields follow. 0x4D gives use_minmax on, type 2,
	// x_mapping 1 and y_mapping 2.
	const uint8_t b = in.byte();
	m->use_minmax = b & 1;
	m->type = (b >> 1) % 4;
	m->x_mapping = (b >> 3) % 4;
	m->y_mapping = (b >> 5) % 4;
}

// Copies the node pointers so that a step can pick a node by index. The graph still owns the
// nodes.
std::vector<ShaderNode*> node_list(ShaderGraph& graph)
{
	return std::vector<ShaderNode*>(graph.nodes.begin(), graph.nodes.end());
}

// Each link is stored twice, in the input and in the output's reader list, so both directions are
// walked. The first loop finds an input its source does not list, the second a reader left behind
// after its input moved elsewhere. A mismatch aborts, which the fuzzer reports as a crash.
void check_links(ShaderGraph& graph)
{
	for (ShaderNode* node : graph.nodes) {
		for (ShaderInput* in : node->inputs) {
			if (in->parent != node) abort();
			if (in->link) {
				bool found = false;
				for (ShaderInput* reader : in->link->links) found |= (reader == in);
				if (!found) abort();
			}
		}
		for (ShaderOutput* out : node->outputs) {
			if (out->parent != node) abort();
			for (ShaderInput* reader : out->links)
				if (reader->link != out) abort();
		}
	}
}

// Nodes are compiled in the order the graph stores them, without finalising first, so a node may
// be compiled before the nodes feeding it. The manager and compilers are new for each call, so no
// pass inherits their state.
void compile_all(ShaderGraph& graph, ShaderType type)
{
	SVMShaderManager manager;
	SVMCompiler compiler(&manager, nullptr);
	// Set by hand because the nodes are called directly here, not through the compiler's own
	// compile.
	compiler.current_type = type;
	OSLCompiler osl;
	for (ShaderNode* node : graph.nodes) {
		node->compile(compiler);
		node->compile(osl);
	}
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	static const std::vector<ustring> names = option_names();
	const auto& kinds = node_kinds();

	Reader in{data, size};
	ShaderGraph graph;
	int steps = 0;
	// The step limit bounds the work for long inputs. A step may start on the last byte, and its
	// remaining choices then read as 0.
	while (in.more() && steps++ < 256) {
		// Taken anew each step, since the previous operation may have added or removed nodes.
		std::vector<ShaderNode*> nodes = node_list(graph);
		// The modulus has to match the number of cases below, or some would not be reached.
		uint8_t op = in.byte() % 12;
		// Relies on the graph holding at least one node even when fresh, as the modulo would
		// otherwise divide by zero.
		ShaderNode* a = nodes[in.byte() % nodes.size()];
		switch (op) {
			case 0:
				graph.add(kinds[in.byte() % kinds.size()]());
				break;
			case 1: {
				/* socket type numbers as a file gives them */
				int from = (int8_t)in.byte();
				// The signed cast lets negative numbers in: 255 arrives as -1. Both types are
				// checked before a node is built from them.
				int to = (int8_t)in.byte();
				if (shader_socket_type_valid(from) && shader_socket_type_valid(to))
					graph.add(new ConvertNode((ShaderSocketType)from, (ShaderSocketType)to, in.byte() & 1));
				break;
			}
			case 2: {
				ShaderNode* b = nodes[in.byte() % nodes.size()];
				// Both bytes are read even if a node has no sockets, so this case uses the same
				// amount of input either way.
				uint8_t o = in.byte(), i = in.byte();
				ShaderOutput* out = a->outputs.empty() ? nullptr : a->outputs[o % a->outputs.size()];
				ShaderInput* inp = b->inputs.empty() ? nullptr : b->inputs[i % b->inputs.size()];
				// Either pointer may be null, and b may be a itself, so links that form a loop are
				// requested too.
				graph.connect(out, inp);
				break;
			}
			case 3:
				if (!a->inputs.empty()) graph.disconnect(a->inputs[in.byte() % a->inputs.size()]);
				break;
			case 4:
				if (!a->inputs.empty()) {
					ShaderInput* inp = a->inputs[in.byte() % a->inputs.size()];
					// Any float may become the constant, so folding and compiling also meet
					// not-a-number and infinities.
					float x = in.number();
					inp->value = make_float3(x, in.number(), in.number());
				}
				break;
			case 5:
				set_option(a, names[in.byte() % names.size()], in.byte());
				break;
			case 6:
				a->bump_role = (ShaderBumpRole)(in.byte() % 4);
				break;
			case 7:
				if (!a->outputs.empty()) {
					ShaderOutput* out = a->outputs[in.byte() % a->outputs.size()];
					float3 result = make_float3(0.0f, 0.0f, 0.0f);
					// The folded value is dropped. The call is made for what it does to the graph,
					// which check_links examines after the switch.
					a->constant_fold(&graph, out, &result);
				}
				break;
			case 8:
				if (!a->outputs.empty()) {
					ShaderNode* b = nodes[in.byte() % nodes.size()];
					ShaderOutput* from = a->outputs[in.byte() % a->outputs.size()];
					// A null target is tried as well as a real one. When b has no outputs, the
					// test stops before reading a byte.
					ShaderOutput* to = b->outputs.empty() || (in.byte() & 1) ? nullptr
					                                                        : b->outputs[in.byte() % b->outputs.size()];
					graph.relink(a, from, to);
				}
				break;
			case 9:
				/* script nodes get their sockets from the file, types included */
				if (auto* script = dynamic_cast<OSLScriptNode*>(a)) {
					// Unlike the convert case, the number is not checked here, so later steps meet
					// socket types outside the known ones.
					ShaderSocketType type = (ShaderSocketType)(int8_t)in.byte();
					// Repeating this step on one node gives it several sockets of the same name.
					if (in.byte() & 1)
						script->add_output("Out", type);
					else
						script->add_input("In", type, in.number());
				}
				break;
			case 10:
				set_setting(a, in);
				break;
			case 11:
				set_mapping(a, in);
				break;
		}
		// Checking after every step ties an abort to the operation that broke the links.
		check_links(graph);
	}

	std::unique_ptr<ShaderGraph> copy(graph.copy());
	check_links(*copy);
	// Catches a copy that dropped or doubled nodes while its remaining links still agree.
	if (copy->nodes.size() != graph.nodes.size()) abort();

	// The original and the copy go through the same passes, so a node whose copy lacks something
	// compiling needs shows up here.
	for (ShaderType type : {SHADER_SURFACE, SHADER_VOLUME, SHADER_DISPLACEMENT}) {
		compile_all(graph, type);
		compile_all(*copy, type);
	}

	Shader shader;
	shader.has_surface = true;
	// Taken from the input's length, so it varies without using up a byte.
	shader.has_volume = size & 1;
	AttributeRequestSet requests;
	// Has to come before the copy is handed to the compiled shader below, which leaves the pointer
	// null.
	for (ShaderNode* node : copy->nodes) node->attributes(&shader, &requests);

	/* The whole road of a shader: proxies removed, finalised (with a bump
	 * copy when surface and displacement are both linked), compiled. */
	static Scene* scene = new Scene(SceneParams(), DeviceInfo());
	Shader compiled;
	compiled.name = ustring("fuzz");
	compiled.used = true;
	// The shader takes the raw pointer over; from here the graph is reached only through
	// compiled.graph.
	compiled.set_graph(copy.release());
	check_links(*compiled.graph);
	// Two jump words are reserved for the one shader. The check at the end is told of one shader,
	// matching this pair.
	vector<int4> program(2, int4{(int)SVM_SHADER_JUMP, 0, 0, 0});
	SVMCompiler compiler(scene->shader_manager, nullptr);
	compiler.compile(scene, &compiled, program, 0, nullptr);
	// Compiling finalises the graph and so rewires it, hence the second check. The bump copy is
	// checked only if one was made.
	check_links(*compiled.graph);
	if (compiled.graph_bump) check_links(*compiled.graph_bump);
	std::vector<uint4> words(program.size());
	// Copies the bits unchanged from signed to unsigned words, the form the kernel's check reads.
	std::memcpy(words.data(), program.data(), words.size() * sizeof(uint4));
	if (!svm_validate_program(words.data(), words.size(), 1, nullptr)) abort();
	return 0;
}
