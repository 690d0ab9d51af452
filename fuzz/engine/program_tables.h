// The registration tables the program fuzz target binds, shared with the
// tool that writes its seed corpus: a few groups with every kind of row.
#pragma once

#include "engine/runtime/registration.h"

namespace programfuzz {

inline const RegRow kRuntime[] = {
    {RegKind::kType, "block"},
    {RegKind::kType, "function", 1, RegReader::kNoRoutine},
    {RegKind::kNative, "Blocks_Return", 2},
    {RegKind::kNameId, "no fit"},
    {RegKind::kNameId, "no name"},
    {RegKind::kNameId, "list"},
    {RegKind::kNameId, "no source"},
    {RegKind::kNameId, "no code file"},
    {RegKind::kNameId, "stamp"},
    {RegKind::kNameId, "no line"},
    {RegKind::kNameId, "no slot"},
    {RegKind::kNative, "CodeFiles_AllowMissingOn"},
    {RegKind::kNative, "CodeFiles_AllowMissingOff"},
    {RegKind::kReserved, "", 3},
    {RegKind::kRootScanner, "command table"},
    {RegKind::kFileLoader, "ZUL"},
};
inline const RegRow kCore[] = {
    {RegKind::kType, "condition", 1, RegReader::kReads},
    {RegKind::kNative, "Conditions_Not"},
    {RegKind::kStep, "system object"},
    {RegKind::kNameId, "type overrun"},
};
inline const RegGroup kGroups[] = {{"script runtime", kRuntime}, {"empty", {}}, {"core", kCore}};

// Input layout: a 16-bit little-endian length, that many bytes of startup
// file, then the name file.
}  // namespace programfuzz
