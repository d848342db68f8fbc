// When this build was made, as both programs' credit lines show it.
#ifndef ZX81_COMMON_BUILD_INFO_H
#define ZX81_COMMON_BUILD_INFO_H

namespace common {

// the credit line's date and time as the compiler stamped them:
// "Mmm dd yyyy" (day right-aligned in two characters) and "hh:mm:ss".
const char* build_date();
const char* build_time();

}  // namespace common

#endif
