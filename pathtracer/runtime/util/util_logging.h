#pragma once

// The verbose log stream of the path tracer: it accepts anything written to
// it and discards it.

#include <ostream>

namespace zav {

class StubStream {
public:
	template<class T>
	StubStream& operator<<(const T&)
	{
		return *this;
	}
	StubStream& operator<<(std::ostream& (*)(std::ostream&)) { return *this; }
};

// The process's verbose log stream.
inline StubStream& verbose_log()
{
	static StubStream stream;
	return stream;
}

}  // namespace zav
