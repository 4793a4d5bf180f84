// Path strings, data and user folders, whole files, folder hashes and cache
// cleaning.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "TempFolder.h"
#include "util/util_md5.h"
#include "util/util_path.h"

namespace zav {
namespace {

// The split is at the last slash, with three edge cases. The root stays as the dirname of "/a",
// "/" alone has no dirname and is its own filename, and a trailing slash gives "." as the
// filename, so "a/" splits into "a" and ".".
TEST(PtPathTest, DirnameFilenameJoin)
{
	struct {
		const char* path;
		const char* dirname;
		const char* filename;
	} cases[] = {
	    {"a/b/c", "a/b", "c"}, {"/a", "/", "a"}, {"a", "", "a"},
	    {"/", "", "/"},        {"a/", "a", "."}, {"a/b", "a", "b"},
	};
	for (const auto& c : cases) {
		EXPECT_EQ(path_dirname(c.path), c.dirname) << c.path;
		EXPECT_EQ(path_filename(c.path), c.filename) << c.path;
	}

	// A slash is put in only where neither side brings one and neither side is empty. Doubled
	// slashes are not collapsed, so "a/" and "/b" give "a//b".
	struct {
		const char* dir;
		const char* file;
		const char* joined;
	} joins[] = {
	    {"a/", "b", "a/b"}, {"a", "/b", "a/b"}, {"", "b", "b"}, {"a", "", "a"}, {"a", "b", "a/b"}, {"a/", "/b", "a//b"},
	};
	for (const auto& j : joins) EXPECT_EQ(path_join(j.dir, j.file), j.joined) << j.dir << " + " << j.file;
}

TEST(PtPathTest, EscapeAndRelative)
{
	// The literal "\\" is one backslash, so the result is a single character longer than the
	// input.
	EXPECT_EQ(path_escape("my file"), "my\\ file");
	EXPECT_TRUE(path_is_relative(""));
	EXPECT_TRUE(path_is_relative("a/b"));
	EXPECT_FALSE(path_is_relative("/a"));
}

TEST(PtPathTest, FileQueries)
{
	testsupport::TempFolder tmp("pt_path");
	ASSERT_TRUE(tmp.Ok());
	tmp.WriteFile("f.txt", "12345");

	EXPECT_EQ(path_file_size(tmp.File("f.txt")), 5u);
	// A missing file gives the largest size_t value, so a caller has to test for it before using
	// the result as a length.
	EXPECT_EQ(path_file_size(tmp.File("none")), (size_t)-1);
	EXPECT_TRUE(path_exists(tmp.File("f.txt")));
	EXPECT_FALSE(path_exists(tmp.File("none")));
	EXPECT_TRUE(path_is_directory(tmp.Path()));
	EXPECT_FALSE(path_is_directory(tmp.File("f.txt")));
	EXPECT_GT(path_modified_time(tmp.File("f.txt")), 0u);
	EXPECT_EQ(path_modified_time(tmp.File("none")), 0u);
	EXPECT_TRUE(path_remove(tmp.File("f.txt")));
	// The second removal fails because the file is already gone.
	EXPECT_FALSE(path_remove(tmp.File("f.txt")));
}

TEST(PtPathTest, WriteCreatesPrivateFoldersAndReadsBack)
{
	testsupport::TempFolder tmp("pt_path");
	ASSERT_TRUE(tmp.Ok());
	// The zero byte in the middle shows that the length comes from the data and not from a
	// terminator.
	vector<uint8_t> data = {1, 2, 3, 0, 255};
	ASSERT_TRUE(path_write_binary(tmp.File("x/y/z.bin"), data));
	EXPECT_TRUE(path_is_directory(tmp.File("x")));
	EXPECT_TRUE(path_is_directory(tmp.File("x/y")));
	struct stat st;
	ASSERT_EQ(stat(tmp.File("x/y").c_str(), &st), 0);
	// The mask drops the file type bits that st_mode also carries. What remains must be access for
	// the owner alone, on a folder the write itself had to create.
	EXPECT_EQ(st.st_mode & 0777, 0700u);

	vector<uint8_t> back;
	ASSERT_TRUE(path_read_binary(tmp.File("x/y/z.bin"), back));
	EXPECT_EQ(back, data);

	string text = "hello\nworld";
	ASSERT_TRUE(path_write_text(tmp.File("t.txt"), text));
	// The differing start value proves that the read replaced the string.
	string read = "unchanged";
	ASSERT_TRUE(path_read_text(tmp.File("t.txt"), read));
	EXPECT_EQ(read, text);

	// A file where a folder is needed stops the write.
	tmp.WriteFile("plain", "x");
	EXPECT_FALSE(path_write_binary(tmp.File("plain/sub/f.bin"), data));
}

TEST(PtPathTest, EmptyAndMissingFilesReadAsFailures)
{
	testsupport::TempFolder tmp("pt_path");
	ASSERT_TRUE(tmp.Ok());
	tmp.WriteFile("empty", "");

	// A failed text read leaves the caller's string alone, and an empty file counts as a failure
	// just like a missing one.
	string text = "unchanged";
	EXPECT_FALSE(path_read_text(tmp.File("empty"), text));
	EXPECT_EQ(text, "unchanged");
	EXPECT_FALSE(path_read_text(tmp.File("none"), text));
	EXPECT_EQ(text, "unchanged");

	// The binary read differs from the text read here: on failure it empties the output, so old
	// contents do not survive.
	vector<uint8_t> binary = {9, 9};
	EXPECT_FALSE(path_read_binary(tmp.File("none"), binary));
	EXPECT_TRUE(binary.empty());
}

TEST(PtPathTest, FolderHashCoversPathsAndContentsInNameOrder)
{
	testsupport::TempFolder tmp("pt_path");
	ASSERT_TRUE(tmp.Ok());
	// The files are made in the order b, a, while the expected hash takes a first, so the result
	// must not follow the order of creation.
	tmp.WriteFile("b.txt", "B");
	tmp.WriteFile("a.txt", "A");
	ASSERT_EQ(mkdir(tmp.File("sub").c_str(), 0700), 0);
	tmp.WriteFile("sub/c.txt", "C");

	// Each file adds its path string and then its contents. The path includes the temporary
	// folder, so the same files in another place give another hash.
	MD5Hash expected;
	for (const char* name : {"a.txt", "b.txt", "sub/c.txt"}) {
		string f = tmp.File(name);
		expected.append((const uint8_t*)f.data(), (int)f.size());
		expected.append_file(f);
	}
	EXPECT_EQ(path_files_md5_hash(tmp.Path()), expected.get_hex());
	// A missing folder adds nothing and reports no error: the result is the MD5 of no input.
	EXPECT_EQ(path_files_md5_hash(tmp.File("missing")), util_md5_string(""));
}

// A link back to a folder being hashed (to "." or to a parent) adds
// nothing: it used to be entered again and again until the system refused
// the path, and a folder with two such links never finished. A link to a
// folder elsewhere is still hashed through.
TEST(PtPathTest, FolderHashDoesNotEnterAFolderAgainThroughALink)
{
	testsupport::TempFolder tmp("pt_path");
	ASSERT_TRUE(tmp.Ok());
	ASSERT_EQ(mkdir(tmp.File("data").c_str(), 0700), 0);
	ASSERT_EQ(mkdir(tmp.File("data/sub").c_str(), 0700), 0);
	ASSERT_EQ(mkdir(tmp.File("other").c_str(), 0700), 0);
	tmp.WriteFile("data/a.txt", "A");
	tmp.WriteFile("data/sub/c.txt", "C");
	tmp.WriteFile("other/o.txt", "O");
	// Link targets are resolved from the folder holding the link, so ".." in data/sub leads back
	// to data, and "../other" in data leads to the sibling folder.
	ASSERT_EQ(symlink("..", tmp.File("data/sub/up").c_str()), 0);
	ASSERT_EQ(symlink("../other", tmp.File("data/x_other").c_str()), 0);

	MD5Hash expected;
	// Nothing below data/sub/up appears here. The file behind the other link is hashed under the
	// link's path, data/x_other/o.txt, not under other/o.txt.
	for (const char* name : {"data/a.txt", "data/sub/c.txt", "data/x_other/o.txt"}) {
		string f = tmp.File(name);
		expected.append((const uint8_t*)f.data(), (int)f.size());
		expected.append_file(f);
	}
	EXPECT_EQ(path_files_md5_hash(tmp.File("data")), expected.get_hex());
}

TEST(PtPathTest, ProgramFileIsTheRunningTest)
{
	string self = path_program_file();
	EXPECT_FALSE(path_is_relative(self)) << self;
	// This ties the test to the executable's name, so renaming the test program means changing
	// this line too.
	EXPECT_EQ(path_filename(self), "test_pathtracer");
	EXPECT_TRUE(path_exists(self)) << self;
}

// The environment overrides are read once per process, so each case runs in
// a child process of its own.
TEST(PtPathDeathTest, KernelAndShaderFoldersFollowTheEnvironment)
{
	// The threadsafe style runs the test program afresh for each child, so no override read
	// earlier in the parent carries over.
	GTEST_FLAG_SET(death_test_style, "threadsafe");
	// An override applies to the exact name only: "kernel.fatbin" merely begins like "kernel" and
	// still comes from the data folder. The child reports its verdict through the exit code.
	EXPECT_EXIT(
	    {
		    setenv("DIDOVI_KERNEL_PATH", "/k", 1);
		    setenv("DIDOVI_SHADER_PATH", "/s", 1);
		    path_init("/data", "/user");
		    bool ok = path_get("kernel") == "/k" && path_get("shader") == "/s" &&
		              path_get("kernel.fatbin") == "/data/kernel.fatbin";
		    exit(ok ? 0 : 1);
	    },
	    testing::ExitedWithCode(0), "");
	// The child inherits the parent's environment, so the shader variable is removed explicitly to
	// reach the fallback below the data folder.
	EXPECT_EXIT(
	    {
		    setenv("DIDOVI_KERNEL_PATH", "/k", 1);
		    unsetenv("DIDOVI_SHADER_PATH");
		    path_init("/data", "/user");
		    bool ok = path_get("kernel") == "/k" && path_get("shader") == "/data/shader";
		    exit(ok ? 0 : 1);
	    },
	    testing::ExitedWithCode(0), "");
	// The expected folder is worked out independently from /proc/self/exe. readlink writes no
	// terminator, hence the byte held back for it, and exit code 2 tells a failed lookup from a
	// wrong folder.
	EXPECT_EXIT(
	    {
		    unsetenv("DIDOVI_KERNEL_PATH");
		    unsetenv("DIDOVI_SHADER_PATH");
		    path_init("", "");
		    // Without configuration the data folder is the program's own.
		    char self[4096];
		    ssize_t n = readlink("/proc/self/exe", self, sizeof(self) - 1);
		    if (n <= 0) exit(2);
		    self[n] = '\0';
		    bool ok = path_get("kernel") == path_join(path_dirname(self), "kernel");
		    exit(ok ? 0 : 1);
	    },
	    testing::ExitedWithCode(0), "");
}

TEST(PtPathDeathTest, UserFolderDefaultsToThePerUserCache)
{
	GTEST_FLAG_SET(death_test_style, "threadsafe");
	EXPECT_EXIT(
	    {
		    setenv("XDG_CACHE_HOME", "/xdg/cache", 1);
		    path_init("", "");
		    exit(path_user_get("cache") == "/xdg/cache/halorift/cache" ? 0 : 1);
	    },
	    testing::ExitedWithCode(0), "");
	// Without XDG_CACHE_HOME the folder lies in .cache under HOME. An empty name gives the user
	// folder itself, without a trailing slash.
	EXPECT_EXIT(
	    {
		    unsetenv("XDG_CACHE_HOME");
		    setenv("HOME", "/home/someone", 1);
		    path_init("", "");
		    exit(path_user_get("") == "/home/someone/.cache/halorift" ? 0 : 1);
	    },
	    testing::ExitedWithCode(0), "");
}

TEST(PtPathTest, CacheClearingRemovesOnlyMatchingRegularFiles)
{
	testsupport::TempFolder tmp("pt_path");
	ASSERT_TRUE(tmp.Ok());
	// The link's target lives in a separate folder, so its contents can show afterwards whether
	// cleaning reached through the link.
	testsupport::TempFolder outside("pt_path_out");
	ASSERT_TRUE(outside.Ok());
	outside.WriteFile("kernel_target", "precious");

	path_init("/unused", tmp.Path());
	ASSERT_EQ(mkdir(tmp.File("cache").c_str(), 0700), 0);
	tmp.WriteFile("cache/kernel_a", "a");
	tmp.WriteFile("cache/kernel_b", "b");
	tmp.WriteFile("cache/other", "o");
	ASSERT_EQ(mkdir(tmp.File("cache/kernel_dir").c_str(), 0700), 0);
	ASSERT_EQ(symlink(outside.File("kernel_target").c_str(), tmp.File("cache/kernel_link").c_str()), 0);

	// Of the five entries only kernel_a goes. kernel_b is in the exception list, "other" does not
	// match the name, and kernel_dir and kernel_link match but are a folder and a link, not
	// regular files.
	path_cache_clear_except("kernel", {"kernel_b"});

	EXPECT_FALSE(path_exists(tmp.File("cache/kernel_a")));
	EXPECT_TRUE(path_exists(tmp.File("cache/kernel_b")));
	EXPECT_TRUE(path_exists(tmp.File("cache/other")));
	EXPECT_TRUE(path_is_directory(tmp.File("cache/kernel_dir")));
	EXPECT_TRUE(path_exists(tmp.File("cache/kernel_link")));
	EXPECT_EQ(outside.ReadFile("kernel_target"), "precious");
	// The folders set by path_init outlast the test, so they are reset to keep later tests in this
	// process from using this one's temporary folder.
	path_init("", "");
}

}  // namespace
}  // namespace zav
