// Which services are in use: the host's own, or those a test installed.
#include "platform/system.h"

namespace hanpat::platform {
namespace {

constinit System* current_system = nullptr;

}  // namespace

Outcome System::open_real_folder(const char* name, char* real) {
  const Outcome resolved = real_name(name, real);
  if (!resolved.ok()) return resolved;
  return open_folder(real);
}

System& system() { return current_system != nullptr ? *current_system : host_system(); }

System* use_system(System* replacement) {
  System* previous = &system();
  current_system = replacement;
  return previous;
}

}  // namespace hanpat::platform
