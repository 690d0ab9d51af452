// Message ids: one number space for the whole product. Each family keeps its
// ids together; add new ones in their family's block.
#pragma once

#include <cstdint>

enum : std::int32_t {
  // ---- 1-99: events for scripts ----
  // event processor
  MSG_RESOURCE_LOADED = 21,    // {resource id, type, library section}
  MSG_RESOURCE_UNLOADED = 22,  // {resource id, type, library section}

  // ---- 35002-35189: player, sprite and image services ----

  // ---- 35120-35130: settings and directories of the host ----

  // ---- 35321-35322: resource find and release ----

  // ---- 37001-37005: data tables ----

  // ---- 37200-37203: buttons ----

  // ---- 37313-37322: data streams ----

  // ---- 37500-37509: text output ----

  // ---- 37999: settings text for scripts ----

  // ---- 38000-38001: printing ----

  // ---- 40001-40111: scripts and script strings ----
  // event processor
  MSG_SCRIPT_RUN = 40001,         // {script id, triggering record} -> the script's result
  MSG_SCRIPT_GET_MEMORY = 40002,  // -> address of script memory offset 0
  // string store
  MSG_STRING_CHARS = 40101,     // {index} -> characters or null
  MSG_STRING_RESIZE = 40102,    // {holder, length} -> new length
  MSG_STRING_LENGTH = 40103,    // {index} -> length
  MSG_STRING_CREATE = 40104,    // {UTF-16 text or null} -> new index or 0
  MSG_STRING_ADD_REF = 40105,   // {index} -> index or 0
  MSG_STRING_RELEASE = 40106,   // {holder}, no result
  MSG_STRING_SET_TEXT = 40107,  // {holder, text source, text argument} -> characters written or 0

  // ---- 40201-40220: sound ----

  // ---- 40303: text conversion ----
  // string store
  MSG_CONVERT_TEXT = 40303,  // {text source, text argument, buffer or null} -> characters

  // ---- 40400-40421: vector drawing ----

  // ---- 44000-44005: subscriber manager and life cycle ----

  // ---- 50101-50119: display, cursor and quit ----

  // ---- 50201-50216: start, idle, input and activation ----

  // ---- 50300: message box ----
};
