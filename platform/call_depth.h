// One depth count for the work that can call itself through the product's
// data: resource loads and script runs. A damaged data library can make a
// load announce itself, the announcement run a script, and the script load
// again, round and round; each turn goes deeper on the native stack. Every
// load and every script run holds a scope while it works; past the limit
// the scope is refused and the innermost operation fails as it would for a
// missing resource or script.
//
// The count lives in the platform library, so the player and every plug-in
// share it. One thread runs the product; the count belongs to it.
#pragma once

namespace plat {

// How deep loads and script runs may nest within one another.
constexpr int kMaxCallDepth = 64;

// The current depth.
int CallDepth();

class CallDepthScope {
 public:
  CallDepthScope();
  ~CallDepthScope();
  CallDepthScope(const CallDepthScope&) = delete;
  CallDepthScope& operator=(const CallDepthScope&) = delete;

  // False when the limit was reached: the work must not go on.
  bool Allowed() const { return allowed_; }

 private:
  bool allowed_;
};

}  // namespace plat
