// Message ids: one number space for the whole product. Each family keeps its
// ids together; add new ones in their family's block.
#pragma once

#include <cstdint>

enum : std::int32_t {
  // ---- 1-99: events for scripts ----
  // event processor
  MSG_RESOURCE_LOADED = 21,    // {resource id, type, library section}
  MSG_RESOURCE_UNLOADED = 22,  // {resource id, type, library section}
  // sprite engine, while notifying
  MSG_SPRITE_FORM_CHANGED = 40,  // {id & 0xFFFF, 1 now run-length / 0 now ARGB}
  MSG_IMAGE_DECODED = 41,        // {image id} a picture resource was decoded for a lock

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
  // sprite engine
  MSG_SET_BACKGROUND = 35021,           // {image id or 0} -> 1 / 0
  MSG_SET_FILL_INDEX = 35022,           // {palette index}
  MSG_SPRITE_REMOVE_ALL = 35023,        // {}
  MSG_SPRITE_FROM_BMAP = 35024,         // {id, sub-id, x, y, level}
  MSG_SPRITE_REMOVE = 35025,            // {id or 0, sub-id}
  MSG_GET_IMAGE_SIZE = 35029,           // {id, int* width, int* height} -> 1 / 0
  MSG_SPRITE_FROM_BMAP_SCALED = 35031,  // {id, sub-id, level, pivot x, pivot y, x, y, float scale} -> 1 / 0
  MSG_SET_VIEW_ORIGIN = 35044,          // {x, y}
  MSG_LOAD_COLOR_TABLE = 35046,         // {slot, "STBL" id}
  MSG_SPRITE_CREATE_FILLED = 35049,     // {id, mode word, width, height, palette index} -> handle / 0
  MSG_SPRITE_MOVE_ID = 35050,           // {id, dx, dy, level delta, scale}
  MSG_SPRITE_MOVE = 35055,              // {id, sub-id, dx, dy, level delta, scale}
  MSG_SET_PALETTE_ENTRIES = 35056,      // {RGB triples or null, first, count, level or -1}
  MSG_SPRITE_DRAW_SCALED = 35072,       // {target id, source id, x, y, float scale}
  MSG_SPRITE_CHANGED = 35073,           // {id, sub-id}
  MSG_SET_COLOR_TABLE = 35075,          // {slot, table*}
  MSG_SPRITE_RECOLOR = 35076,           // {id, slot} -> 1 / 0
  MSG_REMAP_COLOR_TABLE = 35078,        // {slot, map*}
  MSG_SPRITE_FILL_REGION = 35079,       // {source, target, fill index, background index, column, row} -> 1 / 0
  MSG_SPRITE_READ = 35090,              // {data handle, offset, replacement id} -> id / 0
  MSG_SPRITE_WRITE = 35091,             // {data handle, id, offset, int* end} -> 1 / 0
  MSG_RENDER = 35100,                   // {} draw what changed
  MSG_INVALIDATE_SCREEN = 35101,        // {left, top, right, bottom}
  MSG_GET_VIEW_ORIGIN = 35140,          // {int* x, int* y}
  MSG_SPRITE_AT_POINT = 35141,          // {x, y} -> id / 0
  MSG_VIEW_ORIGIN_CHANGED = 35142,      // {dx, dy}
  MSG_SPRITE_FIND = 35143,              // {id, sub-id} -> handle / 0
  MSG_SET_FILL_COLOR = 35156,           // {red, green, blue, alpha}
  MSG_SPRITE_SET_BOUNDS = 35157,        // {id, x offset, y offset, width, height} -> 1 / 0
  MSG_SPRITE_PACK = 35158,              // {id, sub-id}
  MSG_SPRITE_UNPACK = 35159,            // {id, sub-id}
  MSG_SET_SCREEN_BRIGHTNESS = 35160,    // {level}
  MSG_SPRITE_COPY_RECT = 35161,         // {target, source, x, y, width, height} -> handle / 0
  MSG_SPRITE_ENUM = 35162,              // {id or 0, int* buffer, size in ints, lowest sub-id} -> count
  MSG_SPRITE_SET_NOTIFY = 35166,        // {on flag}
  MSG_SPRITE_HIT_TEST = 35169,          // {id, sub-id, x, y} -> 1 / 0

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
  MSG_LOCK_SCREEN = 50104,            // {} -> 32-bit work buffer
  MSG_UNLOCK_SCREEN = 50105,          // {}
  MSG_PRESENT_RECT = 50106,           // {left, top, right, bottom}; all 0: the whole screen
  MSG_GET_SCREEN_WIDTH = 50107,       // {} -> pixels
  MSG_GET_SCREEN_HEIGHT = 50108,      // {} -> pixels
  MSG_GET_SCREEN_PITCH = 50109,       // {} -> bytes of a work-buffer row
  MSG_GET_SCREEN_FORMAT = 50110,      // {} -> 0
  MSG_PRESENT_BEGIN = 50111,          // {}
  MSG_PRESENT_END = 50112,            // {}
  MSG_HOST_SET_BRIGHTNESS = 50115,    // {level 0-255, redraw flag}

  // ---- 50201-50216: start, idle, input and activation ----

  // ---- 50300: message box ----
};
