/*
 * Command-line front end for opening a support bundle. main parses the open subcommand, reads the
 * private key through readKey, passes key, paths and limits to openBundle and prints either the
 * problem on stderr or the verified result on stdout. Options write straight into the limits
 * object, so its defaults hold where an option is absent.
 */
#include <CLI/CLI.hpp>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <variant>

#include "../cli/CommandLineParse.h"
#include "BundleOpener.h"

namespace {

// A PEM private key is a few KiB; anything longer is not one.
constexpr std::uintmax_t kMaxKeyBytes = 64 * 1024;

// The key file's text, or why it cannot be used.
struct KeyFile {
  // Set only on success; otherwise problem tells the reason. The designated initialisers below
  // fill one of the two and leave the other empty.
  std::optional<std::string> text{};
  std::string problem{};
};

KeyFile readKey(const std::string& path) {
  std::error_code error;
  const auto status = std::filesystem::status(path, error);
  if (error) return {.problem = "cannot read the key " + path + ": " + error.message()};
  // status follows symbolic links, so a link to a regular file is accepted. A pipe or device is
  // refused before it is opened, as reading one could block or never end.
  if (!std::filesystem::is_regular_file(status)) return {.problem = "the key " + path + " is not a regular file"};
  const auto size = std::filesystem::file_size(path, error);
  if (error || size == 0 || size > kMaxKeyBytes) {
    return {.problem = "the key " + path + " is empty or longer than " + std::to_string(kMaxKeyBytes) + " bytes"};
  }
  std::ifstream file(path, std::ios::binary);
  // One byte more than the limit is asked for, so a file that grew after the size check shows:
  // 65537 bytes read exceed 65536 and are refused.
  std::string text(kMaxKeyBytes + 1, '\0');
  file.read(text.data(), static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<std::size_t>(file.gcount()));
  // Reaching the end early sets eofbit and failbit, which is normal here, so just badbit counts as
  // an error.
  if (file.bad() || text.empty() || text.size() > kMaxKeyBytes) return {.problem = "cannot read the key " + path};
  return {.text = std::move(text)};
}

}  // namespace

// klaxo-support: the support team's tools for support log bundles.
// Exit status: 0 opened, 1 the bundle or key cannot be used, 2 usage.
int main(int argc, char** argv) {
  CLI::App app{"klaxo-support: open support log bundles"};
  app.require_subcommand(1);
  app.set_version_flag("--version", "klaxo-support " KLAXO_PROGRAM_VERSION, "print the program's version and end");
  auto* open = app.add_subcommand("open", "decrypt, verify and extract a support log bundle");
  std::string bundle, key, out;
  klaxo::support::OpenLimits limits;
  open->add_option("BUNDLE", bundle, "the bundle (.zip) as uploaded")->required();
  open->add_option("--key", key, "the support team's RSA private key (PEM, a regular file of at most 64 KiB)")
      ->required();
  open->add_option("--out", out, "where to extract (default: the bundle's name without .zip)");
  // AsSizeValue(false) counts KB as 1024 bytes, so "1MB" becomes 1048576.
  open->add_option("--max-bytes", limits.maxTotalBytes,
                   "most bytes opening writes, the decrypted archive and its entries together (default 512 MiB; "
                   "accepts KB, MB, GB suffixes)")
      ->transform(CLI::AsSizeValue(false));
  open->add_option("--max-entries", limits.maxEntries, "most entries of the decrypted archive (default 1000)")
      ->check(CLI::Range(std::size_t{1}, klaxo::support::kMaxEntries));
  if (auto status = klaxo::cli::parseCommandLine(app, "klaxo-support", argc, argv)) return *status;

  const auto keyFile = readKey(key);
  if (!keyFile.text) {
    std::cerr << "klaxo-support: " << keyFile.problem << "\n";
    return 1;
  }
  // Removes the last extension only and keeps the folder: "in/logs.zip" gives "in/logs", beside
  // the bundle.
  if (out.empty()) out = std::filesystem::path(bundle).replace_extension().string();
  auto result = klaxo::support::openBundle(bundle, *keyFile.text, out, limits);
  if (auto* problem = std::get_if<klaxo::support::BundleProblem>(&result)) {
    std::cerr << "klaxo-support: " << bundle << ": " << problem->description << "\n";
    return 1;
  }
  const auto& opened = std::get<klaxo::support::OpenedBundle>(result);
  std::cout << "bundle " << opened.logsBase << "\n"
            << "sha512 " << opened.digestHex << " (verified)\n"
            << "header " << opened.header << "\n";
  for (const auto& name : opened.extracted)
    std::cout << "extracted " << (std::filesystem::path(out) / name).string() << "\n";
  return 0;
}
