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
  MSG_LOCK_IMAGE = 35145,    // {image id, sub-id, lock flags, int32 info[6]*} -> 1 / 0
  MSG_UNLOCK_IMAGE = 35146,  // {image id, sub-id, changed flag} -> 1 / 0
  MSG_FREE_PIXELS = 35165,   // {pixels of a temporary copy}

  // ---- 35120-35130: settings and directories of the host ----
  MSG_INI_GET_INT = 35120,     // {section, key, default} -> value
  MSG_INI_GET_STRING = 35121,  // {section, key, default, buffer, size} -> characters
  MSG_GET_SAVE_DIR = 35122,    // {buffer, size} -> 1 / 0
  MSG_INI_GET_PATH = 35123,    // {section, key, default, buffer, size} -> length or 0
  MSG_SET_SAVE_DIR = 35124,    // {path} -> 1
  MSG_CLEAR_SAVE_DIR = 35125,  // {} -> 1
  MSG_GET_REPORT_DIR = 35126,  // {buffer, size} -> 1 / 0
  MSG_GET_APP_WINDOW = 35130,  // {} -> main window or 0

  // ---- 35321-35322: resource find and release ----

  // ---- 37001-37005: data tables ----

  // ---- 37200-37203: buttons ----

  // ---- 37313-37322: data streams ----

  // ---- 37500-37509: text output ----

  // ---- 37999: settings text for scripts ----
  MSG_INI_GET_STRING_TEXT = 37999,  // {section string, key string, int* target string} -> 1 / 0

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
  MSG_CLOSE_QUERY = 50213,         // {} -> 1 when the window may close
  MSG_RESUME = 50214,              // {}
  MSG_PAUSE = 50215,               // {}
  MSG_REDRAW_ALL = 50216,          // {}

  // ---- 50300: message box ----
  MSG_MESSAGE_BOX = 50300,  // {text, caption, button set} -> answer bit
};
