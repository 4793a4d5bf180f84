#pragma once

// Name/value tables of enum sockets.

#include <unordered_map>

#include "util/util_ustring.h"

namespace zav {

struct NodeEnum {
	bool empty() const { return left.empty(); }

	// A later insert of the same name or value overwrites.
	void insert(const char* x, int y)
	{
		ustring ustr(x);
		left[ustr] = y;
		right[y] = ustr;
	}

	bool exists(ustring x) const { return left.find(x) != left.end(); }
	bool exists(int y) const { return right.find(y) != right.end(); }

	int operator[](const char* x) const { return left.find(ustring(x))->second; }
	int operator[](ustring x) const { return left.find(x)->second; }
	ustring operator[](int y) const { return right.find(y)->second; }

	std::unordered_map<ustring, int, ustringHash>::const_iterator begin() const { return left.begin(); }
	std::unordered_map<ustring, int, ustringHash>::const_iterator end() const { return left.end(); }

	std::unordered_map<ustring, int, ustringHash> left;  /* names to values */
	std::unordered_map<int, ustring> right;              /* values to names */
};

}  // namespace zav
