// Variables and items: finding members by category, making named entries
// in a context, adding, removing, moving and comparing the entries of
// items, and describing values into the logs.
#pragma once

#include <cstdint>

#include "engine/runtime/objects.h"

class CategoryValue;

// Finds the member of `container` that the category names (its lookupMember;
// Vars_FindMember uses getMember). Ordinal 1 is the first match, k the
// (k - 1)-th further match after it. Answers null with the current message
// set ("No such variable"); an ordinal below 1 is raised at once.
Entry* Vars_Find(CategoryValue* category, ExecutionContext* context, Thing* container);
Entry* Vars_FindMember(CategoryValue* category, ExecutionContext* context, Thing* container);

// The entry to place into a container: a free value keeps its own entry; a
// thing value that sits elsewhere is copied into a new entry; any other
// value that sits elsewhere is refused ("Must use 'a copy of' or 'a link
// to'": null, current message set).
RefPtr<Entry> Items_PrepareValue(Entry* entry);

// Whether placing `value` under `place` would put a thing inside itself.
bool Items_WouldContainItself(Thing* value, Entry* place);

// After an entry took a new value: the value's own entries learn whether
// changes to them are now watched (the flags were those of its old place).
void Items_Rewatch(Entry* entry);

// The object of the innermost In block, from `context` outward: asked of the
// function set here, else the nearest In-block context; null when none.
using InObjectFinder = Thing* (*)(ExecutionContext* context);
void Items_setInObjectFinder(InObjectFinder finder);
Thing* Items_InObject(ExecutionContext* context);

// Native routines of the variables, items and description groups.
std::uint8_t Vars_Get(ExecutionContext* context);
std::uint8_t Vars_PushTypeCategory(ExecutionContext* context);
std::uint8_t Vars_GetByType(ExecutionContext* context);
std::uint8_t Vars_FindOfCategory(ExecutionContext* context);
std::uint8_t Vars_It(ExecutionContext* context);
std::uint8_t Vars_Bind(ExecutionContext* context);
std::uint8_t Vars_Make(ExecutionContext* context);
std::uint8_t Vars_MakeValue(ExecutionContext* context);
std::uint8_t Vars_MakeFromIt(ExecutionContext* context);
std::uint8_t Vars_CopyNamed(ExecutionContext* context);
std::uint8_t Vars_Keep(ExecutionContext* context);
std::uint8_t Vars_FindInIt(ExecutionContext* context);
std::uint8_t Vars_FindIn(ExecutionContext* context);
std::uint8_t Vars_FindInPopped(ExecutionContext* context);
std::uint8_t Vars_MakeCopy(ExecutionContext* context);
std::uint8_t Vars_Accessible(ExecutionContext* context);
std::uint8_t Vars_Exists(ExecutionContext* context);
std::uint8_t Vars_NotExists(ExecutionContext* context);
std::uint8_t Vars_ExistsIn(ExecutionContext* context);
std::uint8_t Vars_NotExistsIn(ExecutionContext* context);

std::uint8_t Items_AddFirst(ExecutionContext* context);
std::uint8_t Items_AddFirstToIn(ExecutionContext* context);
std::uint8_t Items_AddLast(ExecutionContext* context);
std::uint8_t Items_AddLastToIn(ExecutionContext* context);
std::uint8_t Items_AddBefore(ExecutionContext* context);
std::uint8_t Items_AddAfter(ExecutionContext* context);
std::uint8_t Items_Count(ExecutionContext* context);
std::uint8_t Items_New(ExecutionContext* context);
std::uint8_t Values_Equal(ExecutionContext* context);
std::uint8_t Values_NotEqual(ExecutionContext* context);
std::uint8_t Items_Remove(ExecutionContext* context);
std::uint8_t Items_RemoveKeepName(ExecutionContext* context);
std::uint8_t Items_RemoveAll(ExecutionContext* context);
std::uint8_t Items_NoOp(ExecutionContext* context);
std::uint8_t Items_Next(ExecutionContext* context);
std::uint8_t Items_Previous(ExecutionContext* context);
std::uint8_t Items_Swap(ExecutionContext* context);
std::uint8_t Items_Put(ExecutionContext* context);

std::uint8_t Describe_ToMainLog(ExecutionContext* context);
std::uint8_t Describe_ToPrintLog(ExecutionContext* context);
std::uint8_t Diag_SetReservedWord(ExecutionContext* context);
std::uint8_t Describe_ToPrintLogNoBreak(ExecutionContext* context);
