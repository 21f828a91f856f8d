// `make install` of the build tree, staged with DESTDIR under a prefix:
// the installed klaxo finds its runtime, resources and desktop plug-in
// relative to itself, from any working directory, and the start-at-login
// entries name it; what a distribution checks of an install passes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <regex>

#include "ProgramRun.h"
#include "env/FakeEnv.h"
#include "platform/linux/DesktopPluginLoader.h"
#include "platform/linux/PlugInsDirectory.h"

namespace klaxo::integration {
namespace {

namespace fs = std::filesystem;

const std::string kPrefix = "/opt/klaxo-install-test";

void replaceIn(const fs::path& file, const std::string& from, const std::string& to) {
  auto text = ProgramRun::readFile(file);
  auto at = text.find(from);
  ASSERT_NE(at, std::string::npos) << file;
  text.replace(at, from.size(), to);
  std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
}

class InstallTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists(KLAXO_CMAKE_COMMAND)) GTEST_SKIP() << "no cmake to install with";
    // As a packager stages it: `make install` without its build step (the
    // tree is built), which installs with cmake and strips the programs.
    ProgramRun install;
    install.unsetVariables = {"MAKEFLAGS", "MFLAGS", "MAKELEVEL"};
    install.limit = std::chrono::seconds(120);
    auto result =
        install.run({"/usr/bin/make", "-s", "-C", KLAXO_SOURCE_DIR, "-o", "build", "install", "BUILD=" KLAXO_BINARY_DIR,
                     "PREFIX=" + kPrefix, "DESTDIR=" + (scratch.path() / "stage").string()},
                    scratch.path(), "install");
    ASSERT_EQ(result.status, 0) << result.out << result.err;
    fs::create_directories(elsewhere());
  }

  fs::path installed(const std::string& relative) const {
    return scratch.path() / "stage" / kPrefix.substr(1) / relative;
  }
  fs::path elsewhere() const { return scratch.path() / "elsewhere"; }

  // The installed klaxo started in another directory, with nothing in the
  // environment pointing at the build tree's resources.
  ProgramRun::Result installedKlaxo(std::vector<std::string> arguments, const std::string& name) {
    arguments.insert(arguments.begin(), installed("bin/klaxo").string());
    ProgramRun program;
    program.workingDirectory = elsewhere();
    program.unsetVariables = {"KLAXO_RESOURCES_DIR"};
    return program.run(arguments, scratch.path(), name);
  }

  platform::fake::TemporaryDirectory scratch;
};

TEST_F(InstallTest, TheInstalledKlaxoFindsItsOwnResourcesAndRuntimeFromAnotherDirectory) {
  // A build number only the installed resources have.
  replaceIn(installed("share/klaxo/resources/Info.plist"), "<string>300</string>", "<string>977</string>");
  auto version = installedKlaxo({"version"}, "version");
  EXPECT_EQ(version.status, 0) << version.err;
  EXPECT_NE(version.out.find("(977)"), std::string::npos) << version.out;

  fs::copy_file(fs::path(KLAXO_SOURCE_DIR) / "tests/scripts/no-native-call.js", elsewhere() / "tiny.js");
  auto run = installedKlaxo({"--data-dir", (scratch.path() / "data").string(), "run", "--bundle", "tiny.js",
                             "--control-socket", (scratch.path() / "control.sock").string(), "LaunchAgent"},
                            "run");
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_NE(run.out.find("nothing native was needed"), std::string::npos) << run.out << run.err;
}

TEST_F(InstallTest, TheStartAtLoginEntriesRunTheInstalledKlaxoAsALaunchAgent) {
  const std::string command = kPrefix + "/bin/klaxo run LaunchAgent";
  EXPECT_NE(ProgramRun::readFile(installed("lib/systemd/user/klaxo.service")).find("\nExecStart=" + command + "\n"),
            std::string::npos);
  EXPECT_NE(ProgramRun::readFile(installed("etc/xdg/autostart/klaxo.desktop")).find("\nExec=" + command + "\n"),
            std::string::npos);
  // The handler of the application's URL scheme, for the sign-in redirect.
  const auto handler = ProgramRun::readFile(installed("share/applications/klaxo-open-url.desktop"));
  EXPECT_NE(handler.find("\nExec=" + kPrefix + "/bin/klaxo open-url %u\n"), std::string::npos) << handler;
  EXPECT_NE(handler.find("\nMimeType=x-scheme-handler/com.tarvel.pembra;\n"), std::string::npos) << handler;
  for (const auto* tool : {"bin/klaxo-devserver", "bin/klaxo-support", "share/klaxo/runtime/host.js",
                           "share/klaxo/resources/en.lproj/Localizable.strings"}) {
    EXPECT_TRUE(fs::exists(installed(tool))) << tool;
  }
  EXPECT_FALSE(fs::exists(installed("share/klaxo/resources/demo")));
}

// A program of the system's, found as a shell would; a test needs it.
std::string systemProgram(const std::string& name) {
  for (const char* directory : {"/usr/bin", "/bin", "/usr/sbin"}) {
    const auto path = fs::path(directory) / name;
    if (::access(path.c_str(), X_OK) == 0) return path.string();
  }
  ADD_FAILURE() << name << " is missing: scripts/bootstrap installs it";
  return "/bin/false";
}

TEST_F(InstallTest, WhatADistributionChecksPasses) {
  ProgramRun tool;
  tool.unsetVariables = {"LC_ALL", "MANWIDTH"};
  tool.addedVariables = {"LC_ALL=C.UTF-8", "MANWIDTH=80"};
  // The start-at-login entries and the URL handler.
  for (const auto* entry : {"etc/xdg/autostart/klaxo.desktop", "share/applications/klaxo-open-url.desktop"}) {
    auto checked = tool.run({systemProgram("desktop-file-validate"), installed(entry).string()}, scratch.path());
    EXPECT_EQ(checked.status, 0) << entry << checked.out << checked.err;
    EXPECT_EQ(checked.out + checked.err, "") << entry;
  }
  const auto autostart = ProgramRun::readFile(installed("etc/xdg/autostart/klaxo.desktop"));
  EXPECT_NE(autostart.find("\nX-GNOME-HiddenUnderSystemd=true\n"), std::string::npos) << autostart;
  // systemd's own check of the user unit says nothing (it ends with 0 even for
  // values it ignores, so its output is what counts).
  ProgramRun verify = tool;
  const auto runtime = scratch.path() / "runtime";
  fs::create_directories(runtime);
  fs::permissions(runtime, fs::perms::owner_all);
  verify.unsetVariables.insert("XDG_RUNTIME_DIR");
  verify.addedVariables.push_back("XDG_RUNTIME_DIR=" + runtime.string());
  // The unit names the program where the package puts it; here it is staged.
  auto service = ProgramRun::readFile(installed("lib/systemd/user/klaxo.service"));
  EXPECT_NE(service.find("\nType=notify\n"), std::string::npos) << service;
  const auto execStart = service.find("\nExecStart=");
  ASSERT_NE(execStart, std::string::npos);
  const auto program = execStart + std::string("\nExecStart=").size();
  service.replace(program, service.find(' ', program) - program, installed("bin/klaxo").string());
  const auto staged = scratch.path() / "klaxo.service";
  std::ofstream(staged) << service;
  auto unit =
      verify.run({systemProgram("systemd-analyze"), "verify", "--user", staged.string()}, scratch.path(), "verify");
  EXPECT_EQ(unit.status, 0) << unit.out << unit.err;
  EXPECT_EQ(unit.out + unit.err, "");
  // Enabled for every user, so the hidden autostart entry leaves no session without a host.
  EXPECT_EQ(fs::read_symlink(installed("lib/systemd/user/graphical-session.target.wants/klaxo.service")),
            "../klaxo.service");
  auto metainfo = tool.run({systemProgram("appstreamcli"), "validate", "--no-net", "--pedantic",
                            installed("share/metainfo/com.tarvel.pembra.metainfo.xml").string()},
                           scratch.path());
  EXPECT_EQ(metainfo.status, 0) << metainfo.out << metainfo.err;
  EXPECT_TRUE(fs::is_regular_file(installed("share/icons/hicolor/scalable/apps/klaxo.svg")));
  for (const auto* page : {"klaxo", "klaxo-support", "klaxo-devserver"}) {
    const auto path = installed("share/man/man1/" + std::string(page) + ".1");
    auto shown = tool.run({systemProgram("man"), "--warnings", "-l", path.string()}, scratch.path(), page);
    EXPECT_EQ(shown.status, 0) << page << shown.err;
    EXPECT_EQ(shown.err, "") << page;
    EXPECT_NE(shown.out.find("NAME"), std::string::npos) << page;
    EXPECT_TRUE(fs::is_regular_file(installed("share/bash-completion/completions/" + std::string(page)))) << page;
  }
  // Stripped: no symbol table and no debug information left.
  for (const auto* program : {"bin/klaxo", "bin/klaxo-support", "bin/klaxo-devserver"}) {
    auto sections = tool.run({systemProgram("readelf"), "-S", "-W", installed(program).string()}, scratch.path());
    EXPECT_EQ(sections.status, 0) << program << sections.err;
    EXPECT_EQ(sections.out.find(" .symtab "), std::string::npos) << program;
    EXPECT_EQ(sections.out.find(" .debug_info "), std::string::npos) << program;
  }
}

// The options each program's --help lists, with the arguments that reach
// them (the command words of klaxo and klaxo-support).
struct HelpCase {
  const char* program;
  std::vector<std::string> arguments;
};

TEST_F(InstallTest, EveryOptionOfTheHelpIsInTheManualPage) {
  const std::vector<HelpCase> cases = {
      {"klaxo", {}},           {"klaxo", {"run"}},    {"klaxo", {"ctl"}},          {"klaxo", {"session"}},
      {"klaxo", {"open-url"}}, {"klaxo-support", {}}, {"klaxo-support", {"open"}}, {"klaxo-devserver", {}},
  };
  ProgramRun tool;
  tool.unsetVariables = {"LC_ALL", "MANWIDTH"};
  tool.addedVariables = {"LC_ALL=C.UTF-8", "MANWIDTH=200"};
  const std::regex option("(^|[\\s,\\[])(--[a-z][a-z-]*)");
  for (const auto& helpCase : cases) {
    auto arguments = helpCase.arguments;
    arguments.insert(arguments.begin(), installed("bin/" + std::string(helpCase.program)).string());
    arguments.push_back("--help");
    auto help = tool.run(arguments, scratch.path(), "help");
    ASSERT_EQ(help.status, 0) << help.err;
    const auto page = installed("share/man/man1/" + std::string(helpCase.program) + ".1");
    const auto manual = tool.run({systemProgram("man"), "-l", page.string()}, scratch.path(), "manual").out;
    // The pages escape the hyphens of options, so man shows them in ASCII.
    std::size_t found = 0;
    for (std::sregex_iterator match(help.out.begin(), help.out.end(), option), end; match != end; ++match) {
      const std::string name = (*match)[2];
      ++found;
      EXPECT_NE(manual.find(name), std::string::npos)
          << helpCase.program << " " << (arguments.size() > 2 ? arguments[1] : "") << ": " << name;
    }
    EXPECT_GT(found, 0u) << helpCase.program;
  }
}

TEST_F(InstallTest, TheCompletionOffersWhatTheInstalledHelpLists) {
  const auto script = installed("share/bash-completion/completions/klaxo");
  const std::string complete = "source '" + script.string() +
                               "'; complete_words() { COMP_WORDS=(\"$@\"); COMP_CWORD=$(($# - 1)); "
                               "_klaxo_complete; echo \"${COMPREPLY[*]}\"; }; ";
  const std::pair<const char*, const char*> cases[] = {
      {"complete_words klaxo r", "run"},
      {"complete_words klaxo --data-dir /tmp run --log", "--log-level"},
      {"complete_words klaxo ctl memory", "memory-warning"},
      {"complete_words klaxo-support open --k", "--key"},
      {"complete_words klaxo-devserver --refresh", "--refresh-reuse-seconds"},
  };
  ProgramRun shell;
  shell.unsetVariables = {"PATH"};
  shell.addedVariables = {"PATH=" + installed("bin").string() + ":/usr/bin:/bin"};
  for (const auto& [line, expected] : cases) {
    auto offered = shell.run({"/bin/bash", "--norc", "-c", complete + line}, scratch.path(), "complete");
    EXPECT_EQ(offered.status, 0) << line << offered.err;
    EXPECT_EQ(offered.out, std::string(expected) + "\n") << line;
  }
}

TEST_F(InstallTest, TheDesktopPluginIsInstalledWhereTheInstalledKlaxoLooksForIt) {
  // The folder the loader takes for an executable in the installed bin/.
  const auto plugIns = platform::linux_adapter::choosePlugInsDirectory(nullptr, installed("bin"));
  EXPECT_TRUE(fs::is_regular_file(plugIns / "MacPlugin.bundle" / "MacPlugin.so")) << plugIns;
  auto plugin = platform::linux_adapter::loadDesktopPlugin(plugIns);
  ASSERT_TRUE(plugin) << plugIns;
  plugin->hide();
  EXPECT_EQ(plugin->state(), "hidden");
}

}  // namespace
}  // namespace klaxo::integration
