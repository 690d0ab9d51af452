// One section of an open data library: section 0 of the file or a nested
// archive. The player's resource service implements it; the sound plug-in
// finds and streams the sounds of an animation's sound stock through it.
// The order of the virtual operations is shared by every deliverable.
#pragma once

#include <cstdint>

class CResourceStream;

// One directory entry. Its layout belongs to the player; other deliverables
// only pass it from FindEntry to OpenStream.
struct LibraryEntry;

class CLibrarySection {
 public:
  // Gives entries whose bytes have arrived their address.
  virtual void Attach() = 0;
  // Drops one reference; answers 1 when the section should now be closed.
  virtual int ReleaseEntry(LibraryEntry* entry) = 0;
  // A new stream whose first chunk is the entry; the caller deletes it.
  virtual CResourceStream* OpenStream(LibraryEntry* entry) = 0;
  virtual ~CLibrarySection();
  // The first entry of that id under the first type record of that type, or
  // null (also while the directory has not been read).
  virtual LibraryEntry* FindEntry(std::uint32_t id, std::uint32_t type) = 0;
  // The next chunk of the same resource, or null.
  virtual LibraryEntry* NextChunk(LibraryEntry* entry) = 0;
  // Called after each read into the section's buffer.
  virtual void Update() = 0;
  // Called once the section's bytes have all been read.
  virtual void Detach() = 0;
};
