#include "util/util_ustring.h"

#include <mutex>
#include <ostream>
#include <unordered_map>

namespace zav {

namespace {

// The table is split by hash into shards with a lock each, so threads that
// name things at the same time (scene loading, shader compiling) seldom wait
// on each other.
constexpr size_t kShards = 32;

struct Shard {
	std::mutex lock;
	// Keys view the text held by the entry itself, which never moves.
	std::unordered_map<std::string_view, const void*> entries;
};

struct Table {
	Shard shards[kShards];
};

Table& table()
{
	// Made by the first ustring, never destroyed: ustrings outlive every
	// other static object, and their texts stay reachable.
	static Table* made = new Table();
	return *made;
}

}  // namespace

const ustring::Rep* ustring::intern(std::string_view text)
{
	if (text.empty()) return nullptr;
	const size_t hash = std::hash<std::string_view>()(text);
	Shard& shard = table().shards[hash % kShards];
	std::lock_guard<std::mutex> guard(shard.lock);
	auto found = shard.entries.find(text);
	if (found != shard.entries.end()) return static_cast<const Rep*>(found->second);
	const Rep* rep = new Rep{std::string(text), hash};
	shard.entries.emplace(std::string_view(rep->text), rep);
	return rep;
}

const std::string& ustring::empty_text() noexcept
{
	static const std::string empty;
	return empty;
}

std::ostream& operator<<(std::ostream& out, const ustring& u)
{
	return out << std::string_view(u);
}

}  // namespace zav
