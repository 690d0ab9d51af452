// Native routines by name. The registration tables name every routine that
// a module group binds; start-up finds each one here. A routine that is not
// built yet gets a stand-in that reports a script error naming it, so a
// program that never calls it still runs.
#pragma once

#include <cstdint>

class ExecutionContext;
class RefObject;
class DataBlock;

// A native routine: reads its operands from the value stack and the code
// after its command, answers 0 to continue with the next statement or 1 to
// hand the player its innermost context. It reports a script error by
// setting the current message and returning.
using NativeRoutine = std::uint8_t (*)(ExecutionContext* context);

// Rebuilds an object of a script class from its stored data block, or
// answers null.
using TypeDataReader = RefObject* (*)(DataBlock* block);

// The built routine of that name, or null.
NativeRoutine Natives_find(const char* name);
// The built routine, or a stand-in that sets the current message
// "<name> isn't built into this engine yet" and answers 0.
NativeRoutine Natives_routineFor(const char* name);
// True for the stand-ins of Natives_routineFor.
bool Natives_isStandIn(NativeRoutine routine);
// The name a stand-in reports; null for a built routine.
const char* Natives_standInName(NativeRoutine routine);
// Adds a routine under a name (a later entry of the same name wins).
void Natives_add(const char* name, NativeRoutine routine);
// Forgets routines added with Natives_add. For tests.
void Natives_resetForTesting();

// Root scanners of the memory pool by the names the registration tables
// give them: the built one of that name, or null (not built yet).
using RootScannerRoutine = void (*)();
RootScannerRoutine RootScanners_find(const char* name);
// Adds a scanner that a higher layer builds, under its table name (a later
// entry of the same name wins).
void RootScanners_add(const char* name, RootScannerRoutine routine);

// A data reader that always answers null: the class cannot come from data
// files.
RefObject* TypeData_AnswerNull(DataBlock* block);
// The built data reader of a class, or null.
TypeDataReader DataReaders_find(const char* className);
void DataReaders_add(const char* className, TypeDataReader reader);
