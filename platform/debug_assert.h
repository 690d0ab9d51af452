#pragma once

#include <cassert>

#define KF_ASSERT(cond) assert(cond)
