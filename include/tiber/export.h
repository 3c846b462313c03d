// TIBER_MODULE_API marks a module's four entry points (tiber/module.h) for
// export; nothing else of a module should carry it. It has three states, set
// by the build, never by hand in a source file:
// - building the module: TIBER_BUILDING_MODULE is defined (tiber_add_module
//   of the SDK's CMake package defines it for the module's sources). The
//   entry points are exported: __declspec(dllexport) on Windows, default
//   visibility elsewhere, where everything else is hidden.
// - static: TIBER_STATIC_MODULE is defined. The module's sources are
//   compiled into the program that calls the entry points (a test, a host
//   with the module built in): nothing is exported or imported.
// - using it (neither defined): a program that links a module's import
//   library on Windows sees __declspec(dllimport); elsewhere nothing. A host
//   that resolves the entry points by name at run time needs none of this.
#ifndef TIBER_EXPORT_H
#define TIBER_EXPORT_H

#if defined(TIBER_BUILDING_MODULE) && defined(TIBER_STATIC_MODULE)
#error "TIBER_BUILDING_MODULE and TIBER_STATIC_MODULE exclude each other"
#endif

#if defined(TIBER_BUILDING_MODULE)
#if defined(_WIN32)
#define TIBER_MODULE_API __declspec(dllexport)
#else
#define TIBER_MODULE_API __attribute__((visibility("default")))
#endif
#elif defined(TIBER_STATIC_MODULE)
#define TIBER_MODULE_API
#elif defined(_WIN32)
#define TIBER_MODULE_API __declspec(dllimport)
#else
#define TIBER_MODULE_API
#endif

#endif
