// What the fake script plug-in ("TestKit_Script.dll", built as
// testkit_script.so) and the tests that load it agree on. The plug-in
// subscribes MSG_SCRIPT_RUN and, for every run, reports the script id and
// the triggering message with kFakeScriptRan; it answers 0.
#pragma once

#include <cstdint>

namespace testkit {

constexpr const char* kFakeScriptLibrary = "TestKit_Script.dll";
// {script id, id of the triggering record or 0, its first argument or 0}
constexpr std::int32_t kFakeScriptRan = 61200;
// {const char* step}: "script:init", "script:deinit", "script:deleted".
constexpr std::int32_t kFakeScriptLife = 61201;

}  // namespace testkit
