#include <gtest/gtest.h>

#include <algorithm>

#include "base/crypto/AesCbc.h"
#include "support/CipherLane.h"

namespace klaxo {
namespace {

constexpr std::size_t kSlice = CipherLane::kSliceBytes;
constexpr std::size_t kPiece = CipherLane::kSliceBytes * CipherLane::kSlicesPerPiece;

Error fileError(const char* text) {
  return Error{.domain = platform::kFileErrorDomain, .code = 5, .description = text};
}

// A file in memory that hands out at most `limit` bytes per read, as a pipe
// or a signal may, and fails on read number `failingRead`.
class MemoryInput : public platform::InputFile {
 public:
  MemoryInput(std::string bytes, std::size_t limit, std::optional<int> failingRead = std::nullopt)
      : bytes_(std::move(bytes)), limit_(limit), failingRead_(failingRead) {}
  std::optional<Error> read(std::string& chunk, std::size_t maxBytes) override {
    if (failingRead_ && reads_++ == *failingRead_) return fileError("Cannot read");
    chunk.assign(bytes_, at_, std::min({maxBytes, limit_, bytes_.size() - at_}));
    at_ += chunk.size();
    return std::nullopt;
  }

 private:
  std::string bytes_;
  std::size_t limit_;
  std::optional<int> failingRead_;
  int reads_ = 0;
  std::size_t at_ = 0;
};

// Keeps what is written; fails once more than `budget` bytes would be.
class MemoryOutput : public platform::OutputFile {
 public:
  explicit MemoryOutput(std::size_t budget = SIZE_MAX) : budget_(budget) {}
  std::optional<Error> write(std::string_view bytes) override {
    if (bytes.size() > budget_ - written.size()) return fileError("No space left on device");
    written.append(bytes);
    return std::nullopt;
  }
  std::optional<Error> close() override {
    closed = true;
    return std::nullopt;
  }
  std::string written;
  bool closed = false;

 private:
  std::size_t budget_;
};

crypto::AesCbc makeCipher() {
  crypto::KeyAndIv keyAndIv;
  keyAndIv.key = std::string(32, 'k');
  keyAndIv.iv = std::string(16, 'i');
  return std::move(*crypto::AesCbc::make(crypto::AesCbc::Direction::Encrypt, keyAndIv));
}

std::string patterned(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7919) >> 5);
  return bytes;
}

// The pieces joined are the file, each at most one piece long, and the output
// is the cipher's one pass over the whole file, however the reads fall.
TEST(CipherLaneTest, PiecesJoinToTheFileAndTheOutputIsOnePassOfTheCipher) {
  const std::size_t sizes[] = {0, 1, 16, kSlice - 1, kSlice, kSlice + 1, kPiece, 2 * kPiece + 17};
  for (const std::size_t limit : {SIZE_MAX, std::size_t{100000}}) {
    for (const std::size_t size : sizes) {
      const auto content = patterned(size);
      MemoryInput in(content, limit);
      MemoryOutput out;
      CipherLane lane(in, out, makeCipher());
      PlainPiece piece;
      std::string joined;
      for (int rounds = 0;; ++rounds) {
        ASSERT_LT(rounds, 200) << size;
        ASSERT_FALSE(lane.encryptPiece(piece));
        if (piece.empty()) break;
        EXPECT_LE(piece.bytes().size(), kPiece);
        joined += piece.bytes();
      }
      ASSERT_FALSE(lane.finish());
      EXPECT_TRUE(out.closed);
      EXPECT_TRUE(joined == content) << size << " " << limit;
      std::string expected;
      auto whole = makeCipher();
      ASSERT_TRUE(whole.update(content, expected) && whole.finish(expected));
      EXPECT_TRUE(out.written == expected) << size << " " << limit;
    }
  }
}

// The error ends the lane on the piece it happened in; pieces before it
// went out whole.
TEST(CipherLaneTest, AFailingReadOrWriteStopsThePieceWithItsError) {
  struct Case {
    std::optional<int> failingRead;
    std::size_t writeBudget;
    int failingPiece;
    const char* description;
  };
  const Case cases[] = {
      {0, SIZE_MAX, 0, "Cannot read"},
      {1, SIZE_MAX, 1, "Cannot read"},
      {std::nullopt, 0, 0, "No space left on device"},
      {std::nullopt, kSlice + 10, 0, "No space left on device"},
      {std::nullopt, kPiece + 16, 1, "No space left on device"},
  };
  for (const auto& [failingRead, writeBudget, failingPiece, description] : cases) {
    MemoryInput in(patterned(3 * kPiece), SIZE_MAX, failingRead);
    MemoryOutput out(writeBudget);
    CipherLane lane(in, out, makeCipher());
    PlainPiece piece;
    for (int round = 0; round < failingPiece; ++round) ASSERT_FALSE(lane.encryptPiece(piece)) << description;
    EXPECT_EQ(out.written.size(), failingPiece * kPiece) << description;
    const auto error = lane.encryptPiece(piece);
    ASSERT_TRUE(error) << description;
    EXPECT_EQ(error->description, description);
  }
}

}  // namespace
}  // namespace klaxo
