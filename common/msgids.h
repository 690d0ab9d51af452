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
  MSG_AFFINE_TRANSFORM = 35045,
  MSG_INVALIDATE_RECT = 35144,       // image id, sub-id, left, top, right, bottom
  MSG_LOCK_IMAGE = 35145,            // image id, sub-id, flags, int32 info[6]* -> 1 / 0
  MSG_UNLOCK_IMAGE = 35146,          // image id, sub-id, changed flag -> 1 / 0
  MSG_CREATE_IMAGE = 35150,          // id, width, height, red, green, blue, alpha -> handle / 0
  MSG_COMPOSE_RECT = 35151,
  MSG_DRAW_IMAGE = 35152,
  MSG_GET_PIXEL = 35153,
  MSG_SET_PIXEL = 35154,
  MSG_FLOOD_FILL = 35155,
  MSG_GET_DRAW_MODE = 35163,         // image id, sub-id -> mode
  MSG_SET_DRAW_MODE = 35164,         // image id, sub-id, mode
  MSG_FREE_PIXELS = 35165,           // pixels of a temporary copy
  MSG_ROTATE_FLIP = 35170,
  MSG_GET_OPAQUE_BOUNDS = 35180,
  MSG_COMPOSE_COLOR = 35181,
  MSG_DRAW_IMAGE_SCALED = 35182,
  MSG_MIX_IMAGES = 35183,
  MSG_COMPOSE_MASKED = 35184,
  MSG_DRAW_IMAGE_UNSCALED = 35185,
  MSG_EXPORT_IMAGE = 35186,          // data handle, image, format, quality, developer record* -> 1 / 0
  MSG_IMPORT_IMAGE = 35187,          // data handle, target image, int* format code, int* stage -> 1 / 0
  MSG_IMPORT_IMAGE_EX = 35188,       // as MSG_IMPORT_IMAGE, then int* developer record -> 1 / 0
  MSG_DRAW_IMAGE_BATCH = 35189,

  // ---- 35120-35130: settings and directories of the host ----

  // ---- 35321-35322: resource find and release ----

  // ---- 37001-37005: data tables ----

  // ---- 37200-37203: buttons ----

  // ---- 37313-37322: data streams ----
  MSG_GET_DATA_SIZE = 37313,      // handle -> size in bytes
  MSG_WRITE_DATA = 37321,         // handle, buffer, offset, length -> bytes written
  MSG_READ_DATA = 37322,          // handle, buffer, offset, length -> bytes read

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
  MSG_SUBSCRIBER_REGISTER = 44000,      // {CSubscriber* module, const char* owner} -> 1 / 0
  MSG_SUBSCRIBER_LOAD_DLL = 44001,      // {const char* library path, const char* owner} -> 1 / 0
  MSG_SUBSCRIBER_UNLOAD_OWNER = 44002,  // {const char* owner}
  MSG_SUBSCRIBER_UNLOAD_ALL = 44003,    // {}
  MSG_MODULES_READY = 44004,            // {} every module is registered
  MSG_SHUTDOWN = 44005,                 // {} the player is about to unload its modules

  // ---- 50101-50119: display, cursor and quit ----

  // ---- 50201-50216: start, idle, input and activation ----

  // ---- 50300: message box ----
};
