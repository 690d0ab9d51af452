/*
 * Keeps the nesting count through scopes; a refused scope never raised it, so its destructor
 * lowers nothing.
 */
#include "platform/call_depth.h"

namespace plat {

namespace {
thread_local int g_call_depth = 0;
}  // namespace

int CallDepth() { return g_call_depth; }

CallDepthScope::CallDepthScope() : allowed_(g_call_depth < kMaxCallDepth) {
  if (allowed_) ++g_call_depth;
}

CallDepthScope::~CallDepthScope() {
  if (allowed_) --g_call_depth;
}

}  // namespace plat
