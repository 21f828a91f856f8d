#pragma once

#include <memory>
#include <string>
#include <vector>

#include "LocationProcessorFixture.h"
#include "modules/PushNotificationModule.h"
#include "pembra/AppDelegate.h"
#include "platform/memory/MemoryUserDefaults.h"

namespace klaxo::testing {

// A desktop plug-in that records the messages it gets.
class RecordingPlugin : public platform::DesktopPlugin {
 public:
  void showDockIcon() override { messages.push_back("showDockIcon"); }
  void hide() override { messages.push_back("hide"); }
  std::string state() const override { return messages.empty() ? "shown" : messages.back(); }
  std::vector<std::string> messages;
};

// The host's launch pieces, recorded in order as "step" lines.
class RecordingShell : public platform::ShellHost {
 public:
  void setUpLogging(const std::filesystem::path& logDirectory, std::size_t maximumFiles) override {
    steps.push_back("logging " + logDirectory.filename().string() + " " + std::to_string(maximumFiles));
  }
  void registerCrashReportingModules() override { steps.push_back("crash reporting"); }
  std::shared_ptr<platform::DesktopPlugin> loadDesktopPlugin(const std::string& bundleName,
                                                             const std::string& principalClass) override {
    steps.push_back("plug-in " + bundleName + " " + principalClass);
    return plugin;
  }
  void startScriptHost(platform::ScriptHostDelegate& delegate, const std::string& rootComponent,
                       const platform::LaunchOptions&) override {
    auto bundle = delegate.sourceURLForBridge();
    steps.push_back("script host " + (bundle ? bundle->filename().string() : std::string("none")) + " " +
                    rootComponent);
  }
  void createWindow() override { steps.push_back("window"); }

  std::vector<std::string> steps;
  std::shared_ptr<RecordingPlugin> plugin = std::make_shared<RecordingPlugin>();
};

// User defaults that count how often they were saved.
class CountingDefaults : public platform::MemoryUserDefaults {
 public:
  bool synchronize() override {
    ++saves;
    return true;
  }
  int saves = 0;
};

// The application delegate over the test Env, with a recording shell and a
// notifications module of its own.
class AppDelegateTest : public LocationProcessorTest {
 protected:
  AppDelegateTest() {
    AppPreferences::installed().setApiUrl(std::string("https://acme.example/api"));
    fake.env().application = application;
    application->setDelegate(delegate);
  }

  // Installed before anything that reads the preferences is made.
  std::shared_ptr<CountingDefaults> defaults = installDefaults(std::make_shared<CountingDefaults>());
  RecordingShell shell;
  std::shared_ptr<PushNotificationModule> module =
      std::make_shared<PushNotificationModule>(*notifications, *application, fake.env().scheduler->mainQueue());
  std::shared_ptr<AppDelegate> delegate = std::make_shared<AppDelegate>(fake.env(), shell, *module);

 private:
  std::shared_ptr<CountingDefaults> installDefaults(std::shared_ptr<CountingDefaults> counting) {
    fake.env().userDefaults = counting;
    return counting;
  }
};

}  // namespace klaxo::testing
