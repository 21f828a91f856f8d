/*
 * Feeds text to LineSplitter in chosen chunks and records what comes out: the lines, the reports
 * of overlong lines and the largest amount held back. The tests check that chunk borders do not
 * affect the lines and that an overlong line never fills the buffer.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/LineSplitter.h"

namespace klaxo {
namespace {

struct Split {
  std::vector<std::string> lines;
  std::vector<std::size_t> oversized;
  std::size_t mostBuffered = 0;
};

Split split(std::size_t maxLineBytes, const std::vector<std::string>& chunks) {
  Split result;
  LineSplitter splitter(
      maxLineBytes, [&](const std::string& line) { result.lines.push_back(line); },
      [&](std::size_t seen) { result.oversized.push_back(seen); });
  for (const auto& chunk : chunks) {
    splitter.feed(chunk);
    // Measured after every chunk, since the buffer may be empty again by the end.
    result.mostBuffered = std::max(result.mostBuffered, splitter.buffered());
  }
  return result;
}

TEST(LineSplitterTest, LinesAreCutAtNewlinesAcrossChunksAndEmptyOnesSkipped) {
  // "four" is missing from the result because no newline ends it.
  auto result = split(100, {"one\ntw", "o\n\nthr", "ee", "\nfour"});
  EXPECT_EQ(result.lines, (std::vector<std::string>{"one", "two", "three"}));
  EXPECT_TRUE(result.oversized.empty());
}

TEST(LineSplitterTest, AnOverlongLineIsDroppedWithoutBeingHeldAndReadingResumesAfterIt) {
  struct Case {
    std::vector<std::string> chunks;
    std::vector<std::string> lines;
  };
  std::string longLine(1000, 'x');
  const Case cases[] = {
      // In one chunk, in many, and ending right at a chunk's end.
      {{"a\n" + longLine + "\nb\n"}, {"a", "b"}},
      {{"a\n", longLine.substr(0, 300), longLine.substr(300), "\nb\n"}, {"a", "b"}},
      {{"a\n", longLine, "\n", "b\n"}, {"a", "b"}},
      // Exactly at the bound is still a line.
      {{std::string(10, 'y') + "\n" + longLine + "\n"}, {std::string(10, 'y')}},
  };
  for (const auto& c : cases) {
    auto result = split(10, c.chunks);
    EXPECT_EQ(result.lines, c.lines);
    // One report per overlong line, even when it arrives in several chunks.
    EXPECT_EQ(result.oversized.size(), 1u);
    EXPECT_LE(result.mostBuffered, 10u);
  }
}

}  // namespace
}  // namespace klaxo
