/*
 * Hands out the compiler's stamps, which change only when this source is compiled again.
 */
#include "common/build_info.h"

namespace common {

const char* build_date() { return __DATE__; }
const char* build_time() { return __TIME__; }

}  // namespace common
