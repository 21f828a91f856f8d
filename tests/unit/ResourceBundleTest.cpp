/*
 * Reads the project's own resources through a bundle, then feeds hand-made binary property lists
 * to the string reader. Lookups fall back to the key, and resource paths must stay inside the
 * bundle directory. For the lists, the place of a NUL byte decides: in a top-level key it makes
 * the whole list unreadable, while in a value or a nested key it does not.
 */
#include <gtest/gtest.h>

#include "env/FakeEnv.h"
#include "platform/linux/ResourceBundle.h"

namespace klaxo::platform::linux_adapter {
namespace {

TEST(ResourceBundleTest, ProjectResourcesHaveTheLocalizedTextsAndMissingKeysYieldTheKey) {
  ResourceBundle bundle(fake::projectResourcesDirectory());
  EXPECT_EQ(bundle.localizedString("locationProcessor.enable.location.title"), "Enable Location");
  // The two spaces after the full stop belong to the resource text and are matched literally.
  EXPECT_NE(bundle.localizedString("locationProcessor.enable.location.message").find("events.  Please enable"),
            std::string::npos);
  EXPECT_EQ(bundle.localizedString("global.cancel"), "Cancel");
  EXPECT_EQ(bundle.localizedString("no.such.key"), "no.such.key");
  EXPECT_TRUE(bundle.infoString("CFBundleShortVersionString"));
  EXPECT_TRUE(bundle.pathForResource("Info.plist"));
  // A path that climbs out of the directory and an absolute one are both refused, whether or not
  // such a file exists.
  EXPECT_FALSE(bundle.pathForResource("../CMakeLists.txt"));
  EXPECT_FALSE(bundle.pathForResource("/etc/passwd"));
}

// Binary property lists (bplist00) written by Python's plistlib.
template <std::size_t N>
std::string bytes(const char (&literal)[N]) {
  // N counts the NUL that ends the literal, hence the minus one. Passing the length keeps the NULs
  // inside; a string built from the bare pointer would stop at the first of them.
  return std::string(literal, N - 1);
}

// Cut at its NUL, such a key would pass for another one: the second list's key would read as
// CFBundleVersion.
TEST(ResourceBundleTest, ABinaryListWithANulByteInATopLevelKeyIsRefused) {
  const std::string lists[] = {
      // {"a\0b": "x", "c": "d"}
      bytes("\x62\x70\x6c\x69\x73\x74\x30\x30\xd2\x01\x02\x03\x04\x53\x61\x00\x62\x51\x63\x51\x78\x51\x64\x08"
            "\x0d\x11\x13\x15\x00\x00\x00\x00\x00\x00\x01\x01\x00\x00\x00\x00\x00\x00\x00\x05\x00\x00\x00\x00"
            "\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x17"),
      // {"CFBundleVersion\0tail": "x"}: a key long enough to carry its length apart
      bytes("\x62\x70\x6c\x69\x73\x74\x30\x30\xd1\x01\x02\x5f\x10\x14\x43\x46\x42\x75\x6e\x64\x6c\x65\x56\x65"
            "\x72\x73\x69\x6f\x6e\x00\x74\x61\x69\x6c\x51\x78\x08\x0b\x22\x00\x00\x00\x00\x00\x00\x01\x01\x00"
            "\x00\x00\x00\x00\x00\x00\x03\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x24"),
      // {"\u00e9\0": "x"}: a UTF-16 key
      bytes("\x62\x70\x6c\x69\x73\x74\x30\x30\xd1\x01\x02\x62\x00\xe9\x00\x00\x51\x78\x08\x0b\x10\x00\x00\x00"
            "\x00\x00\x00\x01\x01\x00\x00\x00\x00\x00\x00\x00\x03\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00"
            "\x00\x00\x00\x00\x12"),
  };
  // Nothing of a refused list is returned, so the first list's sound entry "c" is lost with the
  // bad one.
  for (const auto& list : lists) EXPECT_FALSE(readPlistStrings(list));
}

TEST(ResourceBundleTest, NulBytesOutsideTopLevelKeysLeaveABinaryListReadable) {
  // {"v": "x\0y"}
  auto value = readPlistStrings(
      bytes("\x62\x70\x6c\x69\x73\x74\x30\x30\xd1\x01\x02\x51\x76\x53\x78\x00\x79\x08\x0b\x0d\x00\x00\x00\x00"
            "\x00\x00\x01\x01\x00\x00\x00\x00\x00\x00\x00\x03\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00"
            "\x00\x00\x00\x11"));
  ASSERT_TRUE(value);
  // Only the presence of the key is pinned, not what becomes of the value's NUL.
  EXPECT_EQ(value->count("v"), 1u);
  // {"n": {"k\0": "x"}, "c": "d"}: only the top level is read
  auto nested = readPlistStrings(
      bytes("\x62\x70\x6c\x69\x73\x74\x30\x30\xd2\x01\x02\x03\x04\x51\x63\x51\x6e\x51\x64\xd1\x05\x06\x52\x6b"
            "\x00\x51\x78\x08\x0d\x0f\x11\x13\x16\x19\x00\x00\x00\x00\x00\x00\x01\x01\x00\x00\x00\x00\x00\x00"
            "\x00\x07\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x1b"));
  ASSERT_TRUE(nested);
  // The value of "n" is a dictionary and not a text, so its key is missing from the result, and
  // the NUL inside it does no harm.
  EXPECT_EQ(*nested, (std::map<std::string, std::string>{{"c", "d"}}));
}

}  // namespace
}  // namespace klaxo::platform::linux_adapter
