// Which services are in use: the host's own, or those a test installed.
#include "platform/system.h"

#include <cstring>

namespace hanpat::platform {
namespace {

constinit System* current_system = nullptr;

}  // namespace

Outcome System::open_real_folder(const char* name, char* leaf) {
  char real[kMaxName];
  const Outcome resolved = real_name(name, real);
  if (!resolved.ok()) return resolved;
  const char* slash = std::strrchr(real, '/');
  const char* own = slash == nullptr ? real : slash + 1;
  std::memcpy(leaf, own, std::strlen(own) + 1);
  return open_folder(real);
}

System& system() { return current_system != nullptr ? *current_system : host_system(); }

System* use_system(System* replacement) {
  System* previous = &system();
  current_system = replacement;
  return previous;
}

}  // namespace hanpat::platform
