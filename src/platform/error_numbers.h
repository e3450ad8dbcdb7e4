// The errno values that the program names, the same set on every system it is built for: the C
// library's, and on Windows the few that its library lacks.
#pragma once

#include <cerrno>

#ifndef EDQUOT
// A disk quota that is used up; outside the range of the numbers Windows' C library gives.
#define EDQUOT 1122
#endif
