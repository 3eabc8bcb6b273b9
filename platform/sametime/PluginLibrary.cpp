/*
 * Loads a plug-in shared object with dlopen and resolves its exported functions; if any export is
 * missing it unloads the library again and keeps the first error for the caller.
 */
#include "PluginLibrary.h"

#include <dlfcn.h>

#include "win/Process.h"
#include "win/SystemCalls.h"

namespace sametime {

bool PluginLibrary::load(const std::string& sPath) {
  unload();
  m_sPath = sPath;
  m_sError.clear();
  // RTLD_NOW binds every undefined reference at load time, so an incomplete library fails here
  // rather than at a later call.
  m_hLibrary = ::dlopen(sPath.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!m_hLibrary) {
    const char* pError = ::dlerror();
    m_sError = pError ? pError : ("cannot load " + sPath);
    return false;
  }
  m_bMissing = false;
  resolveAll();
  if (m_bMissing) {
    const std::string sError = m_sError;
    unload();
    m_sError = sError;
    return false;
  }
  return true;
}

void* PluginLibrary::symbol(const char* pName) {
  void* p = ::dlsym(m_hLibrary, pName);
  if (!p && !m_bMissing) {
    m_sError = m_sPath + " does not export " + pName;
    m_bMissing = true;
  }
  return p;
}

void PluginLibrary::unload() {
  // Each registered reset runs before dlclose, while the library is still mapped.
  for (const auto& reset : m_vResets) reset();
  m_vResets.clear();
  if (m_hLibrary) ::dlclose(m_hLibrary);
  m_hLibrary = nullptr;
}

std::string libraryBesideProgram(const std::string& sName) {
  return win::sys::folderOf(win::currentProcess().executablePath()) + "/../lib/" + sName;
}

}  // namespace sametime
