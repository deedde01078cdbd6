#pragma once

// The other user of the tests that need one: nobody, whose uid is also its group's gid.

#include <sys/types.h>

namespace kelvaro::test {

inline constexpr uid_t nobody_uid = 65534;
inline constexpr gid_t nobody_gid = 65534;

}  // namespace kelvaro::test
