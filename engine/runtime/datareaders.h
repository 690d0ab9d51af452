// The data readers of the value classes: each rebuilds a value from the
// byte form an array or a data file kept of it (the array sets the value's
// type to its run's type afterwards).
#pragma once

#include <cstdint>
#include <span>

#include "engine/runtime/natives.h"

class Thing;
class TypeRecord;

// The reader built into the engine for a class, or null.
TypeDataReader DataReaders_builtIn(const char* className);

// The value the first data reader along the type's ancestors (the type
// itself first) makes of the bytes; null when none is bound or it answers
// null.
Thing* DataReaders_valueOf(const TypeRecord* type, std::span<const std::uint8_t> bytes);

// The value the engine's own reader of the type's class makes of the bytes,
// whatever reader the program's tables bound; null when it has none.
Thing* DataReaders_builtInValueOf(const TypeRecord* type, std::span<const std::uint8_t> bytes);
