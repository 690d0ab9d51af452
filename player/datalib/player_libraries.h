// The data-library service as the player's main module sees it: the resource
// service, its library requests, and the path rule that turns the Windows
// paths of the settings into host files through the program's drive map.
#pragma once

#include "player/datalib/library_requests.h"
#include "player/datalib/play_doc.h"
#include "player/libraries.h"

namespace datalib {

class CPlayerLibraries final : public IPlayerLibraries {
 public:
  CPlayerLibraries();

  bool Attach(CDispatcher* bus) override;
  void Detach() override;
  bool OpenStartLibrary() override;
  void CloseAll() override;
  void ReadAhead(std::uint32_t ms_left) override;
  void HandleRequest(MessageRecord* msg, MsgWord* result) override;

  CPlayDoc& Doc() { return doc_; }

 private:
  CPlayDoc doc_;
  CLibraryRequests requests_{doc_};
};

}  // namespace datalib
