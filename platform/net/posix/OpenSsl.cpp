#include "platform/net/posix/OpenSsl.h"

#include <dlfcn.h>

#include <string>

#include "platform/base/Exception.h"

namespace {

[[noreturn]] void ThrowNotLoaded(const char* reason) {
  throw Exception(TErrorKind::Tls,
                  std::string("TLS: OpenSSL cannot be loaded: ") + (reason ? reason : "unknown"));
}

TOpenSsl Load() {
  // The soname of OpenSSL 3, whose interface the headers describe. The
  // library stays loaded: libcrypto cannot be unloaded anyway.
  void* library = dlopen("libssl.so.3", RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
  if (!library) ThrowNotLoaded(dlerror());
  TOpenSsl api;
#define ZELVO_OPENSSL_LOAD(name)                                          \
  api.name = reinterpret_cast<decltype(api.name)>(dlsym(library, #name)); \
  if (!api.name) ThrowNotLoaded(dlerror());
  ZELVO_OPENSSL_FUNCTIONS(ZELVO_OPENSSL_LOAD)
#undef ZELVO_OPENSSL_LOAD
  return api;
}

}  // namespace

const TOpenSsl& OpenSsl() {
  static const TOpenSsl api = Load();  // a throw leaves it to the next call
  return api;
}
