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
// without text. The first call loads the messages: the built-in texts, each
// replaced by the message file "MSG\<LANG>\<key>.MSG" when the LANG setting
// names a language and that file exists. The file is UTF-8; the text
// reaches the user in the local code. Texts stay valid for the whole run.
const char* Msg_get(const char* key);
// A lookup that takes the place of the table (tests, tools); null puts the
// table back.
using Msg_Lookup = const char* (*)(const char* key);
Msg_Lookup Msg_setLookup(Msg_Lookup lookup);

// Fills the table; runs once, at the first Msg_get.
void LoadMessages();
// Writes every built-in text, in table order, to directory\key.msg (plain
// bytes, no terminator); false at the first file that cannot be written.
bool ExportMessages(const char* directory);
// Forgets the loaded table. For tests.
void Msg_resetForTesting();
