// The file loaders: one routine per file extension that turns a file into a
// script object. Module groups register theirs as start-up walks their rows.
#pragma once

#include <cstdint>
#include <string>

#include "engine/runtime/objects.h"

// Loads the file at the path; null (with the current message set) when it
// cannot.
using FileLoaderRoutine = Thing* (*)(const char* path);

// Adds a loader. An extension already present, compared without regard to
// case, is fatal ("Registered same file extension twice: " and the
// extension).
void FileLoaders_Register(const char* extension, FileLoaderRoutine loader);
// The loader of the text after the path's last ".", compared without regard
// to case; null when none (or the path has no ".").
FileLoaderRoutine FileLoaders_Find(const char* path);
// The built loader of an extension row of the registration tables, or null.
FileLoaderRoutine FileLoaders_builtIn(const char* extension);
// Adds the loader of an extension row from a layer above the runtime (a
// later one of the same extension wins); FileLoaders_builtIn answers it.
void FileLoaders_add(const char* extension, FileLoaderRoutine loader);

// Loads the file by its extension's loader; null with the current message
// "No internal loader for the file" when there is none.
RefPtr<Thing> FileLoaders_Load(const char* path);
// Forgets every loader. For tests.
void FileLoaders_resetForTesting();

// The folder part of a path made absolute on the engine's drive map: up to
// and with its last "\\".
std::string Files_DirectoryPart(const char* path);

// String values belong to the text module; it tells the file commands and
// the system object how to read a string value's text and how to make one.
// Until it does, no value is a string and none can be made.
using TextOfValue = bool (*)(Thing* value, std::string* text);
using NewTextValue = Thing* (*)(const std::string& text);
void Texts_setBridge(TextOfValue textOf, NewTextValue make);
// The text of a string value; false when the value is not one.
bool Texts_of(Thing* value, std::string* text);
// A new string value, or null while strings cannot be made.
Thing* Texts_new(const std::string& text);

// Native routines of the file group.
std::uint8_t Files_Load(ExecutionContext* context);
std::uint8_t Files_LoadRelative(ExecutionContext* context);
std::uint8_t Files_DirectoryOf(ExecutionContext* context);
std::uint8_t Files_CurrentDirectory(ExecutionContext* context);
