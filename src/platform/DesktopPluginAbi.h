#pragma once

/*
 * The C interface between the application and a desktop plug-in module, a
 * shared object the application opens at start-up. Plain C, so that a
 * plug-in needs neither the core nor the compiler the core was built with.
 *
 * A module exports two functions:
 *   klaxo_plugin_abi_version()  the version of this interface it was built
 *                               against; the application uses nothing else
 *                               of a module whose version differs;
 *   klaxo_plugin_class(name)    the class of that name, null when the module
 *                               has none.
 * A class makes instances and sends them messages without arguments
 * ("showDockIcon", "hide"); an instance ignores messages it does not know.
 *
 * Threads: the application makes every call on one instance from one thread
 * at a time. Strings are UTF-8 and NUL-terminated.
 */

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Raised whenever a structure below changes. */
#define KLAXO_PLUGIN_ABI_VERSION 1u

/* Levels of KlaxoPluginHost.log. */
#define KLAXO_PLUGIN_LOG_DEBUG 0
#define KLAXO_PLUGIN_LOG_INFO 1
#define KLAXO_PLUGIN_LOG_WARNING 2
#define KLAXO_PLUGIN_LOG_ERROR 3

/* What the application lends an instance; outlives every instance made with
 * it. log may be null: the instance then writes to stderr. The application
 * copies the message before log returns and may cut long ones short. */
typedef struct KlaxoPluginHost {
  void* context;
  void (*log)(void* context, int level, const char* message);
} KlaxoPluginHost;

typedef struct KlaxoPluginClass {
  /* The name the class was looked up by, e.g. "MacPlugin.MacPlugin". */
  const char* name;
  /* A new instance, or null when none can be made. host may be null. */
  void* (*create)(const KlaxoPluginHost* host);
  void (*destroy)(void* instance);
  /* Sends a message; 1 when the instance handled it, 0 when it ignored it. */
  int (*perform)(void* instance, const char* message);
  /* The instance's state ("hidden", "shown"), or null when it keeps none.
   * Valid until the next call on the instance. May itself be null. */
  const char* (*state)(void* instance);
} KlaxoPluginClass;

#if defined(__GNUC__)
#define KLAXO_PLUGIN_EXPORT __attribute__((visibility("default")))
#else
#define KLAXO_PLUGIN_EXPORT
#endif

/* The exports of a module; the application finds them by these names. */
#define KLAXO_PLUGIN_ABI_VERSION_SYMBOL "klaxo_plugin_abi_version"
#define KLAXO_PLUGIN_CLASS_SYMBOL "klaxo_plugin_class"
KLAXO_PLUGIN_EXPORT uint32_t klaxo_plugin_abi_version(void);
KLAXO_PLUGIN_EXPORT const KlaxoPluginClass* klaxo_plugin_class(const char* name);

#ifdef __cplusplus
}
#endif
