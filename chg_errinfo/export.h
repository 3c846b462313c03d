// Marks the module's entry points for export. Everything else in the module
// is hidden (hidden visibility by default, and a linker script on ELF).
#ifndef CHG_ERRINFO_EXPORT_H
#define CHG_ERRINFO_EXPORT_H

#if defined(_WIN32)
#  if defined(CHGERRINFO_BUILDING)
#    define CHGERRINFO_API __declspec(dllexport)
#  else
#    define CHGERRINFO_API __declspec(dllimport)
#  endif
#else
#  define CHGERRINFO_API __attribute__((visibility("default")))
#endif

#endif
