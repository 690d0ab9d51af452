// Counts of each group's registrations, as stated for the group.
#include "engine/runtime/registration.h"

#include <gtest/gtest.h>
