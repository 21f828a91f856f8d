/*
 * Encrypts a file in pieces: encryptPiece is called until it leaves the piece empty, then finish
 * once, because the cipher carries state from slice to slice.
 */
#include "support/CipherLane.h"

#include <algorithm>

namespace klaxo {
namespace {

Error cipherFailure() { return Error{.domain = kCryptoErrorDomain, .code = 0, .description = "The cipher failed."}; }

}  // namespace

// The buffer has one block beyond a slice, since an update may also release bytes held over from
// the previous one.
CipherLane::CipherLane(platform::InputFile& in, platform::OutputFile& out, crypto::AesCbc cipher)
    : in_(in), out_(out), cipher_(std::move(cipher)), encrypted_(kSliceBytes + crypto::AesCbc::kBlockSize, '\0') {}

std::optional<Error> CipherLane::encryptPiece(PlainPiece& plain) {
  plain.view_ = {};  // the last piece's mapping goes before the next is made
  auto view = in_.readView(kSliceBytes * kSlicesPerPiece);
  if (auto* error = std::get_if<Error>(&view)) return *error;
  plain.view_ = std::move(std::get<platform::FileView>(view));
  // The min keeps remove_prefix within the view on a short last slice: 300 KiB goes as 256 and
  // then 44.
  for (auto rest = plain.bytes(); !rest.empty(); rest.remove_prefix(std::min(rest.size(), kSliceBytes))) {
    const auto written = cipher_.update(rest.substr(0, kSliceBytes), std::span<char>(encrypted_));
    if (!written) return cipherFailure();
    if (auto error = out_.write(std::string_view(encrypted_).substr(0, *written))) return error;
  }
  return std::nullopt;
}

std::optional<Error> CipherLane::finish() {
  std::string last;
  if (!cipher_.finish(last)) return cipherFailure();
  // The padding has to be written before the output is closed.
  if (auto error = out_.write(last)) return error;
  return out_.close();
}

}  // namespace klaxo
