#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "env/FakeEnv.h"
#include "platform/linux/DirectoryFileSystem.h"

namespace klaxo::testing {
namespace {

using platform::FileView;
using platform::InputFile;

class DirectoryFileViewTest : public ::testing::Test {
 protected:
  std::unique_ptr<InputFile> open(const std::filesystem::path& path) {
    auto opened = files.openForReading(path);
    if (auto* error = std::get_if<Error>(&opened)) ADD_FAILURE() << error->description;
    return std::move(std::get<std::unique_ptr<InputFile>>(opened));
  }
  std::filesystem::path write(const std::string& name, const std::string& bytes) {
    const auto path = root.path() / name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }
  FileView view(InputFile& in, std::size_t maxBytes) {
    auto viewed = in.readView(maxBytes);
    if (auto* error = std::get_if<Error>(&viewed)) ADD_FAILURE() << error->description;
    return std::move(std::get<FileView>(viewed));
  }

  platform::fake::TemporaryDirectory root;
  platform::linux_adapter::DirectoryFileSystem files{root.path() / "data"};
};

std::string patterned(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131) >> 3);
  return bytes;
}

bool mapsContain(const std::filesystem::path& path) {
  std::ifstream maps("/proc/self/maps");
  std::stringstream text;
  text << maps.rdbuf();
  return text.str().find(path.string()) != std::string::npos;
}

// Views join to the file whatever the file's size, the view size, and a
// plain read first that leaves the position off a page boundary.
TEST_F(DirectoryFileViewTest, ViewsJoinToTheFileFromAnyPosition) {
  const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  for (const std::size_t size : {std::size_t{0}, std::size_t{1}, page - 1, page, page + 1, 5 * page + 3}) {
    for (const std::size_t first : {std::size_t{0}, std::size_t{7}}) {
      for (const std::size_t maxBytes : {std::size_t{1000}, page, 2 * page + 5}) {
        const auto content = patterned(size);
        auto in = open(write("file", content));
        std::string joined;
        if (first > 0) {
          ASSERT_FALSE(in->read(joined, first));
        }
        for (int rounds = 0;; ++rounds) {
          ASSERT_LT(rounds, 100);
          const auto piece = view(*in, maxBytes);
          if (piece.empty()) break;
          EXPECT_LE(piece.bytes().size(), maxBytes);
          joined += piece.bytes();
        }
        EXPECT_TRUE(joined == content) << size << " " << first << " " << maxBytes;
      }
    }
  }
}

// The view is a mapping of the file, released with the view; it stays
// readable after the file is closed and removed.
TEST_F(DirectoryFileViewTest, AViewMapsTheFileUntilItIsDropped) {
  const auto content = patterned(3 * 4096 + 11);
  const auto path = write("mapped", content);
  auto in = open(path);
  auto piece = view(*in, content.size());
  in.reset();
  EXPECT_TRUE(mapsContain(path));
  std::filesystem::remove(path);
  EXPECT_TRUE(piece.bytes() == content);
  piece = FileView();
  EXPECT_FALSE(mapsContain(path));
}

// What a file gained after the reader reached its end is still read; a file
// whose size the kernel does not tell (it says 0) is read as usual.
TEST_F(DirectoryFileViewTest, AFileThatGrewAndAKernelFileAreReadToTheirEnd) {
  const auto path = write("growing", "first ");
  auto in = open(path);
  EXPECT_EQ(view(*in, 100).bytes(), "first ");
  EXPECT_TRUE(view(*in, 100).empty());
  std::ofstream(path, std::ios::binary | std::ios::app) << "then more";
  EXPECT_EQ(view(*in, 100).bytes(), "then more");

  auto status = open("/proc/self/status");
  EXPECT_NE(view(*status, 4096).bytes().find("Name:"), std::string_view::npos);
}

}  // namespace
}  // namespace klaxo::testing
