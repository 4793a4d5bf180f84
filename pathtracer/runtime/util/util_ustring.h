#pragma once

// Interned strings: every distinct text is stored once for the life of the
// process, so a ustring is a single pointer, equal texts compare by pointer
// and its hash is computed once. Scene and node names, socket names and enum
// items are ustrings; node reflection copies and compares them as raw bytes,
// so the class stays trivially copyable and the empty string has exactly one
// representation (the null pointer), whether made by ustring() or ustring("").
//
// The table is made on first use (not while the program's static objects are
// set up) and is never destroyed, so ustrings stay valid in static
// destructors. Interning is safe from any thread.

#include <cstddef>
#include <cstring>
#include <functional>
#include <iosfwd>
#include <string>
#include <string_view>

namespace zav {

class ustring {
public:
	ustring() noexcept = default;
	// A null pointer is the empty string.
	explicit ustring(const char* text) : rep_(text ? intern(std::string_view(text)) : nullptr) {}
	ustring(const char* text, size_t length) : rep_(text ? intern(std::string_view(text, length)) : nullptr) {}
	explicit ustring(std::string_view text) : rep_(intern(text)) {}
	explicit ustring(const std::string& text) : rep_(intern(text)) {}
	ustring& operator=(const char* text)
	{
		rep_ = text ? intern(std::string_view(text)) : nullptr;
		return *this;
	}
	ustring& operator=(const std::string& text)
	{
		rep_ = intern(text);
		return *this;
	}

	// Never null: the empty string gives "".
	const char* c_str() const noexcept { return rep_ ? rep_->text.c_str() : ""; }
	const std::string& string() const noexcept { return rep_ ? rep_->text : empty_text(); }
	size_t length() const noexcept { return rep_ ? rep_->text.size() : 0; }
	size_t size() const noexcept { return length(); }
	bool empty() const noexcept { return rep_ == nullptr; }
	// 0 for the empty string.
	size_t hash() const noexcept { return rep_ ? rep_->hash : 0; }
	operator std::string_view() const noexcept { return rep_ ? std::string_view(rep_->text) : std::string_view(); }

	// Same text is the same object.
	bool operator==(const ustring& other) const noexcept { return rep_ == other.rep_; }
	bool operator!=(const ustring& other) const noexcept { return rep_ != other.rep_; }
	// Against plain text: compares the characters (null is the empty string).
	bool operator==(const char* text) const noexcept { return std::string_view(*this) == view_of(text); }
	bool operator!=(const char* text) const noexcept { return !(*this == text); }
	bool operator==(const std::string& text) const noexcept { return std::string_view(*this) == text; }
	bool operator!=(const std::string& text) const noexcept { return !(*this == text); }
	friend bool operator==(const char* text, const ustring& u) noexcept { return u == text; }
	friend bool operator!=(const char* text, const ustring& u) noexcept { return u != text; }
	friend bool operator==(const std::string& text, const ustring& u) noexcept { return u == text; }
	friend bool operator!=(const std::string& text, const ustring& u) noexcept { return u != text; }

	// Byte-wise order of the texts, the same from run to run (unlike the
	// table's addresses).
	bool operator<(const ustring& other) const noexcept
	{
		return rep_ != other.rep_ && std::string_view(*this) < std::string_view(other);
	}

	friend std::ostream& operator<<(std::ostream& out, const ustring& u);

private:
	struct Rep {
		std::string text;
		size_t hash;
	};

	static const Rep* intern(std::string_view text);
	static const std::string& empty_text() noexcept;
	static std::string_view view_of(const char* text) noexcept
	{
		return text ? std::string_view(text) : std::string_view();
	}

	const Rep* rep_ = nullptr;
};

// Hash functor for unordered containers keyed by ustring.
struct ustringHash {
	size_t operator()(const ustring& u) const noexcept { return u.hash(); }
};

}  // namespace zav

namespace std {
template <>
struct hash<zav::ustring> {
	size_t operator()(const zav::ustring& u) const noexcept { return u.hash(); }
};
}  // namespace std
