// Message ids: one number space for the whole product. Each family keeps its
// ids together; add new ones in their family's block.
#pragma once

#include <cstdint>

enum : std::int32_t {
  // ---- 1-99: events for scripts ----
  MSG_LIBRARY_DATA_READY = 3,   // {owner number} a library's section 0 has been read completely
  MSG_LIBRARY_CLOSED = 4,       // {library number} a queued close has closed a library
  MSG_RESOURCE_LOADED = 21,     // {resource id, type (0 = stand-alone copy), CLibrarySection*}
  MSG_RESOURCE_UNLOADED = 22,   // {resource id, type (0 = stand-alone copy), CLibrarySection*}
  MSG_LIBRARY_ERROR = 25,       // {code, disc} a requested library cannot be opened

  // ---- 35002-35189: player, sprite and image services ----
  MSG_ANIM_STOP = 35002,           // {animation id (0 = all)} -> 1 when one matched
  MSG_LIBRARY_SWITCH = 35013,      // {library to close, library to open} -> number queued / 0
  MSG_LIBRARY_OPEN = 35014,        // {library number, mode} -> 1 / number queued / 0
  MSG_LIBRARY_CLOSE = 35015,       // {library number} -> 0, close queued
  MSG_LIBRARY_FILES_OPEN = 35053,  // {library number (0 = all), 1 reopen / 0 close}

  // ---- 35120-35130: settings and directories of the host ----
  MSG_INI_GET_INT = 35120,   // {const char* section, const char* key, default} -> value
  MSG_INI_GET_PATH = 35123,  // {section, key, default text, char* buffer, size} -> length / 0

  // ---- 35321-35322: resource find and release ----
  MSG_RESOURCE_FIND = 35321,     // {id, type} -> resource data / 0
  MSG_RESOURCE_RELEASE = 35322,  // {id, type}

  // ---- 37001-37005: data tables ----

  // ---- 37200-37203: buttons ----

  // ---- 37313-37322: data streams ----

  // ---- 37500-37509: text output ----

  // ---- 37999: settings text for scripts ----

  // ---- 38000-38001: printing ----

  // ---- 40001-40111: scripts and script strings ----
  MSG_SCRIPT_FINISHED = 40111,  // {} the outermost script run has ended

  // ---- 40201-40220: sound ----

  // ---- 40303: text conversion ----

  // ---- 40400-40421: vector drawing ----

  // ---- 44000-44005: subscriber manager and life cycle ----

  // ---- 50101-50119: display, cursor and quit ----

  // ---- 50201-50216: start, idle, input and activation ----

  // ---- 50300: message box ----
};
