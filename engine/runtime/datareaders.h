// The data readers of the value classes: each rebuilds a value from the
// byte form an array or a data file kept of it (the array sets the value's
// type to its run's type afterwards).
#pragma once

#include <cstdint>
#include <span>
#include <vector>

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

// Byte forms of value classes above the runtime (the text layer's strings
// and characters): a writer answers false when the value is none of its
// own. Arrays and data files ask the writers before the runtime's forms.
using TypeDataWriter = bool (*)(Thing* value, std::vector<std::uint8_t>* out);
// Adds a writer (once; adding the same one again changes nothing).
void DataWriters_add(TypeDataWriter writer);
// The byte form the first writer that takes the value gives it.
bool DataWriters_byteFormOf(Thing* value, std::vector<std::uint8_t>* out);

// Classes whose byte form may keep a path (a file-backed string): a data
// file rewrites their elements so that the path is kept relative to it.
void DataReaders_addPathClass(const char* className);
// True when the type or one of its ancestors is such a class.
bool DataReaders_keepsPaths(const TypeRecord* type);
