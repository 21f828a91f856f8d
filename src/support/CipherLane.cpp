#include "support/CipherLane.h"

namespace klaxo {
namespace {

Error cipherFailure() { return Error{.domain = kCryptoErrorDomain, .code = 0, .description = "The cipher failed."}; }

}  // namespace

CipherLane::CipherLane(platform::InputFile& in, platform::OutputFile& out, crypto::AesCbc cipher)
    : in_(in), out_(out), cipher_(std::move(cipher)), encrypted_(kSliceBytes + crypto::AesCbc::kBlockSize, '\0') {}

std::optional<Error> CipherLane::encryptPiece(PlainPiece& plain) {
  plain.slices_.resize(kSlicesPerPiece);
  plain.used_ = 0;
  for (auto& slice : plain.slices_) {
    // A slice that already holds kSliceBytes is reused as it is.
    if (auto error = in_.read(slice, kSliceBytes)) return error;
    if (slice.empty()) break;
    ++plain.used_;
    const auto written = cipher_.update(slice, std::span<char>(encrypted_));
    if (!written) return cipherFailure();
    if (auto error = out_.write(std::string_view(encrypted_).substr(0, *written))) return error;
  }
  return std::nullopt;
}

std::optional<Error> CipherLane::finish() {
  std::string last;
  if (!cipher_.finish(last)) return cipherFailure();
  if (auto error = out_.write(last)) return error;
  return out_.close();
}

}  // namespace klaxo
