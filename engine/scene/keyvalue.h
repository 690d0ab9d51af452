// Key values live with the input code of the display layer.
#pragma once

#include "engine/display/keyvalue.h"
