// The player library as the main program binds it: loaded by file name, its
// bus fetched with GetAP and started with InitSubscriber.
#include <gtest/gtest.h>

#include "common/msgids.h"
#include "platform/dynlib.h"
#include "player/tests/plugin_loading.h"
#include "testkit/recording_subscriber.h"

namespace {

using testkit::Journal;

TEST(Orvax, ExportsHandOutTheOneBusAndLoadPlugins) {
  std::string error;
  auto lib = plat::DynLib::Open("orvax.dll", &error);
  ASSERT_TRUE(lib) << error;
  auto get_ap = lib->FindFunction<CDispatcher* (*)()>("GetAP");
  auto init = lib->FindFunction<bool (*)(CDispatcher*)>("InitSubscriber");
  auto deinit = lib->FindFunction<void (*)()>("DeInitSubscriber");
  ASSERT_TRUE(get_ap && init && deinit);
  // Nothing but the three entry points leaves the library.
  EXPECT_EQ(lib->Find("_Z9PlayerBusv"), nullptr);

  CDispatcher* bus = get_ap();
  ASSERT_NE(bus, nullptr);
  EXPECT_EQ(get_ap(), bus);
  EXPECT_EQ(bus->Reserved(1, 2), 0);
  EXPECT_EQ(bus->GetResource(1, FourCC("ANIM")), nullptr);  // no resource service yet

  Journal journal;
  testplug::EventListener listener(&journal);
  listener.Init(bus);

  ASSERT_TRUE(init(bus));
  MessageBuf<2> load(MSG_SUBSCRIBER_LOAD_DLL, PtrWord("C:\\CRAYVON\\TestPlug_Good.dll"), PtrWord("PlayView"));
  EXPECT_EQ(bus->Send(&load), 1);
  EXPECT_EQ(testplug::Send1(bus, testplug::kEcho, 1), 2);

  deinit();
  EXPECT_EQ(journal, (Journal{"good:init", "good:deinit", "good:deleted"}));
  EXPECT_FALSE(testplug::IsLoaded("testplug_good.dll"));
  EXPECT_EQ(bus->Send(&load), 0);  // the manager has left the bus

  listener.DeInit();
}

}  // namespace
