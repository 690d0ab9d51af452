/*
 * Defines the base destructor that ends the destruction of every implementing section.
 */
#include "common/library_section_interface.h"

CLibrarySection::~CLibrarySection() = default;
