#include <CLI/CLI.hpp>
#include <fstream>
#include <iostream>
#include <sstream>

#include "../cli/CommandLineParse.h"
#include "BundleOpener.h"

// klaxo-support: the support team's tools for support log bundles.
// Exit status: 0 opened, 1 the bundle or key cannot be used, 2 usage.
int main(int argc, char** argv) {
  CLI::App app{"klaxo-support: open support log bundles"};
  app.require_subcommand(1);
  app.set_version_flag("--version", "klaxo-support " KLAXO_PROGRAM_VERSION, "print the program's version and end");
  auto* open = app.add_subcommand("open", "decrypt, verify and extract a support log bundle");
  std::string bundle, key, out;
  open->add_option("BUNDLE", bundle, "the bundle (.zip) as uploaded")->required();
  open->add_option("--key", key, "the support team's RSA private key (PEM)")->required();
  open->add_option("--out", out, "where to extract (default: the bundle's name without .zip)");
  if (auto status = klaxo::cli::parseCommandLine(app, "klaxo-support", argc, argv)) return *status;

  std::ifstream keyFile(key, std::ios::binary);
  std::ostringstream keyText;
  keyText << keyFile.rdbuf();
  if (!keyFile || keyText.str().empty() || keyText.str().size() > 64 * 1024) {
    std::cerr << "klaxo-support: cannot read the key " << key << "\n";
    return 1;
  }
  if (out.empty()) out = std::filesystem::path(bundle).replace_extension().string();
  auto result = klaxo::support::openBundle(bundle, keyText.str(), out);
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
