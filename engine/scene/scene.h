// The scene layer's script routines. Scene_registerNatives adds them by
// name (with their data readers and file loaders) before start-up binds
// the registration tables.
#pragma once

void Scene_registerNatives();
// The string point commands, the string commands that take points and the
// style commands of points (called by Scene_registerNatives).
void StringPoint_registerNatives();
