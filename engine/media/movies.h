// The movies group's registrations with the runtime.
#pragma once

// Adds the group's start-up steps (the interleaved-movie ring buffer).
void Movies_registerNatives();
