/* Checks for the test programs written in C: each failed check prints one
 * line and counts; the program's exit status says whether all held. */
#ifndef PARLANTIS_C_CHECK_H
#define PARLANTIS_C_CHECK_H

#include <dlfcn.h>
#include <stdio.h>

static int g_failures = 0;

#define CHECK(cond)                                                            \
  do {                                                                         \
    if (!(cond)) {                                                             \
      fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
      ++g_failures;                                                            \
    }                                                                          \
  } while (0)

/* Loads the library at PATH as a host does (RTLD_NOW, RTLD_LOCAL); prints
 * why and returns NULL when it cannot. */
static inline void* loadPlugin(const char* path) {
  void* h = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (!h) fprintf(stderr, "dlopen: %s\n", dlerror());
  return h;
}

/* Binds the export NAME of the library H to the function pointer VAR. */
#define BIND_EXPORT(h, var, name) (*(void**)(&(var)) = dlsym((h), (name)))

#endif /* PARLANTIS_C_CHECK_H */
