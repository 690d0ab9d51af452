// Copies of a file, or of the files of a folder, from anything the engine's
// paths name (plain files, bale members, cached copies) to a real folder on
// disk. With the verbose flag the progress and the problems go to the main
// log.
#pragma once

#include <cstdint>

namespace qxcopy {
constexpr int kDone = 0;
constexpr int kFailed = 1;        // read or write error, folder onto a file, into a bale, onto itself
constexpr int kNoSource = 2;      // the source cannot be reached
constexpr int kCannotOpen = 6;    // the source cannot be opened
constexpr int kCannotCreate = 7;  // the destination cannot be made
constexpr int kNoSpace = 8;       // the destination drive has too little free space
constexpr int kTooDeep = 9;       // folders nested deeper than 20
constexpr int kDepthLimit = 20;
}  // namespace qxcopy

// Copies a file or a folder. Without a destination the copy goes to the
// current folder under the source's name. Every copy of a file is written
// beside its target and renamed over it when complete, and never replaces
// its own source.
int CopyFileOrTree(const char* source, const char* destination, bool recurse, bool followLinks, bool verbose);
// The files of a folder (and with `recurse` its folders). Answers 0 once the
// folder could be listed (2 when it could not, 9 beyond 20 levels): what
// fails inside, a folder that could not be made or a file that could not be
// copied, is logged with the verbose flag and does not stop the copy.
int CopyTree(const char* sourceDirectory, const char* destinationDirectory, bool recurse);
int CopyFile(const char* source, const char* destination, std::int64_t size);
// The second copy command of the file layer: does nothing.
int CopyUnsupported(const char* source, const char* destination);

// Files and folders copied by the last top-level copy.
int CopyState_filesCopied();
int CopyState_directoriesCopied();
