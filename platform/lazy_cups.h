// libcups.so.2, opened on first use (platform/lazy_library.h): the functions
// we call, and each name made a call through the table.
#pragma once

#include <cups/cups.h>

#include "platform/lazy_library.h"

#define KF_CUPS_FUNCTIONS(X) \
  X(cupsCopyDestInfo)        \
  X(cupsFreeDestInfo)        \
  X(cupsFreeDests)           \
  X(cupsGetDest)             \
  X(cupsGetDestMediaDefault) \
  X(cupsGetDests2)           \
  X(cupsPrintFile2)

KF_LAZY_LIBRARY_DECLARE(plat::lazy_cups, KF_CUPS_FUNCTIONS)

// The source defining the table sees the names as they are.
#ifndef KF_LAZY_DEFINING
#define cupsCopyDestInfo (::plat::lazy_cups::Api().cupsCopyDestInfo)
#define cupsFreeDestInfo (::plat::lazy_cups::Api().cupsFreeDestInfo)
#define cupsFreeDests (::plat::lazy_cups::Api().cupsFreeDests)
#define cupsGetDest (::plat::lazy_cups::Api().cupsGetDest)
#define cupsGetDestMediaDefault (::plat::lazy_cups::Api().cupsGetDestMediaDefault)
#define cupsGetDests2 (::plat::lazy_cups::Api().cupsGetDests2)
#define cupsPrintFile2 (::plat::lazy_cups::Api().cupsPrintFile2)
#endif
