/*
 * Compares the method table in docs/script-host.md with one generated from the script modules' own
 * declarations. Each registered module is created on the fake platform and its exported methods
 * become table rows, while the page supplies the text between its two markers. The strings have to
 * match exactly, spacing and order included. Registration and the shared push module therefore
 * have to be in place before the declared table is built.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "env/FakeEnv.h"
#include "modules/CrashReportingModules.h"
#include "modules/PushNotificationModule.h"
#include "platform/fake/RecordingUserNotificationCenter.h"
#include "platform/script/ScriptModule.h"
#include "platform/sim/SimulatedApplication.h"

namespace klaxo::platform {
namespace {

const char* kTableStart = "<!-- methods: start -->\n";
const char* kTableEnd = "<!-- methods: end -->\n";

std::string argumentsCell(const MethodDeclaration& declaration) {
  // The dash keeps the cell visibly filled for a method without arguments; two arguments read "`a`
  // (kind), `b` (kind)".
  if (declaration.arguments.empty()) return "—";
  std::string cell;
  for (const auto& argument : declaration.arguments) {
    if (!cell.empty()) cell += ", ";
    cell += "`" + argument.name + "` (" + kindName(argument.kind) + ")";
  }
  return cell;
}

// The table as the declarations of every registered module give it, sorted
// by module and method.
std::string declaredTable() {
  std::map<std::string, std::shared_ptr<ScriptModule>> modules;
  for (const auto& registration : ScriptModuleRegistry::registrations()) {
    auto module = registration.create();
    // Expecting rather than asserting lets the loop go on, so the remaining modules still reach
    // the table after one fails.
    EXPECT_TRUE(module) << registration.name << " could not be made on the fake platform";
    if (module) modules[registration.name] = module;
  }
  std::string table = "| Module | Method | Arguments | Queue |\n|---|---|---|---|\n";
  for (const auto& [name, module] : modules) {
    for (const auto& [method, exported] : module->exportedMethods()) {
      const auto& declaration = exported.declaration;
      table += "| `" + name + "` | `" + method + "` | " + argumentsCell(declaration) + " | " +
               (declaration.queue == MethodQueue::Main ? "main" : "module") + " |\n";
    }
  }
  return table;
}

std::string documentedTable() {
  std::ifstream file(std::string(KLAXO_SOURCE_DIR) + "/docs/script-host.md");
  std::stringstream text;
  text << file.rdbuf();
  const auto doc = text.str();
  const auto start = doc.find(kTableStart);
  const auto end = doc.find(kTableEnd);
  // A page that could not be opened reads as empty text and ends here too. The declared table has
  // at least its header, so an empty answer fails the comparison.
  if (start == std::string::npos || end == std::string::npos || end < start) return {};
  // The start marker is 24 characters with its newline: found at 100, with the end marker at 500,
  // it gives 376 characters from position 124.
  return doc.substr(start + std::string(kTableStart).size(), end - start - std::string(kTableStart).size());
}

// The script's methods are described in one place, their declarations; the
// page a developer reads must say the same.
TEST(ScriptInterfaceDocTest, TheScriptHostPagesMethodTableMatchesTheDeclarations) {
  fake::FakeEnv fake;
  // The modules the host adds beside the registered ones.
  registerCrashReportingModules();
  sim::SimulatedApplication application(fake.env().scheduler->mainQueue(), *fake.env().notificationCenter);
  fake::RecordingUserNotificationCenter notifications;
  PushNotificationModule::setShared(
      std::make_shared<PushNotificationModule>(notifications, application, fake.env().scheduler->mainQueue()));
  const auto declared = declaredTable();
  // Cleared before the local application and notification center it was built from go out of
  // scope.
  PushNotificationModule::setShared(nullptr);
  EXPECT_EQ(documentedTable(), declared) << "docs/script-host.md should hold, between its method-table markers:\n"
                                         << declared;
}

}  // namespace
}  // namespace klaxo::platform
