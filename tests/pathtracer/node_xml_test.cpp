// Settings nodes as XML elements: every socket value type read and written,
// defaults left out, references by name, and the "C" number format whatever
// the thread's locale.

#include <gtest/gtest.h>

#include <locale.h>

#include <string>

#include "CommaLocale.h"
#include "node_xml.h"
#include "scene/film.h"
#include "scene/node.h"

namespace zav {
namespace {

// Checks the way between nodes and XML elements with a node that has sockets of many value types.
// Parse() turns text into an element, and xml_read_node() fills the members from its attributes
// and enters the node in the reader's name map. Links are looked up in that map, so a node has to
// be entered before another one refers to it. xml_write_node() goes the other way, and one test
// feeds its result back into the reader. The name map is also tested alone, as nested scopes.
struct XmlSocketNode : public Node {
	NODE_DECLARE

	XmlSocketNode() : Node(node_type) { set_default_values(); }

	bool flag;
	float weight;
	int count;
	float3 color;
	float2 uv;
	ustring label;
	int filter;
	Transform tfm;
	Node* link;
	array<bool> flags;
	array<float> floats;
	array<int> ints;
	array<float3> points;
	array<float2> uvs;
	array<ustring> labels;
	array<Transform> transforms;
	array<Node*> links;
	float internal;
};

// The socket names given here are also the attribute names in the XML. Defaults matter to both
// directions: an absent attribute leaves the default in place, and a socket still at its default
// is not written.
NODE_DEFINE(XmlSocketNode)
{
	NodeType* type = NodeType::add("xml_socket_node", create);

	static NodeEnum filter_enum;
	if (filter_enum.empty()) {
		filter_enum.insert("box", 0);
		filter_enum.insert("gaussian", 1);
	}

	SOCKET_BOOLEAN(flag, "Flag", false);
	SOCKET_FLOAT(weight, "Weight", 0.5f);
	SOCKET_INT(count, "Count", 7);
	SOCKET_COLOR(color, "Color", make_float3(0.8f, 0.8f, 0.8f));
	SOCKET_POINT2(uv, "UV", make_float2(0.0f, 0.0f));
	SOCKET_STRING(label, "Label", ustring());
	SOCKET_ENUM(filter, "Filter", filter_enum, 0);
	SOCKET_TRANSFORM(tfm, "Transform", transform_identity());
	SOCKET_NODE(link, "Link", &XmlSocketNode::node_type);
	SOCKET_BOOLEAN_ARRAY(flags, "Flags");
	SOCKET_FLOAT_ARRAY(floats, "Floats");
	SOCKET_INT_ARRAY(ints, "Ints");
	SOCKET_POINT_ARRAY(points, "Points");
	SOCKET_POINT2_ARRAY(uvs, "UVs");
	SOCKET_STRING_ARRAY(labels, "Labels");
	SOCKET_TRANSFORM_ARRAY(transforms, "Transforms");
	SOCKET_NODE_ARRAY(links, "Links");
	// The flag keeps this socket out of the XML both ways. It has a default other than zero so
	// that an untouched value can be told from a cleared one.
	SOCKET_FLOAT(internal, "Internal", 1.0f, SocketType::SVM_INTERNAL);

	return type;
}

// The returned node is only a handle into doc, which owns the tree. It is valid while doc lives
// and is not loaded again, so a test that parses several texts uses a document for each.
pugi::xml_node Parse(pugi::xml_document& doc, const char* text)
{
	EXPECT_TRUE(doc.load_string(text));
	return doc.first_child();
}

TEST(PtNodeXmlTest, ReadBoolean)
{
	// The word true counts in any letter case; otherwise the text is read as a number and anything
	// but 0 is true. So " 3x" gives 3 and is true, while "yes" and the empty text give 0.
	struct {
		const char* text;
		bool value;
	} cases[] = {{"true", true}, {"TRUE", true}, {"1", true}, {"2", true}, {" 3x", true},
	             {"false", false}, {"0", false}, {"yes", false}, {"", false}};
	for (const auto& c : cases) EXPECT_EQ(xml_read_boolean(c.text), c.value) << c.text;
}

TEST(PtNodeXmlTest, ReadsEveryValueType)
{
	XmlSocketNode target, other;
	other.name = ustring("other");
	XMLReader reader;
	// Links are resolved while the element is read, so their target must be in the map by now.
	reader.node_map[other.name] = &other;

	pugi::xml_document doc;
	pugi::xml_node element = Parse(doc,
	    "<xml_socket_node name='n' flag='TRUE' weight='0.25' count='-3' color='1 2 3' uv='4 5' label='hi'"
	    " filter='gaussian' tfm='1 0 0 5 0 1 0 6 0 0 1 7 0 0 0 1' link='other' flags='true 0\t2'"
	    " floats='1  2\t3' ints='1 2 3' points='1 2 3 4 5 6' uvs='1 2 3 4' labels='a b'"
	    " transforms='1 0 0 0 0 1 0 0 0 0 1 0 0 0 0 1' links='other missing' internal='9'/>");
	xml_read_node(reader, &target, element);

	EXPECT_EQ(target.name, ustring("n"));
	EXPECT_TRUE(target.flag);
	EXPECT_FLOAT_EQ(target.weight, 0.25f);
	EXPECT_EQ(target.count, -3);
	EXPECT_FLOAT_EQ(target.color.z, 3.0f);
	EXPECT_FLOAT_EQ(target.uv.y, 5.0f);
	EXPECT_EQ(target.label, ustring("hi"));
	EXPECT_EQ(target.filter, 1);
	// Row after row: the fourth number of the first row is x's translation.
	EXPECT_FLOAT_EQ(target.tfm.x.w, 5.0f);
	EXPECT_FLOAT_EQ(target.tfm.z.w, 7.0f);
	EXPECT_EQ(target.link, &other);
	// Lists may be split by blanks or tabs, and each item follows the rules for a single boolean:
	// 'true 0\t2' becomes true, false, true.
	ASSERT_EQ(target.flags.size(), 3u);
	EXPECT_TRUE(target.flags[0]);
	EXPECT_FALSE(target.flags[1]);
	EXPECT_TRUE(target.flags[2]);
	ASSERT_EQ(target.floats.size(), 3u);
	EXPECT_FLOAT_EQ(target.floats[2], 3.0f);
	ASSERT_EQ(target.ints.size(), 3u);
	EXPECT_EQ(target.ints[0], 1);
	EXPECT_EQ(target.ints[2], 3);
	// Six numbers make two points of three, so the second point starts with the 4.
	ASSERT_EQ(target.points.size(), 2u);
	EXPECT_FLOAT_EQ(target.points[1].x, 4.0f);
	ASSERT_EQ(target.uvs.size(), 2u);
	ASSERT_EQ(target.labels.size(), 2u);
	EXPECT_EQ(target.labels[1], ustring("b"));
	ASSERT_EQ(target.transforms.size(), 1u);
	ASSERT_EQ(target.links.size(), 2u);
	EXPECT_EQ(target.links[0], &other);
	// An unknown name keeps its place as null, so the entries after it would not shift.
	EXPECT_EQ(target.links[1], nullptr);
	// Sockets internal to the compilers are not read.
	EXPECT_FLOAT_EQ(target.internal, 1.0f);
	// Reading has entered the node under the name from its own attribute.
	EXPECT_EQ(reader.node_map[ustring("n")], &target);
}

// A copy of the names is a scope inside them: it finds the names around it
// and its own, which hide theirs, and what it enters stays with it and the
// scopes made from it. An assignment starts such a scope too.
TEST(PtNodeXmlTest, CopiedNamesAreAScopeInside)
{
	XmlSocketNode hull, paint, chrome, inner_paint, rim;
	XMLNodeNames outer;
	outer[ustring("hull")] = &hull;
	outer[ustring("paint")] = &paint;
	{
		// This scope enters nothing itself, so a lookup from inner has to pass through it to reach
		// hull in outer.
		XMLNodeNames empty(outer);
		XMLNodeNames inner(empty);
		inner[ustring("paint")] = &inner_paint;
		inner[ustring("chrome")] = &chrome;
		XMLNodeNames deepest;
		// The assignment comes after inner got its names, so deepest sees them, while rim, entered
		// next, stays hidden from inner.
		deepest = inner;
		deepest[ustring("rim")] = &rim;
		const struct {
			const XMLNodeNames* names;
			const char* name;
			Node* found;
		} cases[] = {
		    {&empty, "hull", &hull},          {&empty, "chrome", nullptr},  {&inner, "hull", &hull},
		    {&inner, "paint", &inner_paint},  {&inner, "chrome", &chrome},  {&inner, "rim", nullptr},
		    {&deepest, "paint", &inner_paint}, {&deepest, "rim", &rim},     {&deepest, "hull", &hull},
		    {&outer, "paint", &paint},         {&outer, "chrome", nullptr}, {&outer, "missing", nullptr},
		};
		for (const auto& c : cases) EXPECT_EQ(c.names->find(ustring(c.name)), c.found) << c.name;
	}
	// The inner scopes are gone by now, and the outer names hold neither their paint nor their
	// rim.
	EXPECT_EQ(outer.find(ustring("paint")), &paint);
	EXPECT_EQ(outer.find(ustring("rim")), nullptr);
}

TEST(PtNodeXmlTest, MalformedValuesKeepTheTarget)
{
	XmlSocketNode target, stranger;
	// One point is put in beforehand so that a list emptied by the reader can be told from one
	// that was never touched.
	target.points.resize(1);
	Film film;
	XMLReader reader;
	reader.node_map[ustring("film")] = &film;

	pugi::xml_document doc;
	// A colour of four numbers, an enum name the table lacks, a transform of three numbers instead
	// of sixteen, a link to a Film, and seven numbers where points need groups of three.
	pugi::xml_node element = Parse(doc,
	    "<xml_socket_node color='1 2 3 4' UV='1' filter='triangle' tfm='1 2 3' link='film' points='1 2 3 4 5 6 7'/>");
	xml_read_node(reader, &target, element);

	EXPECT_FLOAT_EQ(target.color.x, 0.8f);
	EXPECT_FLOAT_EQ(target.uv.x, 0.0f);
	EXPECT_EQ(target.filter, 0);
	EXPECT_FLOAT_EQ(target.tfm.x.x, 1.0f);
	// x.x would be 1 either way. That x.y is 0 and not 2 shows that none of the three numbers was
	// taken.
	EXPECT_FLOAT_EQ(target.tfm.x.y, 0.0f);
	// A node of another type is not taken.
	EXPECT_EQ(target.link, nullptr);
	// A point list that is not whole groups becomes empty.
	EXPECT_EQ(target.points.size(), 0u);
}

TEST(PtNodeXmlTest, SameNameLaterWins)
{
	XmlSocketNode first, second, target;
	XMLReader reader;
	pugi::xml_document doc;
	xml_read_node(reader, &first, Parse(doc, "<xml_socket_node name='a'/>"));
	pugi::xml_document doc2;
	// This node enters itself under a name already in the map and replaces the first, so the link
	// below leads to it.
	xml_read_node(reader, &second, Parse(doc2, "<xml_socket_node name='a'/>"));
	pugi::xml_document doc3;
	xml_read_node(reader, &target, Parse(doc3, "<xml_socket_node link='a'/>"));
	EXPECT_EQ(target.link, &second);
}

TEST(PtNodeXmlTest, WritesOnlyChangedSocketsAndReadsThemBack)
{
	XmlSocketNode source, other;
	other.name = ustring("other");

	pugi::xml_document doc;
	pugi::xml_node root = doc.append_child("root");
	pugi::xml_node unchanged = xml_write_node(&source, root);
	EXPECT_STREQ(unchanged.name(), "xml_socket_node");
	EXPECT_STREQ(unchanged.attribute("name").value(), "xml_socket_node");
	// Only the name is written, and it is the type's name because the node was never given
	// another.
	EXPECT_EQ(std::distance(unchanged.attributes_begin(), unchanged.attributes_end()), 1);

	source.flag = true;
	source.weight = 0.1f;
	source.count = 2;
	source.color = make_float3(1.0f, 0.5f, 0.25f);
	source.filter = 1;
	source.tfm = transform_translate(1.0f, 2.0f, 3.0f);
	source.link = &other;
	source.ints.resize(3);
	source.ints[0] = 1;
	source.ints[1] = 2;
	source.ints[2] = 3;
	source.labels.resize(2);
	source.labels[0] = ustring("x");
	source.labels[1] = ustring("y");
	source.internal = 5.0f;
	pugi::xml_node written = xml_write_node(&source, root);

	EXPECT_STREQ(written.attribute("flag").value(), "true");
	// The text has a float's precision; the digits of 0.1f as a double, 0.10000000149, do not
	// appear.
	EXPECT_STREQ(written.attribute("weight").value(), "0.1");
	EXPECT_STREQ(written.attribute("color").value(), "1 0.5 0.25");
	EXPECT_STREQ(written.attribute("filter").value(), "gaussian");
	EXPECT_STREQ(written.attribute("tfm").value(), "1 0 0 1 0 1 0 2 0 0 1 3 0 0 0 1");
	EXPECT_STREQ(written.attribute("link").value(), "other");
	EXPECT_STREQ(written.attribute("ints").value(), "1 2 3");
	EXPECT_STREQ(written.attribute("labels").value(), "x y");
	EXPECT_FALSE(written.attribute("internal"));
	EXPECT_FALSE(written.attribute("uv"));

	XmlSocketNode copy;
	XMLReader reader;
	reader.node_map[other.name] = &other;
	xml_read_node(reader, &copy, written);
	// Everything but the compilers' own socket comes back.
	source.internal = copy.internal;
	EXPECT_FALSE(copy.modified(source));
	EXPECT_EQ(copy.tfm.x.w, 1.0f);
	EXPECT_EQ(copy.link, &other);
	EXPECT_EQ(copy.ints.size(), 3u);

	// An empty parent can take no child, so the result is an empty node.
	EXPECT_FALSE(xml_write_node(&source, pugi::xml_node()));
}

TEST(PtNodeXmlTest, NumbersIgnoreTheThreadLocale)
{
	locale_t comma = testsupport::LoadCommaLocale();
	if (comma == nullptr) GTEST_SKIP() << "no locale with a decimal comma";
	// This changes the locale of the calling thread only.
	locale_t old = uselocale(comma);

	XmlSocketNode source;
	source.weight = 0.5f;
	pugi::xml_document doc;
	pugi::xml_node written = xml_write_node(&source, doc.append_child("root"));
	// At 0.5 the weight equals its default and is left out, so another value is needed to get an
	// attribute to look at.
	source.weight = 2.5f;
	written = xml_write_node(&source, doc.child("root"));
	std::string text = written.attribute("weight").value();

	XmlSocketNode copy;
	XMLReader reader;
	// Read while the comma locale is still active: a parser that followed it would stop at the
	// point and give 2.
	xml_read_node(reader, &copy, written);

	// The old locale comes back before the checks, and before the other one is freed, since a
	// locale in use must not be freed.
	uselocale(old);
	freelocale(comma);

	EXPECT_EQ(text, "2.5");
	EXPECT_FLOAT_EQ(copy.weight, 2.5f);
}

}  // namespace
}  // namespace zav
