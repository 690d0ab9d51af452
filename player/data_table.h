// The data-table module "DataTable": scripts read "DTAB" tables of 32-bit
// cells (with an optional "TTAB" block of one tag per cell) by size, cell,
// tag, and a search for a value inside a rectangle of cells. Every request
// takes the resource and gives it back before it answers.
#pragma once

#include <cstdint>

#include "common/bus.h"

class CDataTable final : public CSubscriber {
 public:
  // The answer of a cell request outside the table: "DAED".
  static constexpr std::uint32_t kOutOfRange = 0x44454144u;

  const char* GetName() override { return "DataTable"; }
  int HandleMessage(MessageRecord* msg, MsgWord* result) override;
  bool Init(CDispatcher* bus) override;
  void DeInit() override;

 private:
  CDispatcher* bus_ = nullptr;
};
