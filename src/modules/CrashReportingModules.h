#pragma once

namespace klaxo {

// Registers the crash-reporting service's two script modules:
// "CrashReportingCore" (the user the reports are about, breadcrumbs) and
// "CrashReporter" (errors the script caught). On the desktop their reports
// are log lines, so they travel with the support log bundle. Registering
// twice changes nothing. Call before the script host starts.
void registerCrashReportingModules();

}  // namespace klaxo
