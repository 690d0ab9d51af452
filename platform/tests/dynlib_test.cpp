/*
 * Checks that DynLib finds the library beside the program from Windows-style names, whatever their
 * case, folder or missing ending, and that names it cannot use fail with a message.
 */
#include "platform/dynlib.h"

#include <gtest/gtest.h>

namespace plat {
namespace {

TEST(DynLib, LoadsByWindowsName) {
  for (const char* name : {"testlib.dll", "TESTLIB.DLL", "C:\\PRODUCT\\TestLib.dll", "testlib"}) {
    SCOPED_TRACE(name);
    std::string err;
    auto lib = DynLib::Open(name, &err);
    ASSERT_TRUE(lib) << err;
    auto fn = lib->FindFunction<int (*)()>("TestAnswer");
    ASSERT_NE(fn, nullptr);
    EXPECT_EQ(fn(), 42);
    EXPECT_EQ(lib->Find("NoSuchExport"), nullptr);
    EXPECT_EQ(lib->Find(nullptr), nullptr);
  }
}

TEST(DynLib, MissingLibrariesFail) {
  // libc.so.6 is one the system's loader could find by itself, so its failure shows that such
  // names are not simply passed on.
  for (const char* name : {"missing.dll", "", "   ", "C:\\", "libc.so.6", "../testlib.dll"}) {
    SCOPED_TRACE(name);
    std::string err;
    auto lib = DynLib::Open(name, &err);
    if (std::string(name) == "../testlib.dll") {
      // only the file name counts: this is the library beside the program
      EXPECT_TRUE(lib);
      continue;
    }
    EXPECT_FALSE(lib);
    EXPECT_FALSE(err.empty());
  }
}

TEST(DynLib, SearchesAddedFolders) {
  EXPECT_EQ(DynLib::SearchDirs().front(), ProgramDirectory());
  // A folder that does not exist must neither fail the search nor hide testlib.dll.
  DynLib::AddSearchDir("/nonexistent-folder");
  EXPECT_FALSE(DynLib::Locate("other.dll"));
  EXPECT_TRUE(DynLib::Locate("testlib.dll"));
}

}  // namespace
}  // namespace plat
