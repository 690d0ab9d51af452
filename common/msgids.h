// Message ids: one number space for the whole product. Each family keeps its
// ids together; add new ones in their family's block.
#pragma once

#include <cstdint>

enum : std::int32_t {
  // ---- 1-99: events for scripts ----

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
  // script engine
  MSG_SCRIPT_RUN = 40001,         // script id, triggering record -> the script's result
  MSG_SCRIPT_GET_MEMORY = 40002,  // -> machine address of script memory offset 0
  MSG_SCRIPT_GET_FRAME = 40003,   // -> frame base (offset)
  MSG_SCRIPT_GET_STACK = 40004,   // -> stack pointer (offset)
  MSG_SCRIPT_FINISHED = 40111,    // the outermost script run has ended

  // ---- 40201-40220: sound ----

  // ---- 40303: text conversion ----

  // ---- 40400-40421: vector drawing ----

  // ---- 44000-44005: subscriber manager and life cycle ----

  // ---- 50101-50119: display, cursor and quit ----

  // ---- 50201-50216: start, idle, input and activation ----

  // ---- 50300: message box ----
};
