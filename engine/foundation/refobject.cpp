#include "engine/foundation/refobject.h"

void RefObject::destroy(int flags) {
  if (flags & kFreeStorage) {
    delete this;  // the sized delete hands the pool the object's own size
  } else {
    this->~RefObject();
  }
}

int RefObject::destroyIfUnreferenced(RefObject* object) {
  if (!object || object->refCount != 0) return 0;
  object->destroy(kFreeStorage);
  return 1;
}
