#include "bvh/bvh_node.h"

#include <cstdio>

namespace zav {

int BVHNode::getSubtreeSize(BVH_STAT stat) const
{
	int cnt = 0;

	switch (stat) {
		case BVH_STAT_ALL_NODES:
			cnt = 1;
			break;
		case BVH_STAT_INNER_NODES:
			cnt = is_leaf() ? 0 : 1;
			break;
		case BVH_STAT_LEAF_NODES:
			cnt = is_leaf() ? 1 : 0;
			break;
		case BVH_STAT_PRIMITIVES:
			cnt = num_triangles();
			break;
		case BVH_STAT_CHILD_LINKS:
			cnt = num_children();
			break;
		case BVH_STAT_FOUR_WIDE_NODES:
			/* This node plus its leaf children, plus what its inner children's
			 * children count: a four-wide node swallows the inner children. */
			cnt = 1;
			if (!is_leaf()) {
				for (int i = 0; i < num_children(); i++) {
					const BVHNode* node = get_child(i);
					if (node == nullptr) continue;
					if (node->is_leaf()) {
						cnt += 1;
					}
					else {
						for (int j = 0; j < node->num_children(); j++) {
							const BVHNode* grandchild = node->get_child(j);
							if (grandchild != nullptr) cnt += grandchild->getSubtreeSize(stat);
						}
					}
				}
			}
			return cnt;
	}

	if (!is_leaf()) {
		for (int i = 0; i < num_children(); i++) {
			const BVHNode* child = get_child(i);
			if (child != nullptr) cnt += child->getSubtreeSize(stat);
		}
	}

	return cnt;
}

float BVHNode::computeSubtreeSAHCost(const BVHParams& p, float probability) const
{
	float SAH = probability * p.cost(num_children(), num_triangles());

	for (int i = 0; i < num_children(); i++) {
		const BVHNode* child = get_child(i);
		if (child == nullptr) continue;
		const float own = bounds.area();
		const float ratio = (own > 0.0f) ? child->bounds.area() / own : 0.0f;
		SAH += child->computeSubtreeSAHCost(p, probability * ratio);
	}

	return SAH;
}

void BVHNode::deleteSubtree()
{
	for (int i = 0; i < num_children(); i++) {
		BVHNode* child = get_child(i);
		if (child != nullptr) child->deleteSubtree();
	}
	delete this;
}

uint BVHNode::update_visibility()
{
	if (!is_leaf() && visibility == 0) {
		InnerNode* inner = static_cast<InnerNode*>(this);
		BVHNode* child0 = inner->children[0];
		BVHNode* child1 = inner->children[1];
		uint v0 = child0 != nullptr ? child0->update_visibility() : 0;
		uint v1 = child1 != nullptr ? child1->update_visibility() : 0;
		visibility = v0 | v1;
	}
	return visibility;
}

void InnerNode::print(int depth) const
{
	for (int i = 0; i < depth; i++) printf("  ");
	printf("inner node %p\n", (const void*)this);
	if (children[0] != nullptr) children[0]->print(depth + 1);
	if (children[1] != nullptr) children[1]->print(depth + 1);
}

void LeafNode::print(int depth) const
{
	for (int i = 0; i < depth; i++) printf("  ");
	printf("leaf node %d to %d\n", lo, hi);
}

}  // namespace zav
