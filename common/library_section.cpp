/*
 * Emits the section interface's virtual destructor, its one non-pure virtual.
 */
#include "common/library_section.h"

CLibrarySection::~CLibrarySection() = default;
