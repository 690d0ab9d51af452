// Data handles that name files: the data-stream messages (MSG_GET_DATA_SIZE,
// MSG_READ_DATA, MSG_WRITE_DATA) carry a data handle, a number of the
// sender's choosing. The main program reads and writes a file for a handle
// that is the index of a script string whose text is a plain file name; any
// other handle is someone else's data, and its number says nothing of a file.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "common/bus.h"

// The longest file name a data handle's string may hold (never cut: a cut
// name is another file).
inline constexpr std::size_t kMaxDataFileName = 259;

// The file name a script string's characters give: UTF-8, one to
// kMaxDataFileName characters, plain names separated by "\" (a "/" is read
// as one; no leading or doubled separator, no "." or "..", no name that
// Windows would cut to nothing), none of the characters Windows refuses in
// names (":" among them, so no drive). Nothing when the text is refused.
std::optional<std::string> DataFileName(std::u16string_view text);

// The characters of the script string that a data handle is the index of
// (1 to 1999), as the script plug-in answers them through `bus`; nothing
// when the handle is no such index or the string is empty or missing. Valid
// until the string changes.
std::optional<std::u16string_view> DataHandleText(CDispatcher* bus, MsgWord handle);

// The file a data handle names, as DataFileName gives it; nothing when the
// handle names no file.
std::optional<std::string> DataHandleFileName(CDispatcher* bus, MsgWord handle);
