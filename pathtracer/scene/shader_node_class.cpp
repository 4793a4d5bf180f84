/*
 * Builds a registry of shader node classes once, on the first lookup, and answers lookups by name
 * or in registration order from it. register_all() opens a TypeBuilder for each node type, which
 * makes a prototype node, measures its fields into settings, and hands class and prototype to the
 * registry when it is destroyed. After that the registry is only read, so the pointers given out
 * stay valid until the program's statics are destroyed.
 */
#include "scene/shader_node_class.h"

#include <map>
#include <memory>

#include "scene/nodes.h"

namespace zav {

namespace {

// The reflection's option tables mirror the shader nodes' own tables.
const NodeEnum* node_enum(const ShaderEnum& table)
{
	// One copy per table, keyed by the table's address, so the three axis settings of MappingNode
	// share one mirror. The NodeEnum sits on the heap, so its pointer survives later insertions.
	static std::map<const ShaderEnum*, std::unique_ptr<NodeEnum>> mirrors;
	std::unique_ptr<NodeEnum>& mirror = mirrors[&table];
	if (!mirror) {
		mirror.reset(new NodeEnum());
		for (const auto& entry : table.names()) mirror->insert(entry.first.c_str(), entry.second);
	}
	return mirror.get();
}

// by_name owns the classes and in_order only points at them; the class objects live on the heap
// and do not move as the map grows.
struct Registry {
	std::map<ustring, std::unique_ptr<ShaderNodeClass>, ShaderEnum::NameLess> by_name;
	std::vector<const ShaderNodeClass*> in_order;
	/* default-constructed nodes: the settings' defaults point into them */
	std::vector<std::unique_ptr<ShaderNode>> prototypes;
};

// Describes the settings of class T; defaults are those its constructor gives.
template<typename T>
class TypeBuilder {
public:
	explicit TypeBuilder(Registry& registry) : registry(registry), proto(new T())
	{
		type.reset(new ShaderNodeClass());
		type->name = proto->name;
		type->create = [] { return static_cast<ShaderNode*>(new T()); };
	}

	// A type is registered only when its builder goes out of scope. The pointer has to enter
	// in_order before the move, which leaves type null. Type names must be distinct: a second
	// class of the same name would replace and delete the first while in_order still pointed at
	// it.
	~TypeBuilder()
	{
		registry.in_order.push_back(type.get());
		registry.by_name[type->name] = std::move(type);
		registry.prototypes.emplace_back(proto);
	}

	// field must be a reference into proto, because its distance from the start of the prototype
	// becomes struct_offset: a field 200 bytes in gives 200, which shader_node_setting() adds to
	// another node's address. Nothing ties kind to F, so the caller has to pass the matching one.
	template<typename F>
	TypeBuilder& add(const char* name, SocketType::Type kind, const F& field, const NodeEnum* options = nullptr,
	                 int min = INT_MIN, int max = INT_MAX, int count = 1)
	{
		ShaderNodeSetting setting;
		setting.socket.name = ustring(name);
		setting.socket.ui_name = ustring(name);
		setting.socket.type = kind;
		setting.socket.struct_offset = (int)(reinterpret_cast<const char*>(&field) - reinterpret_cast<const char*>(proto));
		setting.socket.default_value = &field;
		setting.socket.enum_values = options;
		setting.socket.node_type = nullptr;
		setting.socket.flags = 0;
		setting.min = min;
		setting.max = max;
		setting.count = count;
		type->settings.push_back(setting);
		return *this;
	}

	Registry& registry;
	T* proto;
	std::unique_ptr<ShaderNodeClass> type;
};

// For types without settings. The builder is returned without a copy and destroyed at the end of
// the caller's statement, which registers the type there.
template<typename T>
TypeBuilder<T> plain(Registry& registry)
{
	return TypeBuilder<T>(registry);
}

// The settings every image node shares.
template<typename T>
void image_settings(TypeBuilder<T>& b, const ShaderEnum& color_spaces, const ShaderEnum& projections)
{
	// T needs members with these names but no common base. A setting's name may differ from its
	// field, as src does from filename.
	T* p = b.proto;
	b.add("src", SocketType::STRING, p->filename)
	    .add("is_float", SocketType::INT, p->is_float)
	    .add("is_linear", SocketType::BOOLEAN, p->is_linear)
	    .add("use_alpha", SocketType::BOOLEAN, p->use_alpha)
	    .add("color_space", SocketType::STRING, p->color_space, node_enum(color_spaces))
	    .add("projection", SocketType::STRING, p->projection, node_enum(projections));
}

// The order of the blocks is the order types() reports; each block's closing brace registers its
// type before the next one starts.
void register_all(Registry& r)
{
	// Has to precede the first node_enum() call, since a mirror is copied once and would stay
	// without names added to its table later.
	shader_enums_init();
	const int byte_max = 255;

	{
		TypeBuilder<MappingNode> b(r);
		// The fields lie in a nested struct, yet add() measures them from the start of the node:
		// with the struct at byte 64 and scale 80 bytes into it, the offset is 144.
		TextureMapping& m = b.proto->texture_mapping;
		b.add("type", SocketType::ENUM, m.type, node_enum(TextureMapping::type_enum))
		    .add("projection", SocketType::ENUM, m.projection, node_enum(TextureMapping::projection_enum))
		    .add("x_mapping", SocketType::ENUM, m.x_mapping, node_enum(TextureMapping::mapping_enum))
		    .add("y_mapping", SocketType::ENUM, m.y_mapping, node_enum(TextureMapping::mapping_enum))
		    .add("z_mapping", SocketType::ENUM, m.z_mapping, node_enum(TextureMapping::mapping_enum))
		    .add("use_minmax", SocketType::BOOLEAN, m.use_minmax)
		    .add("min", SocketType::VECTOR, m.min)
		    .add("max", SocketType::VECTOR, m.max)
		    .add("translation", SocketType::VECTOR, m.translation)
		    .add("rotation", SocketType::VECTOR, m.rotation)
		    .add("scale", SocketType::VECTOR, m.scale);
	}
	{
		TypeBuilder<ImageTextureNode> b(r);
		image_settings(b, ImageTextureNode::color_space_enum, ImageTextureNode::projection_enum);
		b.add("interpolation", SocketType::INT, b.proto->interpolation, nullptr, 0, 3)
		    .add("projection_blend", SocketType::FLOAT, b.proto->projection_blend)
		    .add("animated", SocketType::BOOLEAN, b.proto->animated);
	}
	{
		TypeBuilder<EnvironmentTextureNode> b(r);
		image_settings(b, EnvironmentTextureNode::color_space_enum, EnvironmentTextureNode::projection_enum);
		b.add("animated", SocketType::BOOLEAN, b.proto->animated);
	}
	{
		TypeBuilder<SkyTextureNode> b(r);
		b.add("type", SocketType::STRING, b.proto->type, node_enum(SkyTextureNode::type_enum))
		    .add("sun_direction", SocketType::VECTOR, b.proto->sun_direction)
		    .add("turbidity", SocketType::FLOAT, b.proto->turbidity)
		    .add("ground_albedo", SocketType::FLOAT, b.proto->ground_albedo);
	}
	{
		TypeBuilder<GradientTextureNode> b(r);
		b.add("type", SocketType::STRING, b.proto->type, node_enum(GradientTextureNode::type_enum));
	}
	plain<NoiseTextureNode>(r);
	{
		TypeBuilder<VoronoiTextureNode> b(r);
		b.add("coloring", SocketType::STRING, b.proto->coloring, node_enum(VoronoiTextureNode::coloring_enum));
	}
	{
		TypeBuilder<MusgraveTextureNode> b(r);
		b.add("type", SocketType::STRING, b.proto->type, node_enum(MusgraveTextureNode::type_enum));
	}
	{
		TypeBuilder<WaveTextureNode> b(r);
		b.add("type", SocketType::STRING, b.proto->type, node_enum(WaveTextureNode::type_enum))
		    .add("profile", SocketType::STRING, b.proto->profile, node_enum(WaveTextureNode::profile_enum));
	}
	{
		TypeBuilder<MagicTextureNode> b(r);
		b.add("depth", SocketType::INT, b.proto->depth, nullptr, 0, byte_max);
	}
	plain<CheckerTextureNode>(r);
	{
		TypeBuilder<BrickTextureNode> b(r);
		b.add("offset", SocketType::FLOAT, b.proto->offset)
		    .add("offset_frequency", SocketType::INT, b.proto->offset_frequency, nullptr, 0, byte_max)
		    .add("squash", SocketType::FLOAT, b.proto->squash)
		    .add("squash_frequency", SocketType::INT, b.proto->squash_frequency, nullptr, 0, byte_max);
	}
	{
		TypeBuilder<PointDensityTextureNode> b(r);
		b.add("src", SocketType::STRING, b.proto->filename)
		    .add("space", SocketType::STRING, b.proto->space, node_enum(PointDensityTextureNode::space_enum))
		    .add("interpolation", SocketType::INT, b.proto->interpolation, nullptr, 0, 3)
		    .add("transform", SocketType::TRANSFORM, b.proto->transform);
	}

	plain<DravoWave2DNode>(r);
	plain<DravoBrickNode>(r);
	{
		TypeBuilder<DravoTileNode> b(r);
		b.add("tile_1_shape", SocketType::STRING, b.proto->tile_1_shape, node_enum(DravoTileNode::tile1Shape_enum))
		    .add("tile_2_shape", SocketType::STRING, b.proto->tile_2_shape, node_enum(DravoTileNode::tile2Shape_enum));
	}
	plain<DravoWeaveNode>(r);
	plain<DravoFractalSumNode>(r);
	{
		TypeBuilder<DravoFBMNode> b(r);
		b.add("is_signed", SocketType::INT, b.proto->is_signed, nullptr, 0, byte_max);
	}
	plain<DravoTurbulenceNode>(r);
	plain<DravoNoiseNode>(r);
	plain<DravoWave3DNode>(r);
	plain<DravoWoodNode>(r);
	plain<DravoMarbleNode>(r);
	plain<DravoSpotsNode>(r);
	plain<DravoGraniteNode>(r);
	plain<DravoCloudsNode>(r);
	{
		TypeBuilder<DravoCellularNode> b(r);
		b.add("random_color", SocketType::BOOLEAN, b.proto->random_color)
		    .add("cell_mode", SocketType::INT, b.proto->cell_mode);
	}

	plain<DravoColorRampNode>(r);
	plain<DravoCombineHSLNode>(r);
	plain<DravoComponentNode>(r);
	plain<DravoPNode>(r);
	plain<DravoNNode>(r);
	{
		TypeBuilder<DravoVariableNode> b(r);
		b.add("variable", SocketType::STRING, b.proto->variable, node_enum(DravoVariableNode::variable_enum));
	}
	{
		TypeBuilder<DravoProbeLightNode> b(r);
		// Only the first element is passed; shader_node_setting() steps on from it by index, so
		// index 8 is the last of the nine. The limits are spelled out only because count follows
		// them.
		b.add("coefficients", SocketType::COLOR, b.proto->coefficients[0], nullptr, INT_MIN, INT_MAX, 9);
	}
	{
		TypeBuilder<DravoUVMapNode> b(r);
		b.add("attribute", SocketType::STRING, b.proto->attribute);
	}
	plain<Burley2012DiffuseBsdfNode>(r);
	plain<Burley2012TransparentBsdfNode>(r);
	plain<Burley2012SpecularBsdfNode>(r);
	plain<BlinnBsdfNode>(r);
	plain<DravoSpecularBsdfNode>(r);
	plain<DravoDiffuseBsdfNode>(r);
	plain<DravoHSVNode>(r);
	plain<DravoEdgeBlendNode>(r);
	{
		TypeBuilder<DravoImageTextureNode> b(r);
		image_settings(b, DravoImageTextureNode::color_space_enum, DravoImageTextureNode::projection_enum);
		DravoImageTextureNode* p = b.proto;
		b.add("interpolation", SocketType::INT, p->interpolation, nullptr, 0, 3)
		    .add("projection_blend", SocketType::FLOAT, p->projection_blend)
		    .add("animated", SocketType::BOOLEAN, p->animated)
		    .add("image_mapped", SocketType::INT, p->image_mapped)
		    .add("mirrorU", SocketType::BOOLEAN, p->mirrorU)
		    .add("mirrorV", SocketType::BOOLEAN, p->mirrorV)
		    .add("texCoords", SocketType::INT, p->texCoords, nullptr, 0, 3)
		    .add("autoFit", SocketType::BOOLEAN, p->autoFit);
	}
}

const Registry& registry()
{
	// Both statics are initialised once, even when several threads call first: r starts empty, and
	// the comma expression fills it before it is returned. Nothing run by register_all() may call
	// find() or types(), since re-entering this initialisation is undefined.
	static Registry r;
	static const bool filled = (register_all(r), true);
	(void)filled;
	return r;
}

}  // namespace

const ShaderNodeSetting* ShaderNodeClass::find_setting(ustring setting) const
{
	// The result points into the settings vector, so it holds only while that vector is unchanged;
	// an unknown name gives null.
	for (const ShaderNodeSetting& s : settings)
		if (s.socket.name == setting) return &s;
	return nullptr;
}

const ShaderNodeClass* ShaderNodeClass::find(ustring name)
{
	const Registry& r = registry();
	auto it = r.by_name.find(name);
	return it == r.by_name.end() ? nullptr : it->second.get();
}

const std::vector<const ShaderNodeClass*>& ShaderNodeClass::types()
{
	return registry().in_order;
}

}  // namespace zav
