#pragma once

// The shader node classes of path-tracer materials: output and closure
// mixing, conversion, closures, geometry and light-path inputs, math,
// colour converters and surface detail. Each constructor builds the
// node's sockets in their fixed order; creators write the settings after.
// Options are stored as names and turned into numbers through the node's
// option table when the node is simplified or compiled; a name the table
// does not hold counts as 0.

#include <string>

#include "device/device_memory.h"
#include "scene/graph.h"
#include "util/util_array.h"
#include "util/util_transform.h"

namespace zav {

#define SHADER_NODE_CLASS(type)                                 \
	ShaderNode* clone() const override { return clone_node(this); } \
	void compile(SVMCompiler& compiler) override;                \
	void compile(OSLCompiler& compiler) override;

/* Output and closure mixing */

class OutputNode : public ShaderNode {
public:
	OutputNode();
	SHADER_NODE_CLASS(OutputNode)
	bool equals(const ShaderNode*) const override { return false; }
};

class AddClosureNode : public ShaderNode {
public:
	AddClosureNode();
	SHADER_NODE_CLASS(AddClosureNode)
};

class MixClosureNode : public ShaderNode {
public:
	MixClosureNode();
	SHADER_NODE_CLASS(MixClosureNode)
	bool constant_fold(ShaderGraph* graph, ShaderOutput* socket, float3* optimized_value) override;
};

class MixClosureWeightNode : public ShaderNode {
public:
	MixClosureWeightNode();
	SHADER_NODE_CLASS(MixClosureWeightNode)
};

/* Conversion and normal */

class ConvertNode : public ShaderNode {
public:
	// A type outside SOCKET_FLOAT to SOCKET_STRING is refused: the node
	// then has no sockets and valid() is false; callers that read types
	// from files check shader_socket_type_valid first.
	ConvertNode(ShaderSocketType from, ShaderSocketType to, bool autoconvert = false);
	SHADER_NODE_CLASS(ConvertNode)
	bool constant_fold(ShaderGraph* graph, ShaderOutput* socket, float3* optimized_value) override;
	bool equals(const ShaderNode* other) const override;

	bool valid() const { return !inputs.empty() && !outputs.empty(); }

	ShaderSocketType from, to;
};

class NormalNode : public ShaderNode {
public:
	NormalNode();
	SHADER_NODE_CLASS(NormalNode)
	int get_group() override { return NODE_GROUP_2; }
	bool equals(const ShaderNode* other) const override;

	float3 direction;
};

/* Closures */

class BsdfNode : public ShaderNode {
public:
	explicit BsdfNode(bool scattering = false);
	SHADER_NODE_CLASS(BsdfNode)

	// The common emitter: weight, then the closure word and its data word.
	void compile(SVMCompiler& compiler, ShaderInput* param1, ShaderInput* param2, ShaderInput* param3 = nullptr,
	             ShaderInput* param4 = nullptr);

	bool has_spatial_varying() override { return true; }
	int get_closure_type() override { return closure; }
	bool equals(const ShaderNode*) const override { return false; }

	int closure;
	bool scattering;
};

class DiffuseBsdfNode : public BsdfNode {
public:
	DiffuseBsdfNode();
	SHADER_NODE_CLASS(DiffuseBsdfNode)
};

// Glossy, glass and refraction nodes switch to their sharp distribution
// while their roughness is (nearly) zero and the integrator does not
// filter glossy paths.
class GlossyBsdfNode : public BsdfNode {
public:
	GlossyBsdfNode();
	SHADER_NODE_CLASS(GlossyBsdfNode)
	void simplify_settings(Scene* scene) override;
	bool has_integrator_dependency() override;

	ustring distribution, distribution_orig;
	static ShaderEnum distribution_enum;
};

class AnisotropicBsdfNode : public BsdfNode {
public:
	AnisotropicBsdfNode();
	SHADER_NODE_CLASS(AnisotropicBsdfNode)
	void attributes(Shader* shader, AttributeRequestSet* attributes) override;

	ustring distribution;
	static ShaderEnum distribution_enum;
};

class GlassBsdfNode : public BsdfNode {
public:
	GlassBsdfNode();
	SHADER_NODE_CLASS(GlassBsdfNode)
	void simplify_settings(Scene* scene) override;
	bool has_integrator_dependency() override;

	ustring distribution, distribution_orig;
	static ShaderEnum distribution_enum;
};

class RefractionBsdfNode : public BsdfNode {
public:
	RefractionBsdfNode();
	SHADER_NODE_CLASS(RefractionBsdfNode)
	void simplify_settings(Scene* scene) override;
	bool has_integrator_dependency() override;

	ustring distribution, distribution_orig;
	static ShaderEnum distribution_enum;
};

class ToonBsdfNode : public BsdfNode {
public:
	ToonBsdfNode();
	SHADER_NODE_CLASS(ToonBsdfNode)

	ustring component;
	static ShaderEnum component_enum;
};

class VelvetBsdfNode : public BsdfNode {
public:
	VelvetBsdfNode();
	SHADER_NODE_CLASS(VelvetBsdfNode)
};

class TranslucentBsdfNode : public BsdfNode {
public:
	TranslucentBsdfNode();
	SHADER_NODE_CLASS(TranslucentBsdfNode)
};

class TransparentBsdfNode : public BsdfNode {
public:
	TransparentBsdfNode();
	SHADER_NODE_CLASS(TransparentBsdfNode)
	bool has_surface_transparent() override { return true; }
};

class HairBsdfNode : public BsdfNode {
public:
	HairBsdfNode();
	SHADER_NODE_CLASS(HairBsdfNode)

	ustring component;
	static ShaderEnum component_enum;
};

class SubsurfaceScatteringNode : public BsdfNode {
public:
	SubsurfaceScatteringNode();
	SHADER_NODE_CLASS(SubsurfaceScatteringNode)
	bool has_surface_bssrdf() override { return true; }
	bool has_bssrdf_bump() override;

	// The falloff is the closure type itself.
	static ShaderEnum falloff_enum;
};

class EmissionNode : public ShaderNode {
public:
	EmissionNode();
	SHADER_NODE_CLASS(EmissionNode)
	bool constant_fold(ShaderGraph* graph, ShaderOutput* socket, float3* optimized_value) override;
	bool has_surface_emission() override { return true; }
	int get_closure_type() override { return 39; }
};

class BackgroundNode : public ShaderNode {
public:
	BackgroundNode();
	SHADER_NODE_CLASS(BackgroundNode)
	bool constant_fold(ShaderGraph* graph, ShaderOutput* socket, float3* optimized_value) override;
	int get_closure_type() override { return 40; }
};

class HoldoutNode : public ShaderNode {
public:
	HoldoutNode();
	SHADER_NODE_CLASS(HoldoutNode)
	int get_group() override { return NODE_GROUP_1; }
	int get_closure_type() override { return 41; }
};

class AmbientOcclusionNode : public ShaderNode {
public:
	AmbientOcclusionNode();
	SHADER_NODE_CLASS(AmbientOcclusionNode)
	bool has_spatial_varying() override { return true; }
	int get_group() override { return NODE_GROUP_1; }
	int get_closure_type() override { return 42; }
};

class VolumeNode : public ShaderNode {
public:
	VolumeNode();
	SHADER_NODE_CLASS(VolumeNode)
	void compile(SVMCompiler& compiler, ShaderInput* param1, ShaderInput* param2);

	int get_group() override { return NODE_GROUP_1; }
	int get_feature() override { return FEATURE_VOLUME | ShaderNode::get_feature(); }
	int get_closure_type() override { return closure; }
	bool equals(const ShaderNode*) const override { return false; }

	int closure;
};

class AbsorptionVolumeNode : public VolumeNode {
public:
	AbsorptionVolumeNode();
	SHADER_NODE_CLASS(AbsorptionVolumeNode)
};

class ScatterVolumeNode : public VolumeNode {
public:
	ScatterVolumeNode();
	SHADER_NODE_CLASS(ScatterVolumeNode)
};

/* Geometry and light-path inputs */

class GeometryNode : public ShaderNode {
public:
	GeometryNode();
	SHADER_NODE_CLASS(GeometryNode)
	void attributes(Shader* shader, AttributeRequestSet* attributes) override;
	bool has_spatial_varying() override { return true; }
};

class TextureCoordinateNode : public ShaderNode {
public:
	TextureCoordinateNode();
	SHADER_NODE_CLASS(TextureCoordinateNode)
	void attributes(Shader* shader, AttributeRequestSet* attributes) override;
	bool has_spatial_varying() override { return true; }
	bool has_object_dependency() override { return use_transform; }
	bool equals(const ShaderNode* other) const override;

	bool from_dupli;
	bool use_transform;
	Transform ob_tfm;
};

class UVMapNode : public ShaderNode {
public:
	UVMapNode();
	SHADER_NODE_CLASS(UVMapNode)
	void attributes(Shader* shader, AttributeRequestSet* attributes) override;
	bool has_spatial_varying() override { return true; }
	int get_group() override { return NODE_GROUP_1; }
	bool equals(const ShaderNode* other) const override;

	ustring attribute;
	bool from_dupli;
};

class LightPathNode : public ShaderNode {
public:
	LightPathNode();
	SHADER_NODE_CLASS(LightPathNode)
	int get_group() override { return NODE_GROUP_1; }
};

class LightFalloffNode : public ShaderNode {
public:
	LightFalloffNode();
	SHADER_NODE_CLASS(LightFalloffNode)
	bool has_spatial_varying() override { return true; }
	int get_group() override { return NODE_GROUP_2; }
};

class ObjectInfoNode : public ShaderNode {
public:
	ObjectInfoNode();
	SHADER_NODE_CLASS(ObjectInfoNode)
	int get_group() override { return NODE_GROUP_1; }
};

class ParticleInfoNode : public ShaderNode {
public:
	ParticleInfoNode();
	SHADER_NODE_CLASS(ParticleInfoNode)
	void attributes(Shader* shader, AttributeRequestSet* attributes) override;
	int get_group() override { return NODE_GROUP_1; }
};

class HairInfoNode : public ShaderNode {
public:
	HairInfoNode();
	SHADER_NODE_CLASS(HairInfoNode)
	void attributes(Shader* shader, AttributeRequestSet* attributes) override;
	bool has_spatial_varying() override { return true; }
	int get_group() override { return NODE_GROUP_1; }
	int get_feature() override { return FEATURE_HAIR | ShaderNode::get_feature(); }
};

/* Values and colours */

class ValueNode : public ShaderNode {
public:
	ValueNode();
	SHADER_NODE_CLASS(ValueNode)
	bool constant_fold(ShaderGraph* graph, ShaderOutput* socket, float3* optimized_value) override;
	bool equals(const ShaderNode* other) const override;

	float value;
};

class ColorNode : public ShaderNode {
public:
	ColorNode();
	SHADER_NODE_CLASS(ColorNode)
	bool constant_fold(ShaderGraph* graph, ShaderOutput* socket, float3* optimized_value) override;
	bool equals(const ShaderNode* other) const override;

	float3 value;
};

class InvertNode : public ShaderNode {
public:
	InvertNode();
	SHADER_NODE_CLASS(InvertNode)
	int get_group() override { return NODE_GROUP_3; }
};

class MixNode : public ShaderNode {
public:
	MixNode();
	SHADER_NODE_CLASS(MixNode)
	bool constant_fold(ShaderGraph* graph, ShaderOutput* socket, float3* optimized_value) override;
	int get_group() override { return NODE_GROUP_3; }
	bool equals(const ShaderNode* other) const override;

	bool use_clamp;
	ustring type;
	static ShaderEnum type_enum;
};

class CombineRGBNode : public ShaderNode {
public:
	CombineRGBNode();
	SHADER_NODE_CLASS(CombineRGBNode)
	int get_group() override { return NODE_GROUP_3; }
};

class CombineXYZNode : public ShaderNode {
public:
	CombineXYZNode();
	SHADER_NODE_CLASS(CombineXYZNode)
	int get_group() override { return NODE_GROUP_3; }
};

class CombineHSVNode : public ShaderNode {
public:
	CombineHSVNode();
	SHADER_NODE_CLASS(CombineHSVNode)
	int get_group() override { return NODE_GROUP_3; }
};

class GammaNode : public ShaderNode {
public:
	GammaNode();
	SHADER_NODE_CLASS(GammaNode)
	bool constant_fold(ShaderGraph* graph, ShaderOutput* socket, float3* optimized_value) override;
	int get_group() override { return NODE_GROUP_1; }
};

class BrightContrastNode : public ShaderNode {
public:
	BrightContrastNode();
	SHADER_NODE_CLASS(BrightContrastNode)
	int get_group() override { return NODE_GROUP_1; }
};

class SeparateRGBNode : public ShaderNode {
public:
	SeparateRGBNode();
	SHADER_NODE_CLASS(SeparateRGBNode)
	int get_group() override { return NODE_GROUP_3; }
};

class SeparateXYZNode : public ShaderNode {
public:
	SeparateXYZNode();
	SHADER_NODE_CLASS(SeparateXYZNode)
	int get_group() override { return NODE_GROUP_3; }
};

class SeparateHSVNode : public ShaderNode {
public:
	SeparateHSVNode();
	SHADER_NODE_CLASS(SeparateHSVNode)
	int get_group() override { return NODE_GROUP_3; }
};

class HSVNode : public ShaderNode {
public:
	HSVNode();
	SHADER_NODE_CLASS(HSVNode)
};

// Curves and ramps whose tables are empty (or, for the ramp, of unequal
// lengths) emit constants for their linked outputs instead of a lookup:
// black for colours and vectors, 0 for the alpha.
class CurvesNode : public ShaderNode {
public:
	CurvesNode(const char* name, ShaderSocketType value_type, const char* value_name);
	bool equals(const ShaderNode*) const override { return false; }
	int get_group() override { return NODE_GROUP_3; }

	array<float3> ramp;
	float min_x, max_x;

protected:
	void compile_curves(SVMCompiler& compiler, int type, const char* value_name);
};

class RGBCurvesNode : public CurvesNode {
public:
	RGBCurvesNode();
	SHADER_NODE_CLASS(RGBCurvesNode)
};

class VectorCurvesNode : public CurvesNode {
public:
	VectorCurvesNode();
	SHADER_NODE_CLASS(VectorCurvesNode)
};

class RGBRampNode : public ShaderNode {
public:
	RGBRampNode();
	SHADER_NODE_CLASS(RGBRampNode)
	int get_group() override { return NODE_GROUP_1; }
	bool equals(const ShaderNode*) const override { return false; }

	array<float3> ramp_color;
	array<float> ramp_alpha;
	bool ramp_interpolate;
};

class WavelengthNode : public ShaderNode {
public:
	WavelengthNode();
	SHADER_NODE_CLASS(WavelengthNode)
	int get_group() override { return NODE_GROUP_3; }
};

class BlackbodyNode : public ShaderNode {
public:
	BlackbodyNode();
	SHADER_NODE_CLASS(BlackbodyNode)
	bool constant_fold(ShaderGraph* graph, ShaderOutput* socket, float3* optimized_value) override;
	int get_group() override { return NODE_GROUP_3; }
};

// The colour of a black body at temperature t (kelvin), as the kernel
// computes it.
float3 blackbody_color(float t);

/* Math */

class MathNode : public ShaderNode {
public:
	MathNode();
	SHADER_NODE_CLASS(MathNode)
	bool constant_fold(ShaderGraph* graph, ShaderOutput* socket, float3* optimized_value) override;
	int get_group() override { return NODE_GROUP_1; }
	bool equals(const ShaderNode* other) const override;

	bool use_clamp;
	ustring type;
	static ShaderEnum type_enum;
};

// One math operation by its number, as the kernel performs it.
float svm_math(int type, float a, float b);

class VectorMathNode : public ShaderNode {
public:
	VectorMathNode();
	SHADER_NODE_CLASS(VectorMathNode)
	bool constant_fold(ShaderGraph* graph, ShaderOutput* socket, float3* optimized_value) override;
	int get_group() override { return NODE_GROUP_1; }
	bool equals(const ShaderNode* other) const override;

	ustring type;
	static ShaderEnum type_enum;
};

class VectorTransformNode : public ShaderNode {
public:
	VectorTransformNode();
	SHADER_NODE_CLASS(VectorTransformNode)
	int get_group() override { return NODE_GROUP_3; }
	bool equals(const ShaderNode* other) const override;

	ustring type;
	ustring convert_from;
	ustring convert_to;
	static ShaderEnum type_enum;
	static ShaderEnum convert_space_enum;
};

/* Surface detail and attributes */

class BumpNode : public ShaderNode {
public:
	BumpNode();
	SHADER_NODE_CLASS(BumpNode)
	bool constant_fold(ShaderGraph* graph, ShaderOutput* socket, float3* optimized_value) override;
	bool has_spatial_varying() override { return true; }
	int get_feature() override { return FEATURE_BUMP; }
	bool equals(const ShaderNode* other) const override;

	bool invert;
};

class SetNormalNode : public ShaderNode {
public:
	SetNormalNode();
	SHADER_NODE_CLASS(SetNormalNode)
};

class NormalMapNode : public ShaderNode {
public:
	NormalMapNode();
	SHADER_NODE_CLASS(NormalMapNode)
	void attributes(Shader* shader, AttributeRequestSet* attributes) override;
	bool has_spatial_varying() override { return true; }
	int get_group() override { return NODE_GROUP_3; }
	bool equals(const ShaderNode* other) const override;

	ustring space;
	ustring attribute;
	static ShaderEnum space_enum;
};

class TangentNode : public ShaderNode {
public:
	TangentNode();
	SHADER_NODE_CLASS(TangentNode)
	void attributes(Shader* shader, AttributeRequestSet* attributes) override;
	bool has_spatial_varying() override { return true; }
	int get_group() override { return NODE_GROUP_3; }
	bool equals(const ShaderNode* other) const override;

	ustring direction_type;
	ustring axis;
	ustring attribute;
	static ShaderEnum direction_type_enum;
	static ShaderEnum axis_enum;
};

class AttributeNode : public ShaderNode {
public:
	AttributeNode();
	SHADER_NODE_CLASS(AttributeNode)
	void attributes(Shader* shader, AttributeRequestSet* attributes) override;
	bool has_spatial_varying() override { return true; }
	bool equals(const ShaderNode* other) const override;

	ustring attribute;
};

class CameraNode : public ShaderNode {
public:
	CameraNode();
	SHADER_NODE_CLASS(CameraNode)
	bool has_spatial_varying() override { return true; }
};

class FresnelNode : public ShaderNode {
public:
	FresnelNode();
	SHADER_NODE_CLASS(FresnelNode)
	bool has_spatial_varying() override { return true; }
	int get_group() override { return NODE_GROUP_1; }
};

class LayerWeightNode : public ShaderNode {
public:
	LayerWeightNode();
	SHADER_NODE_CLASS(LayerWeightNode)
	bool has_spatial_varying() override { return true; }
	int get_group() override { return NODE_GROUP_1; }
};

class WireframeNode : public ShaderNode {
public:
	WireframeNode();
	SHADER_NODE_CLASS(WireframeNode)
	bool has_spatial_varying() override { return true; }
	int get_group() override { return NODE_GROUP_3; }
	bool equals(const ShaderNode* other) const override;

	bool use_pixel_size;
};

// A script for the OSL back end, which this system does not have: the
// node compiles to nothing and its script file is never opened.
class OSLScriptNode : public ShaderNode {
public:
	OSLScriptNode();
	SHADER_NODE_CLASS(OSLScriptNode)
	bool has_spatial_varying() override { return true; }
	bool equals(const ShaderNode*) const override { return false; }

	std::string script_file;
	std::string script_hash;
};

/* Texture mapping */

class ImageManager;

// A transform of a texture coordinate applied before the texture is read:
// translation, rotation, scale, an optional clamp to a box and an optional
// swizzle of the axes.
class TextureMapping {
public:
	TextureMapping();

	Transform compute_transform() const;
	// True when the record maps every vector to itself.
	bool skip() const;
	bool equals(const TextureMapping& other) const;

	// The mapping words reading a vector at offset_in and writing offset_out.
	void compile(SVMCompiler& compiler, int offset_in, int offset_out) const;
	// The offset a texture reads its coordinate from: the input's own when
	// the record is skipped, else a temporary filled by the mapping words,
	// which compile_end releases. The record must not change in between.
	int compile_begin(SVMCompiler& compiler, ShaderInput* vector_in) const;
	void compile_end(SVMCompiler& compiler, ShaderInput* vector_in, int offset) const;
	void compile(OSLCompiler& compiler) const;

	float3 translation;
	float3 rotation;
	float3 scale;
	float3 min, max;
	bool use_minmax;

	enum Type { POINT = 0, TEXTURE = 1, VECTOR = 2, NORMAL = 3 };
	int type;

	enum Mapping { NONE = 0, X = 1, Y = 2, Z = 3 };
	int x_mapping, y_mapping, z_mapping;

	enum Projection { FLAT = 0, CUBE = 1, TUBE = 2, SPHERE = 3 };
	int projection;

	static ShaderEnum type_enum;
	static ShaderEnum mapping_enum;
	static ShaderEnum projection_enum;
};

class MappingNode : public ShaderNode {
public:
	MappingNode();
	SHADER_NODE_CLASS(MappingNode)
	int get_group() override { return NODE_GROUP_2; }
	bool equals(const ShaderNode* other) const override;

	TextureMapping texture_mapping;
};

/* Stock texture nodes */

class TextureNode : public ShaderNode {
public:
	explicit TextureNode(const char* name) : ShaderNode(name) {}
	bool equals(const ShaderNode* other) const override;

	TextureMapping texture_mapping;
};

// Nodes that hold an image slot, found by the mesh manager for the images
// of displacement.
class ImageSlotTextureNode : public TextureNode {
public:
	explicit ImageSlotTextureNode(const char* name) : TextureNode(name), slot(-1) { special_kind = SPECIAL_IMAGE_SLOT; }

	int slot; /* the image manager's flat slot, -1 when none */
};

// Image registration: the first compile registers the image with the
// compiler's image manager, the destructor releases it there. A clone
// starts unregistered.
class ImageTextureNode : public ImageSlotTextureNode {
public:
	ImageTextureNode();
	~ImageTextureNode() override;
	ShaderNode* clone() const override;
	void compile(SVMCompiler& compiler) override;
	void compile(OSLCompiler& compiler) override;
	bool equals(const ShaderNode* other) const override;

	ImageManager* image_manager;
	int is_float; /* -1 until registered */
	bool is_linear;
	bool use_alpha;
	ustring filename;
	void* builtin_data;
	ustring color_space;
	ustring projection;
	int interpolation; /* an InterpolationType; values outside 0-3 read as linear */
	ExtensionType extension;
	float projection_blend;
	bool animated;

	static ShaderEnum color_space_enum;
	static ShaderEnum projection_enum;
};

class EnvironmentTextureNode : public ImageSlotTextureNode {
public:
	EnvironmentTextureNode();
	~EnvironmentTextureNode() override;
	ShaderNode* clone() const override;
	void compile(SVMCompiler& compiler) override;
	void compile(OSLCompiler& compiler) override;
	int get_group() override { return NODE_GROUP_2; }
	bool equals(const ShaderNode* other) const override;

	ImageManager* image_manager;
	int is_float;
	bool is_linear;
	bool use_alpha;
	ustring filename;
	void* builtin_data;
	ustring color_space;
	ustring projection;
	int interpolation; /* an InterpolationType; values outside 0-3 read as linear */
	bool animated;

	static ShaderEnum color_space_enum;
	static ShaderEnum projection_enum;
};

// The precomputed sky of the sky texture: sun angles, radiance scale and
// nine model coefficients per colour channel.
struct SunSky {
	float theta, phi;
	float radiance_x, radiance_y, radiance_z;
	float config_x[9], config_y[9], config_z[9];
};

// The two sky models; the sun direction is normalised first.
void sky_texture_precompute_old(SunSky* sunsky, float3 dir, float turbidity);
void sky_texture_precompute_new(SunSky* sunsky, float3 dir, float turbidity, float ground_albedo);

class SkyTextureNode : public TextureNode {
public:
	SkyTextureNode();
	SHADER_NODE_CLASS(SkyTextureNode)
	int get_group() override { return NODE_GROUP_2; }
	bool equals(const ShaderNode* other) const override;

	float3 sun_direction;
	float turbidity;
	float ground_albedo;
	ustring type;

	static ShaderEnum type_enum;
};

class GradientTextureNode : public TextureNode {
public:
	GradientTextureNode();
	SHADER_NODE_CLASS(GradientTextureNode)
	int get_group() override { return NODE_GROUP_2; }
	bool equals(const ShaderNode* other) const override;

	ustring type;

	static ShaderEnum type_enum;
};

class NoiseTextureNode : public TextureNode {
public:
	NoiseTextureNode();
	SHADER_NODE_CLASS(NoiseTextureNode)
};

class VoronoiTextureNode : public TextureNode {
public:
	VoronoiTextureNode();
	SHADER_NODE_CLASS(VoronoiTextureNode)
	int get_group() override { return NODE_GROUP_2; }
	bool equals(const ShaderNode* other) const override;

	ustring coloring;

	static ShaderEnum coloring_enum;
};

class MusgraveTextureNode : public TextureNode {
public:
	MusgraveTextureNode();
	SHADER_NODE_CLASS(MusgraveTextureNode)
	int get_group() override { return NODE_GROUP_2; }
	bool equals(const ShaderNode* other) const override;

	ustring type;

	static ShaderEnum type_enum;
};

class WaveTextureNode : public TextureNode {
public:
	WaveTextureNode();
	SHADER_NODE_CLASS(WaveTextureNode)
	int get_group() override { return NODE_GROUP_2; }
	bool equals(const ShaderNode* other) const override;

	ustring type;
	ustring profile;

	static ShaderEnum type_enum;
	static ShaderEnum profile_enum;
};

// Settings that travel as one byte of a packed word are held within 0-255
// (the setters clamp, and so does the compile member).
class MagicTextureNode : public TextureNode {
public:
	MagicTextureNode();
	SHADER_NODE_CLASS(MagicTextureNode)
	int get_group() override { return NODE_GROUP_2; }
	bool equals(const ShaderNode* other) const override;
	void set_depth(int value);

	int depth;
};

class CheckerTextureNode : public TextureNode {
public:
	CheckerTextureNode();
	SHADER_NODE_CLASS(CheckerTextureNode)
	int get_group() override { return NODE_GROUP_2; }
};

class BrickTextureNode : public TextureNode {
public:
	BrickTextureNode();
	SHADER_NODE_CLASS(BrickTextureNode)
	int get_group() override { return NODE_GROUP_2; }
	bool equals(const ShaderNode* other) const override;
	void set_offset_frequency(int value);
	void set_squash_frequency(int value);

	float offset, squash;
	int offset_frequency, squash_frequency;
};

class PointDensityTextureNode : public ShaderNode {
public:
	PointDensityTextureNode();
	~PointDensityTextureNode() override;
	ShaderNode* clone() const override;
	void compile(SVMCompiler& compiler) override;
	void compile(OSLCompiler& compiler) override;
	void attributes(Shader* shader, AttributeRequestSet* attributes) override;
	bool has_spatial_varying() override { return true; }
	bool has_object_dependency() override { return true; }
	bool equals(const ShaderNode* other) const override;

	ImageManager* image_manager;
	int slot;
	ustring filename;
	ustring space;
	void* builtin_data;
	int interpolation; /* an InterpolationType; values outside 0-3 read as linear */
	Transform transform;

	static ShaderEnum space_enum;
};

/* Dravo procedural texture nodes: the scene engine's own procedurals. Number
 * inputs that are not linked travel as constants in the node's data words. */

#define DRAVO_TEXTURE_CLASS(cls)  \
	class cls : public TextureNode { \
	public:                          \
		cls();                       \
		SHADER_NODE_CLASS(cls)       \
	};

DRAVO_TEXTURE_CLASS(DravoWave2DNode)
DRAVO_TEXTURE_CLASS(DravoBrickNode)
DRAVO_TEXTURE_CLASS(DravoWeaveNode)
DRAVO_TEXTURE_CLASS(DravoFractalSumNode)
DRAVO_TEXTURE_CLASS(DravoTurbulenceNode)
DRAVO_TEXTURE_CLASS(DravoNoiseNode)
DRAVO_TEXTURE_CLASS(DravoWave3DNode)
DRAVO_TEXTURE_CLASS(DravoWoodNode)
DRAVO_TEXTURE_CLASS(DravoMarbleNode)
DRAVO_TEXTURE_CLASS(DravoGraniteNode)
DRAVO_TEXTURE_CLASS(DravoSpotsNode)
DRAVO_TEXTURE_CLASS(DravoCloudsNode)

#undef DRAVO_TEXTURE_CLASS

class DravoTileNode : public TextureNode {
public:
	DravoTileNode();
	SHADER_NODE_CLASS(DravoTileNode)
	bool equals(const ShaderNode* other) const override;

	ustring tile_1_shape, tile_2_shape;

	static ShaderEnum tile1Shape_enum;
	static ShaderEnum tile2Shape_enum;
};

class DravoFBMNode : public TextureNode {
public:
	DravoFBMNode();
	SHADER_NODE_CLASS(DravoFBMNode)
	bool equals(const ShaderNode* other) const override;
	void set_is_signed(int value);

	int is_signed; /* 1 signed, 0 unsigned; one byte of a packed word */
};

class DravoCellularNode : public TextureNode {
public:
	DravoCellularNode();
	SHADER_NODE_CLASS(DravoCellularNode)
	bool equals(const ShaderNode* other) const override;

	bool random_color;
	int cell_mode;
};

/* Dravo utility and image nodes */

class DravoColorRampNode : public ShaderNode {
public:
	DravoColorRampNode();
	SHADER_NODE_CLASS(DravoColorRampNode)
};

class DravoCombineHSLNode : public ShaderNode {
public:
	DravoCombineHSLNode();
	SHADER_NODE_CLASS(DravoCombineHSLNode)
};

class DravoComponentNode : public ShaderNode {
public:
	DravoComponentNode();
	SHADER_NODE_CLASS(DravoComponentNode)
};

class DravoPNode : public ShaderNode {
public:
	DravoPNode();
	SHADER_NODE_CLASS(DravoPNode)
};

class DravoNNode : public ShaderNode {
public:
	DravoNNode();
	SHADER_NODE_CLASS(DravoNNode)
};

class DravoVariableNode : public ShaderNode {
public:
	DravoVariableNode();
	SHADER_NODE_CLASS(DravoVariableNode)
	bool equals(const ShaderNode* other) const override;

	ustring variable;

	static ShaderEnum variable_enum;
};

class DravoProbeLightNode : public TextureNode {
public:
	DravoProbeLightNode();
	SHADER_NODE_CLASS(DravoProbeLightNode)
	bool equals(const ShaderNode* other) const override;

	float3 coefficients[9];
};

// The UV map reader under the scene engine's own type name.
class DravoUVMapNode : public UVMapNode {
public:
	DravoUVMapNode();
	ShaderNode* clone() const override { return clone_node(this); }
};

class DravoImageTextureNode : public ImageSlotTextureNode {
public:
	DravoImageTextureNode();
	~DravoImageTextureNode() override;
	ShaderNode* clone() const override;
	void compile(SVMCompiler& compiler) override;
	void compile(OSLCompiler& compiler) override;
	bool equals(const ShaderNode* other) const override;
	// texCoords takes 0-3; other values are clamped.
	void set_tex_coords(int value);

	ImageManager* image_manager;
	int is_float;
	bool is_linear;
	bool use_alpha;
	ustring filename;
	void* builtin_data;
	ustring color_space;
	ustring projection;
	int interpolation; /* an InterpolationType; values outside 0-3 read as linear */
	float projection_blend;
	bool animated;
	int image_mapped;
	bool mirrorU, mirrorV;
	int texCoords;
	bool autoFit;

	static ShaderEnum color_space_enum;
	static ShaderEnum projection_enum;
};

class DravoHSVNode : public ShaderNode {
public:
	DravoHSVNode();
	SHADER_NODE_CLASS(DravoHSVNode)
};

class DravoEdgeBlendNode : public ShaderNode {
public:
	DravoEdgeBlendNode();
	SHADER_NODE_CLASS(DravoEdgeBlendNode)
};

/* Dravo, Blinn and Burley closures: BSDF nodes with their own closure
 * numbers and parameters. */

class DravoDiffuseBsdfNode : public BsdfNode {
public:
	DravoDiffuseBsdfNode();
	SHADER_NODE_CLASS(DravoDiffuseBsdfNode)
};

class Burley2012DiffuseBsdfNode : public BsdfNode {
public:
	Burley2012DiffuseBsdfNode();
	SHADER_NODE_CLASS(Burley2012DiffuseBsdfNode)
};

class DravoSpecularBsdfNode : public BsdfNode {
public:
	DravoSpecularBsdfNode();
	SHADER_NODE_CLASS(DravoSpecularBsdfNode)
};

class BlinnBsdfNode : public BsdfNode {
public:
	BlinnBsdfNode();
	SHADER_NODE_CLASS(BlinnBsdfNode)
};

class Burley2012SpecularBsdfNode : public BsdfNode {
public:
	Burley2012SpecularBsdfNode();
	SHADER_NODE_CLASS(Burley2012SpecularBsdfNode)
};

class Burley2012TransparentBsdfNode : public BsdfNode {
public:
	Burley2012TransparentBsdfNode();
	SHADER_NODE_CLASS(Burley2012TransparentBsdfNode)
	bool has_surface_transparent() override { return true; }
};

}  // namespace zav
