// Message ids: one number space for the whole product. Each family keeps its
// ids together; add new ones in their family's block.
#pragma once

#include <cstdint>

enum : std::int32_t {
  // ---- 1-99: events for scripts ----

  // ---- 35002-35189: player, sprite and image services ----
  MSG_AFFINE_TRANSFORM = 35045,
  MSG_INVALIDATE_RECT = 35144,
  MSG_LOCK_IMAGE = 35145,
  MSG_UNLOCK_IMAGE = 35146,
  MSG_COMPOSE_RECT = 35151,
  MSG_DRAW_IMAGE = 35152,
  MSG_GET_PIXEL = 35153,
  MSG_SET_PIXEL = 35154,
  MSG_FLOOD_FILL = 35155,
  MSG_GET_DRAW_MODE = 35163,
  MSG_SET_DRAW_MODE = 35164,
  MSG_FREE_PIXELS = 35165,
  MSG_ROTATE_FLIP = 35170,
  MSG_GET_OPAQUE_BOUNDS = 35180,
  MSG_COMPOSE_COLOR = 35181,
  MSG_DRAW_IMAGE_SCALED = 35182,
  MSG_MIX_IMAGES = 35183,
  MSG_COMPOSE_MASKED = 35184,
  MSG_DRAW_IMAGE_UNSCALED = 35185,
  MSG_EXPORT_IMAGE = 35186,
  MSG_IMPORT_IMAGE = 35187,
  MSG_IMPORT_IMAGE_EX = 35188,
  MSG_DRAW_IMAGE_BATCH = 35189,

  // ---- 35120-35130: settings and directories of the host ----

  // ---- 35321-35322: resource find and release ----

  // ---- 37001-37005: data tables ----

  // ---- 37200-37203: buttons ----

  // ---- 37313-37322: data streams ----

  // ---- 37500-37509: text output ----

  // ---- 37999: settings text for scripts ----

  // ---- 38000-38001: printing ----

  // ---- 40001-40111: scripts and script strings ----

  // ---- 40201-40220: sound ----

  // ---- 40303: text conversion ----

  // ---- 40400-40421: vector drawing ----

  // ---- 44000-44005: subscriber manager and life cycle ----

  // ---- 50101-50119: display, cursor and quit ----

  // ---- 50201-50216: start, idle, input and activation ----

  // ---- 50300: message box ----
};
