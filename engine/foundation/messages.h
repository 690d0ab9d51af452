// Texts the engine shows to the user, looked up by a key of at most eight
// characters. The program carries the English texts; the message files of a
// language (read through the file layer) replace them key by key.
#pragma once

#include <cstddef>

struct MsgBuiltin {
  const char* key;
  const char* text;
};

// The built-in texts in their fixed order.
const MsgBuiltin* Msg_builtinTable(std::size_t* count);
// The built-in text of a key (compared exactly), or null.
const char* Msg_builtin(const char* key);

// The text of a key for the user's language; "Unknown error" for a key
// without text. Until the message files can be read this is the built-in
// text; the file layer replaces the lookup with Msg_setLookup.
const char* Msg_get(const char* key);
using Msg_Lookup = const char* (*)(const char* key);
Msg_Lookup Msg_setLookup(Msg_Lookup lookup);
