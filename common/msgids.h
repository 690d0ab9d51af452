// Message ids: one number space for the whole product. Each family keeps its
// ids together; add new ones in their family's block.
#pragma once

#include <cstdint>

enum : std::int32_t {
  // ---- 1-99: events for scripts ----
  MSG_ANIM_STARTED = 1,            // {animation id, 1 for a nested animation / 0}
  MSG_ANIM_ENDED = 2,              // {animation id, 1 for a nested animation / 0}
  MSG_LIBRARY_DATA_READY = 3,      // {owner number} a library's section 0 has been read completely
  MSG_LIBRARY_CLOSED = 4,          // {library number} a queued close has closed a library
  MSG_KEY_DOWN = 5,                // {virtual key code, key flags}
  MSG_KEY_CHAR = 6,                // {character code, key flags}
  MSG_KEY_UP = 7,                  // {virtual key code, key flags}
  MSG_CLOSE_REQUESTED = 8,         // {} -> nonzero keeps the program running
  MSG_ANIM_TICK = 9,               // {} at the start of every animation step
  MSG_MOUSE_LEFT_DOWN = 10,        // {button id or 0, sprite id or 0}
  MSG_MOUSE_LEFT_UP = 11,          // {button id or 0, sprite id or 0}
  MSG_MOUSE_RIGHT_DOWN = 12,       // {button id or 0, sprite id or 0}
  MSG_MOUSE_RIGHT_UP = 13,         // {button id or 0, sprite id or 0}
  MSG_BUTTON_ENTER = 14,           // {button id}
  MSG_BUTTON_LEAVE = 15,           // {button id}
  MSG_BUTTON_POINTER_MOVED = 16,   // {button id or 0, x, y}
  MSG_TIMER = 17,                  // {timer index} a timer without script fired
  MSG_SOUND_ENDED = 20,            // {sound id, reason: 0 stopped, 1 finished, 2 replaced}
  MSG_RESOURCE_LOADED = 21,        // {resource id, type, library section}
  MSG_RESOURCE_UNLOADED = 22,      // {resource id, type, library section}
  MSG_PRINT_PAGE = 23,             // {page number} -> nonzero: another page follows
  MSG_PRINT_ERROR = 24,            // {error code} a print job failed
  MSG_LIBRARY_ERROR = 25,          // {code, disc} a requested library cannot be opened
  MSG_START_LIBRARY_MISSING = 26,  // {} -> nonzero: try the start library again
  MSG_MOVIE_STARTED = 30,          // {movie id}
  MSG_MOVIE_ENDED = 31,            // {movie id}
  MSG_MOVIE_FRAME = 32,            // {movie id, frame number, 0}
  MSG_SPRITE_FORM_CHANGED = 40,    // {id & 0xFFFF, 1 now run-length / 0 now ARGB}
  MSG_IMAGE_DECODED = 41,          // {image id} a picture resource was decoded for a lock
  MSG_FRAME_TIME_LEFT = 90,        // {float seconds until the next frame}

  // ---- 35120-35130: settings and directories of the host ----
  MSG_INI_GET_INT = 35120,     // {const char* section, const char* key, default} -> value
  MSG_INI_GET_STRING = 35121,  // {section, key, default, buffer, size} -> characters
  MSG_GET_SAVE_DIR = 35122,    // {buffer, size} -> 1 / 0
  MSG_INI_GET_PATH = 35123,    // {section, key, default text, char* buffer, size} -> length / 0
  MSG_SET_SAVE_DIR = 35124,    // {path} -> 1
  MSG_CLEAR_SAVE_DIR = 35125,  // {} -> 1
  MSG_GET_REPORT_DIR = 35126,  // {buffer, size} -> 1 / 0
  MSG_GET_APP_WINDOW = 35130,  // {} -> main window or 0

  // ---- 35002-35189: player, sprite and image services ----
  MSG_ANIM_STOP = 35002,                // {animation id (0 = all)} -> 1 when one matched
  MSG_TIMER_START = 35004,              // {index 0-15, interval in 10 ms, script id or 0}
  MSG_TIMER_STOP = 35005,               // {index}
  MSG_SET_CURSOR_SPRITE = 35006,        // {sprite id (0 = system cursor), hotspot x, hotspot y} -> old sprite
  MSG_GET_CURSOR_SPRITE = 35007,        // {} -> cursor sprite
  MSG_INPUT_ENABLE = 35008,             // {} pointer events on
  MSG_INPUT_DISABLE = 35009,            // {} pointer events off
  MSG_GET_POINTER_STATE = 35010,        // {int* sprite, hotspot x, hotspot y, pointer x, pointer y} -> shown
  MSG_BUTTON_ENABLE = 35011,            // {button id}
  MSG_BUTTON_DISABLE = 35012,           // {button id}
  MSG_LIBRARY_SWITCH = 35013,           // {library to close, library to open} -> number queued / 0
  MSG_LIBRARY_OPEN = 35014,             // {library number, mode} -> 1 / number queued / 0
  MSG_LIBRARY_CLOSE = 35015,            // {library number} -> 0, close queued
  MSG_PALETTE_FROM_TABLE = 35016,       // {"CTBL" id or 0, level} -> 1 / 0
  MSG_TIMER_START_ONCE = 35019,         // {index 0-15, interval in 10 ms, script id or 0}
  MSG_GET_POINTER_POS = 35020,          // {int* x, int* y}
  MSG_SET_BACKGROUND = 35021,           // {image id or 0} -> 1 / 0
  MSG_SET_FILL_INDEX = 35022,           // {palette index}
  MSG_SPRITE_REMOVE_ALL = 35023,        // {}
  MSG_SPRITE_FROM_BMAP = 35024,         // {id, sub-id, x, y, level}
  MSG_SPRITE_REMOVE = 35025,            // {id or 0, sub-id}
  MSG_QUIT_REQUEST = 35026,             // {}
  MSG_WRITE_DATA_CHECKED = 35027,       // {handle, buffer, offset, bytes} -> 1 when all were moved
  MSG_READ_DATA_CHECKED = 35028,        // {handle, buffer, offset, bytes} -> 1 when all were moved
  MSG_GET_IMAGE_SIZE = 35029,           // {id, int* width, int* height} -> 1 / 0
  MSG_PRINT = 35030,                    // {page count} -> 1 when the job ended without an error / 0
  MSG_SPRITE_FROM_BMAP_SCALED = 35031,  // {id, sub-id, level, pivot x, pivot y, x, y, float scale} -> 1 / 0
  MSG_ANIM_START = 35032,               // {animation id, x, y, z} -> 1 / 0
  MSG_GET_STRING_RESOURCE = 35033,      // {int* string holder, "STR " id} -> characters or 0
  MSG_TEXT_SET_LAYOUT = 35037,          // {alignment (0 left, 2 right, else centred), single-line flag}
  MSG_SYSTEM_INFO = 35039,              // {kind, int* out} -> 1 / 0
  MSG_ANIM_PAUSE = 35043,               // {animation id, pause flag} -> 0
  MSG_SET_VIEW_ORIGIN = 35044,          // {x, y}
  MSG_AFFINE_TRANSFORM = 35045,
  MSG_LOAD_COLOR_TABLE = 35046,      // {slot, "STBL" id}
  MSG_ANIM_MOVE_BY = 35047,          // {animation id, dx, dy, dz}
  MSG_ANIM_SET_SCALE = 35048,        // {animation id, scale percent, pivot x, pivot y}
  MSG_SPRITE_CREATE_FILLED = 35049,  // {id, mode word, width, height, palette index} -> handle / 0
  MSG_SPRITE_MOVE_ID = 35050,        // {id, dx, dy, level delta, scale}
  MSG_PLAYVIEW_RESERVED = 35051,     // {}
  MSG_TIMER_PAUSE = 35052,           // {index, nonzero pause / 0 resume}
  MSG_LIBRARY_FILES_OPEN = 35053,    // {library number (0 = all), 1 reopen / 0 close}
  MSG_SOUND_SET_VOLUME = 35054,      // {channel, volume in 1/100 dB}
  MSG_SPRITE_MOVE = 35055,           // {id, sub-id, dx, dy, level delta, scale}
  MSG_SET_PALETTE_ENTRIES = 35056,   // {RGB triples or null, first, count, level or -1}
  MSG_GET_PALETTE_ENTRIES = 35057,   // {RGB buffer, first, count}
  MSG_GET_COLOR_TABLE = 35058,       // {"CTBL" id, RGB buffer, first, count}
  MSG_BUILD_COLOR_MAP = 35059,       // {uint8 out[512], source id, target id, first, count} -> 1 / 0
  MSG_MOVIE_OPEN = 35060,            // {movie id, x, y, unused, flags} -> 1 / 0
  MSG_MOVIE_CLOSE = 35061,           // {movie id (0 = all)}
  MSG_MOVIE_PAUSE = 35062,           // {movie id (0 = all), flag}
  MSG_MOVIE_SET_VOLUME = 35063,      // {movie id (0 = all), slot 0-7, value}
  MSG_MOVIE_NOTHING = 35064,         // {} handled, does nothing
  MSG_MOVIE_GET_INFO = 35065,        // {movie id, what, int* out} -> 1 / 0
  MSG_MOVIE_SET_POSITION = 35066,    // {movie id, x, y}
  MSG_MOVIE_SET_TARGET = 35067,      // {movie id, image id}
  MSG_ANIM_QUERY = 35070,          // {animation id, int* x, y, z, scale, pivot x, pivot y, frames left, zero}
  MSG_BUTTON_AT_POINT = 35071,     // {x, y} -> button id / 0
  MSG_SPRITE_DRAW_SCALED = 35072,  // {target id, source id, x, y, float scale}
  MSG_SPRITE_CHANGED = 35073,      // {id, sub-id}
  MSG_GET_TIME = 35074,            // {int* hour, minute, second, day, month, year, weekday} -> float s
  MSG_SET_COLOR_TABLE = 35075,     // {slot, table*}
  MSG_SPRITE_RECOLOR = 35076,      // {id, slot} -> 1 / 0
  MSG_ANIM_LIST = 35077,           // {int* buffer, capacity, skip} -> running instances
  MSG_REMAP_COLOR_TABLE = 35078,   // {slot, map*}
  MSG_SPRITE_FILL_REGION = 35079,  // {source, target, fill index, background index, column, row} -> 1 / 0
  MSG_ANIM_ADVANCE = 35080,        // {} one animation frame
  MSG_ANIM_SOUND_STOCK = 35081,    // {stock number} -> CLibrarySection* / 0
  MSG_SPRITE_READ = 35090,         // {data handle, offset, replacement id} -> id / 0
  MSG_SPRITE_WRITE = 35091,        // {data handle, id, offset, int* end} -> 1 / 0
  MSG_RENDER = 35100,              // {} draw what changed
  MSG_INVALIDATE_SCREEN = 35101,   // {left, top, right, bottom}
  MSG_TICK = 35102,                // {0 sub-tick / 1 frame} -> nonzero asks for a draw
  MSG_GET_VIEW_ORIGIN = 35140,     // {int* x, int* y}
  MSG_SPRITE_AT_POINT = 35141,     // {x, y} -> id / 0
  MSG_VIEW_ORIGIN_CHANGED = 35142,  // {dx, dy}
  MSG_SPRITE_FIND = 35143,          // {id, sub-id} -> handle / 0
  MSG_INVALIDATE_RECT = 35144,      // image id, sub-id, left, top, right, bottom
  MSG_LOCK_IMAGE = 35145,           // image id, sub-id, flags, int32 info[6]* -> 1 / 0
  MSG_UNLOCK_IMAGE = 35146,         // image id, sub-id, changed flag -> 1 / 0
  MSG_CREATE_IMAGE = 35150,         // id, width, height, red, green, blue, alpha -> handle / 0
  MSG_COMPOSE_RECT = 35151,
  MSG_DRAW_IMAGE = 35152,
  MSG_GET_PIXEL = 35153,
  MSG_SET_PIXEL = 35154,
  MSG_FLOOD_FILL = 35155,
  MSG_SET_FILL_COLOR = 35156,         // {red, green, blue, alpha}
  MSG_SPRITE_SET_BOUNDS = 35157,      // {id, x offset, y offset, width, height} -> 1 / 0
  MSG_SPRITE_PACK = 35158,            // {id, sub-id}
  MSG_SPRITE_UNPACK = 35159,          // {id, sub-id}
  MSG_SET_SCREEN_BRIGHTNESS = 35160,  // {level}
  MSG_SPRITE_COPY_RECT = 35161,       // {target, source, x, y, width, height} -> handle / 0
  MSG_SPRITE_ENUM = 35162,            // {id or 0, int* buffer, size in ints, lowest sub-id} -> count
  MSG_GET_DRAW_MODE = 35163,          // image id, sub-id -> mode
  MSG_SET_DRAW_MODE = 35164,          // image id, sub-id, mode
  MSG_FREE_PIXELS = 35165,            // pixels of a temporary copy
  MSG_SPRITE_SET_NOTIFY = 35166,      // {on flag}
  MSG_SPRITE_HIT_TEST = 35169,        // {id, sub-id, x, y} -> 1 / 0
  MSG_ROTATE_FLIP = 35170,
  MSG_GET_OPAQUE_BOUNDS = 35180,
  MSG_COMPOSE_COLOR = 35181,
  MSG_DRAW_IMAGE_SCALED = 35182,
  MSG_MIX_IMAGES = 35183,
  MSG_COMPOSE_MASKED = 35184,
  MSG_DRAW_IMAGE_UNSCALED = 35185,
  MSG_EXPORT_IMAGE = 35186,     // data handle, image, format, quality, developer record* -> 1 / 0
  MSG_IMPORT_IMAGE = 35187,     // data handle, target image, int* format code, int* stage -> 1 / 0
  MSG_IMPORT_IMAGE_EX = 35188,  // as MSG_IMPORT_IMAGE, then int* developer record -> 1 / 0
  MSG_DRAW_IMAGE_BATCH = 35189,

  // ---- 35321-35323: resource find and release ----
  MSG_RESOURCE_FIND = 35321,     // {id, type} -> resource data / 0
  MSG_RESOURCE_RELEASE = 35322,  // {id, type}
  MSG_RESOURCE_LIBRARY = 35323,  // {id, type} -> number of the library that answers for it / 0

  // ---- 37001-37005: data tables ----
  MSG_TABLE_SIZE = 37001,  // {table id, int* columns, int* rows} -> 1 / 0
  MSG_TABLE_CELL = 37002,  // {table id, column, row} -> cell / "DAED"
  MSG_TABLE_TAG = 37003,   // {table id, column, row} -> tag / 0
  MSG_TABLE_FIND = 37004,  // {id, column, row, columns, rows, value, tag, int* column, int* row, flags}
  MSG_TABLE_NOP = 37005,   // {}

  // ---- 37200-37203: buttons ----
  MSG_BUTTONS_POINTER = 37200,    // {x, y} hover test
  MSG_BUTTONS_INPUT_ON = 37201,   // {}
  MSG_BUTTONS_INPUT_OFF = 37202,  // {}
  MSG_BUTTON_FIND_BY_ID = 37203,  // {sprite id} -> button id / 0

  // ---- 37313-37322: data streams ----
  MSG_GET_DATA_SIZE = 37313,  // handle -> size in bytes
  MSG_WRITE_DATA = 37321,     // handle, buffer, offset, length -> bytes written
  MSG_READ_DATA = 37322,      // handle, buffer, offset, length -> bytes read

  // ---- 37500-37509: text output ----
  MSG_TEXT_DRAW = 37500,             // {sprite (0 = measure), string, left, top, right, bottom} -> height
  MSG_TEXT_SET_FONT = 37501,         // {"UFI1" id} -> 1 / 0
  MSG_TEXT_SET_COLOR_TABLE = 37502,  // {"STBL" id} -> 1 / 0
  MSG_TEXT_SET_COLOR_INDEX = 37504,  // {packed indices}
  MSG_TEXT_DEFINE_STYLE = 37505,     // {style 0-63, "UFI1" id, "STBL" id, packed indices, direction} -> 1 / 0
  MSG_TEXT_SET_DIRECTION = 37506,    // {direction}
  MSG_TEXT_SET_COLORS = 37507,       // {r, g, b, a, r2, g2, b2, a2}
  MSG_TEXT_DEFINE_STYLE_RGB = 37508,  // {style, "UFI1" id, direction, r, g, b, a, r2, g2, b2, a2} -> 1 / 0
  MSG_TEXT_FONT_SIZE = 37509,         // {"UFI1" id or 0} -> font size

  // ---- 37999: settings text for scripts ----
  MSG_INI_GET_STRING_TEXT = 37999,  // {section string, key string, int* target string} -> 1 / 0

  // ---- 38000-38001: printing ----
  MSG_PRINT_GET_PAGE_SIZE = 38000,  // {mode, int* width, int* height} -> 1 while a job runs / 0
  MSG_PRINT_IMAGE = 38001,          // {image id, left, top, right, bottom} -> 1 / 0

  // ---- 40001-40111: scripts and script strings ----
  MSG_SCRIPT_RUN = 40001,         // {script id, triggering record} -> the script's result
  MSG_SCRIPT_GET_MEMORY = 40002,  // -> address of script memory offset 0
  MSG_SCRIPT_GET_FRAME = 40003,   // -> frame base (offset)
  MSG_SCRIPT_GET_STACK = 40004,   // -> stack pointer (offset)
  MSG_STRING_CHARS = 40101,       // {index} -> characters or null
  MSG_STRING_RESIZE = 40102,      // {holder, length} -> new length
  MSG_STRING_LENGTH = 40103,      // {index} -> length
  MSG_STRING_CREATE = 40104,      // {UTF-16 text or null} -> new index or 0
  MSG_STRING_ADD_REF = 40105,     // {index} -> index or 0
  MSG_STRING_RELEASE = 40106,     // {holder}, no result
  MSG_STRING_SET_TEXT = 40107,    // {holder, text source, text argument} -> characters written or 0
  MSG_SCRIPT_FINISHED = 40111,    // {} the outermost script run has ended

  // ---- 40201-40220: sound ----
  MSG_SOUND_SERVICE = 40201,       // {} once per frame-loop pass
  MSG_SOUND_PLAY = 40202,          // {sound id, channel}
  MSG_SOUND_STOP = 40203,          // {sound id, channel}
  MSG_SOUND_PAUSE = 40204,         // {channel, flag}
  MSG_SOUND_GET_DRIVER = 40205,    // {kind} -> driver handle / 0
  MSG_SOUND_STATUS = 40208,        // {channel, int* position, int* status} -> 1 / 0
  MSG_SOUND_SET_POSITION = 40209,  // {channel, position} -> 1 / 0

  // ---- 40303: text conversion ----
  MSG_CONVERT_TEXT = 40303,  // {text source, text argument, buffer or null} -> characters

  // ---- 40400-40421: vector drawing ----
  MSG_VECTOR_DRAW = 40400,      // {image, drawing (0 = shapes), x, y, width, height, flags, matrix*} -> 1 / 0
  MSG_VECTOR_GET_SIZE = 40401,  // {drawing id (0 = shapes), int* width, int* height, transform record*}
  MSG_VECTOR_NOP = 40402,       // {}
  MSG_VECTOR_SET_LINE_COLOR = 40403,    // {colour}
  MSG_VECTOR_SET_FILL_COLOR = 40404,    // {colour}
  MSG_VECTOR_SET_LINE_PATTERN = 40405,  // {count, int* colours, position} -> previous position
  MSG_VECTOR_SET_FILL_PATTERN = 40406,  // {count, int* colours}
  MSG_VECTOR_ADD_POLYGON = 40407,       // {count, float* x, float* y}
  MSG_VECTOR_CLEAR_PATH = 40408,        // {}
  MSG_VECTOR_MOVE_TO = 40409,           // {float x, float y}
  MSG_VECTOR_LINE_TO = 40410,           // {count, float* x, float* y}
  MSG_VECTOR_ADD_POLYLINE = 40411,      // {count, float* x, float* y}
  MSG_VECTOR_ADD_SHAPE = 40412,         // {float flatness, shape flags}
  MSG_VECTOR_TRANSFORM_PATH = 40413,    // {matrix*}
  MSG_VECTOR_CLEAR_SHAPES = 40414,      // {}
  MSG_VECTOR_GET_SHAPE_COUNT = 40415,   // {} -> shapes
  MSG_VECTOR_SET_SHAPE_STYLE = 40416,   // {shape (0 = all), line, fill, patterns..., flags, number, which}
  MSG_VECTOR_LOAD_DRAWING = 40417,      // {drawing id, x, y, width, height, matrix*} -> 1 / 0
  MSG_VECTOR_GET_PATTERN_POS = 40418,   // {} -> line pattern position
  MSG_VECTOR_SAMPLE_PATH = 40419,  // {float step, float start, resume, capacity, int* x, y, n, float* rest}
  MSG_VECTOR_ADD_BEZIER = 40420,   // {count (3 or more), float* x, float* y}
  MSG_VECTOR_ADD_SPLINE = 40421,   // {count (4 or more), float* x, float* y}

  // ---- 44000-44005: subscriber manager and life cycle ----
  MSG_SUBSCRIBER_REGISTER = 44000,      // {CSubscriber* module, const char* owner} -> 1 / 0
  MSG_SUBSCRIBER_LOAD_DLL = 44001,      // {const char* library path, const char* owner} -> 1 / 0
  MSG_SUBSCRIBER_UNLOAD_OWNER = 44002,  // {const char* owner}
  MSG_SUBSCRIBER_UNLOAD_ALL = 44003,    // {}
  MSG_MODULES_READY = 44004,            // {} every module is registered
  MSG_SHUTDOWN = 44005,                 // {} the player is about to unload its modules

  // ---- 50101-50119: display, cursor and quit ----
  MSG_GET_MAIN_WINDOW = 50101,        // {} -> main window or 0
  MSG_GET_COMMAND_LINE = 50102,       // {} -> command-line text
  MSG_HOST_SET_PALETTE = 50103,       // {4-byte entries, 1, first, count}
  MSG_LOCK_SCREEN = 50104,            // {} -> 32-bit work buffer
  MSG_UNLOCK_SCREEN = 50105,          // {}
  MSG_PRESENT_RECT = 50106,           // {left, top, right, bottom}; all 0: the whole screen
  MSG_GET_SCREEN_WIDTH = 50107,       // {} -> pixels
  MSG_GET_SCREEN_HEIGHT = 50108,      // {} -> pixels
  MSG_GET_SCREEN_PITCH = 50109,       // {} -> bytes of a work-buffer row
  MSG_GET_SCREEN_FORMAT = 50110,      // {} -> 0
  MSG_PRESENT_BEGIN = 50111,          // {}
  MSG_PRESENT_END = 50112,            // {}
  MSG_QUIT = 50113,                   // {} close the main window
  MSG_SET_DISPLAY_MODE = 50114,       // {0 toggle / 1 full screen / other windowed}
  MSG_HOST_SET_BRIGHTNESS = 50115,    // {level 0-255, redraw flag}
  MSG_SHOW_SYSTEM_CURSOR = 50116,     // {}
  MSG_HIDE_SYSTEM_CURSOR = 50117,     // {}
  MSG_GET_SHOW_PRINT_DIALOG = 50119,  // {} -> 0 / 1

  // ---- 50201-50216: start, idle, input and activation ----
  MSG_START = 50201,               // {width, height, bits per pixel} -> 1 / 0
  MSG_IDLE = 50202,                // {} -> 1 while the player runs
  MSG_INPUT_LBUTTON_DOWN = 50203,  // {x, y}
  MSG_INPUT_LBUTTON_UP = 50204,    // {x, y}
  MSG_INPUT_RBUTTON_DOWN = 50205,  // {x, y}
  MSG_INPUT_RBUTTON_UP = 50206,    // {x, y}
  MSG_INPUT_MOUSE_MOVE = 50207,    // {x, y}
  MSG_INPUT_CHAR = 50208,          // {character code, key flags}
  MSG_INPUT_KEY_DOWN = 50209,      // {virtual key code, key flags}
  MSG_INPUT_KEY_UP = 50210,        // {virtual key code, key flags}
  MSG_IDLE_WAIT = 50211,           // {} -> 1 + ms until the next due work of a pass (0: nobody knows)
  MSG_TICK_WANTED = 50212,         // {} -> nonzero while a subscriber needs the sub-tick's passes
  MSG_CLOSE_QUERY = 50213,         // {} -> 1 when the window may close
  MSG_RESUME = 50214,              // {}
  MSG_PAUSE = 50215,               // {}
  MSG_REDRAW_ALL = 50216,          // {}

  // ---- 50300: message box ----
  MSG_MESSAGE_BOX = 50300,  // {text, caption, button set} -> answer bit
};
