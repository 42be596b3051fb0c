#include "error/error_code.h"

namespace hanpat {

std::int16_t error_code = 0;

}  // namespace hanpat
