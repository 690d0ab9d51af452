/*
 * Runs the launcher against a temporary installation: settings files, a registry file and small
 * shell scripts that play the product and the setup program. A test writes its settings with
 * Files, builds a CLauncher from Env and either calls FillTable and then a single step, or runs
 * LauncherMain as a whole. What was started shows in the files the scripts leave, and what was
 * said shows in the recorded message boxes. The last part forks the launcher to see what it does
 * with a signal while it waits for the product.
 */
#include "launcher/launcher.h"

#include <chrono>
#include <csignal>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "mainprog/single_instance.h"
#include "platform/msgbox.h"
#include "testkit/tempdir.h"

namespace {

namespace fs = std::filesystem;

// The part after the point is a decimal fraction, not a number of its own, so 1.10 equals 1.1.
// Text without a number counts as 0, and what follows the number is ignored. The two 23-digit
// versions differ only in their fraction, which a double could not tell apart.
TEST(Versions, ComparedAsDecimalNumbers) {
  struct Case {
    const char* a;
    const char* b;
    int sign;
  } cases[] = {
      {"1.10", "1.2", -1},  // 1.1 is less than 1.2
      {"1.5", "1.5", 0},
      {"1.5", "1.50", 0},
      {"2", "1.99", 1},
      {"1.0", "1", 0},
      {"abc", "1.0", -1},
      {"", "0", 0},
      {" 1.5 ", "1.5", 0},
      {"1.5b", "1.5", 0},
      {"1.2.3", "1.2", 0},  // the number ends at the second "."
      {"01.50", "1.5", 0},
      {"-1", "0", -1},
      {".5", "0.49", 1},
      {"99999999999999999999999", "1", 1},
      {"99999999999999999999999.1", "99999999999999999999999.09", 1},
  };
  for (const auto& c : cases) {
    const int r = CompareVersions(c.a, c.b);
    // Reduced to -1, 0 or 1, since only the sign of the result matters to this test.
    EXPECT_EQ((r > 0) - (r < 0), c.sign) << c.a << " vs " << c.b;
  }
}

// The names run in steps of a hundredth from 1.00 up to, but not including, the given version:
// 1.05 gives the five from 1.00 to 1.04. The first is written "1.0". A version of 1.0 or less, or
// one that is no number, gives none.
TEST(Versions, OlderUninstallNamesFromHundredths) {
  EXPECT_EQ(OlderUninstallNames("Art", "1.05"),
            (std::vector<std::string>{"Art_1.0", "Art_1.01", "Art_1.02", "Art_1.03", "Art_1.04"}));
  EXPECT_TRUE(OlderUninstallNames("Art", "1.0").empty());
  EXPECT_TRUE(OlderUninstallNames("Art", "junk").empty());
  // From 100 to 199 hundredths: 100 names.
  const auto two = OlderUninstallNames("X", "2");
  ASSERT_EQ(two.size(), 100u);
  EXPECT_EQ(two.back(), "X_1.99");
  // Only the first name has one decimal; whole versions above 1 have two.
  const auto three = OlderUninstallNames("X", "3.01");
  // From 100 to 300 hundredths makes 201 names, so index 100 is 200 hundredths, written "2.00" and
  // not "2.0".
  ASSERT_EQ(three.size(), 201u);
  EXPECT_EQ(three[100], "X_2.00");
  EXPECT_EQ(three[101], "X_2.01");
  EXPECT_EQ(three.back(), "X_3.00");
  EXPECT_EQ(OlderUninstallNames("X", "12.5").back(), "X_12.49");
  const auto ten = OlderUninstallNames("X", "1.10");  // 1.10 is 110 hundredths
  ASSERT_EQ(ten.size(), 10u);
  EXPECT_EQ(ten.back(), "X_1.09");
  EXPECT_EQ(OlderUninstallNames("X", "1.5"), OlderUninstallNames("X", "1.50"));
  EXPECT_EQ(OlderUninstallNames("X", "1.5").size(), 50u);
  // A third decimal still counts: 1.05 is older than 1.055 and is therefore among the names.
  EXPECT_EQ(OlderUninstallNames("X", "1.055").back(), "X_1.05");  // 1.05 is below 1.055
  EXPECT_TRUE(OlderUninstallNames("X", "-3").empty());
  // The bound is 100000 hundredths, or version 1000, which keeps a damaged version number from
  // producing millions of registry lookups.
  EXPECT_EQ(VersionHundredths("123456789.5"), 100000);  // a bound on the names tried
}

// A stand-in program that writes its folder and arguments to `out`, then
// waits `seconds` before it ends.
void WriteProgram(const fs::path& file, const fs::path& out, int seconds = 0) {
  // The script writes to a ".tmp" file and renames it at the end, so a test that sees the result
  // file sees all of it. The folder comes first, then one argument per line. The sleep stands
  // before the writing, so with `seconds` set the file's presence shows that the time has passed.
  std::ofstream(file) << "#!/bin/sh\n"
                      << (seconds ? "sleep " + std::to_string(seconds) + "\n" : "") << "pwd > '"
                      << out.string() << ".tmp'\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> '"
                      << out.string() << ".tmp'; done\n"
                      << "mv '" << out.string() << ".tmp' '" << out.string() << "'\n";
  // Without the execute bit the start would be refused.
  chmod(file.c_str(), 0755);
}

// A file that is not there gives no lines, so tests assert that it appeared before they use
// back().
std::vector<std::string> Lines(const fs::path& file) {
  std::vector<std::string> lines;
  std::ifstream in(file);
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  return lines;
}

// Waits (bounded) for a file a stand-in program writes.
bool Appears(const fs::path& file, int tries = 300) {
  // 300 tries of 10 ms are about 3 seconds. Tests that expect no file pass 30, since they sit
  // through the whole wait (about 0.3 seconds) whenever they succeed.
  for (int i = 0; i < tries && !fs::exists(file); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return fs::exists(file);
}

class LauncherTest : public ::testing::Test {
 protected:
  // Drive C plays the Windows drive and P the whole temporary folder, so the launcher's own folder
  // reads as P:\app. The scripts have no extension, yet the settings name them dabblix.exe and
  // SETUP.EXE, so the tests also cover finding a program under its Windows name.
  void SetUp() override {
    fs::create_directories(dir_.Path() / "c" / "WINDOWS");
    fs::create_directories(dir_.Path() / "app");
    drives_.Map('C', dir_.Path() / "c");
    drives_.Map('P', dir_.Path());
    plat::SetMessageBoxes(&boxes_);
    WriteProgram(dir_.Path() / "app" / "dabblix", Out("product"));
    WriteProgram(dir_.Path() / "app" / "setup", Out("setup"));
  }
  void TearDown() override {
    plat::SetMessageBoxes(nullptr);
    // No pointer to drives_ may remain as the current map once the fixture is gone.
    plat::SetCurrentDriveMap(nullptr);
    // FillTable switches debug messages on when "QX.INI" asks for them, and the switch outlives
    // the launcher.
    SetDebugMessages(false);
  }
  fs::path Out(const char* name) const { return dir_.Path() / (std::string(name) + ".out"); }
  // Each call replaces both files: without a second argument "QX.INI" becomes empty, which also
  // drops a showMsg of an earlier call.
  void Files(const std::string& launcher_ini, const std::string& qx_ini = "") {
    dir_.WriteFile("app/vantrel.ini", launcher_ini);
    dir_.WriteFile("c/WINDOWS/QX.INI", qx_ini);
  }
  LauncherEnv Env() {
    LauncherEnv env;
    env.drives = &drives_;
    // No such program exists here; the path serves to derive the launcher's folder and the name of
    // its settings file.
    env.program_path = dir_.Path() / "app" / "vantrel";
    env.desktop = &desktop_;
    env.registry = &registry_;
    // The same folder in which tests take a CInstanceLock to play a running product.
    env.lock_folder = dir_.Path() / "locks";
    // Ignores the time asked for and sleeps 5 ms, so that waiting for a product does not slow the
    // tests.
    env.sleep = [](int) { std::this_thread::sleep_for(std::chrono::milliseconds(5)); };
    return env;
  }
  // An entry that is missing fails the test under its name; an entry that is there but empty
  // passes and gives "".
  std::string Entry(CLauncher& l, const char* name) {
    std::string v;
    EXPECT_EQ(l.Settings().Lookup(name, &v), 0) << name;
    return v;
  }

  // Declared before the members that use its path, so it is built first and destroyed last.
  testkit::TempDir dir_;
  plat::DriveMap drives_;
  plat::HeadlessMessageBoxes boxes_;
  CWindowDesktop desktop_{{1024, 768, 32}};
  plat::RegistryStore registry_{dir_.Path() / "registry.txt"};
};

// Ends in a line feed and inside [Paths], so a test can append further keys such as ChkFile, or a
// new section. The product.ini it names exists only where a test writes it; elsewhere no installed
// version is found.
const std::string kPaths =
    "[Paths]\n"
    "IniFile=%ApRoot%\\product.ini\nIniGroup=Install\nIniKeyHD=HDPath\nIniKeyVersion=Ver\n"
    "Launch=%ApRoot%\\dabblix.exe\nLaunchArgs=\"a b\" c\\d\n"
    "Setup=%ApRoot%\\SETUP.EXE\nSetupArgs=/s\n";

// The order of the entries matters, because a value can refer only to names already in the table.
// ChkFile can use HDRoot, which was added before it, while Title refers to Launch, which comes
// later, and so ends as "%Launch" without its closing sign.
TEST_F(LauncherTest, TableFilledAtStart) {
  Files("[Product]\nShortTit=Art\nTitle=%Launch%\nPublisher=Makers\nVersion=1.5\n" + kPaths +
        "ChkFile=%HDRoot%\\art.dat\n");
  // The section is written "install" here and "Install" in IniGroup: letter case does not matter.
  // The backslash at the end of HDPath is dropped, so "%HDRoot%\art.dat" has a single one.
  dir_.WriteFile("app/product.ini", "[install]\nHDPath=C:\\Games\\Art\\\nVer=1.4\n");
  CLauncher l(Env());
  l.FillTable();
  EXPECT_EQ(l.SettingsFile(), "P:\\app\\vantrel.INI");
  std::vector<std::string> names;
  for (const auto& [n, v] : l.Settings().Entries()) names.push_back(n);
  EXPECT_EQ(names, (std::vector<std::string>{"ApRoot", "ShortTit", "Product", "Publisher", "Version",
                                             "WinDir", "WinSysDir", "HDRoot", "InstalledVersion", "ChkFile",
                                             "Launch", "LaunchArgs", "Setup", "SetupArgs"}));
  EXPECT_EQ(Entry(l, "ApRoot"), "P:\\app");
  EXPECT_EQ(Entry(l, "product"), "%Launch");  // Launch comes later
  EXPECT_EQ(Entry(l, "WinDir"), "C:\\WINDOWS");
  EXPECT_EQ(Entry(l, "WinSysDir"), "C:\\WINDOWS\\SYSTEM");
  EXPECT_EQ(Entry(l, "HDRoot"), "C:\\Games\\Art");
  EXPECT_EQ(Entry(l, "InstalledVersion"), "1.4");
  EXPECT_EQ(Entry(l, "ChkFile"), "C:\\Games\\Art\\art.dat");
  EXPECT_EQ(Entry(l, "Launch"), "P:\\app\\dabblix.exe");
  EXPECT_EQ(Entry(l, "LaunchArgs"), "\"a b\" c\\d");
  EXPECT_FALSE(DebugMessagesOn());

  // No IniFile: "QX.INI", section INSTMISC, whatever IniGroup says.
  Files("[Paths]\nIniGroup=MYGROUP\nIniKeyHD=HD\nIniKeyVersion=V\n",
        "[DEBUG]\nshowMsg=1 please\n[INSTMISC]\nHD=D:\\Art\nV=2.0\n[MYGROUP]\nHD=wrong\n");
  CLauncher q(Env());
  q.FillTable();
  EXPECT_EQ(Entry(q, "HDRoot"), "D:\\Art");
  EXPECT_EQ(Entry(q, "InstalledVersion"), "2.0");
  // A missing key still makes an entry, with an empty value; Entry would fail if there were none.
  EXPECT_EQ(Entry(q, "Launch"), "");
  // Only the first character of showMsg counts, so "1 please" switches the messages on.
  EXPECT_TRUE(DebugMessagesOn());
}

// NoInstall=1 settles the matter before the file or the version is looked at. Otherwise a check
// file, if one is named, must be there as a file, and the installed version must not be older than
// the product's. An absent version counts as 0: it fails against 1.0 but passes when the product
// names none either.
TEST_F(LauncherTest, InstallCheck) {
  dir_.WriteFile("c/Games/Art/art.dat", "x");
  struct Case {
    const char* name;
    std::string product;
    std::string chk;
    const char* installed_version;
    bool installed;
  } cases[] = {
      {"no install step", "NoInstall=1\nVersion=9", "C:\\missing.dat", "1.0", true},
      {"file and version", "Version=1.5", "C:\\GAMES\\ART\\ART.DAT", "1.5", true},
      {"file missing", "Version=1.5", "C:\\Games\\Art\\gone.dat", "1.5", false},
      {"folder is no file", "Version=1.5", "C:\\Games\\Art", "1.5", false},
      {"no check file", "Version=1.5", "", "1.5", true},
      {"older", "Version=1.5", "", "1.4", false},
      {"1.10 is older than 1.2", "Version=1.2", "", "1.10", false},
      {"1.50 is 1.5", "Version=1.5", "", "1.50", true},
      {"not a number", "Version=1.0", "", "new", false},
      {"nothing installed", "Version=1.0", "", nullptr, false},
      {"neither has a version", "", "", nullptr, true},
  };
  for (const auto& c : cases) {
    // A null version leaves "QX.INI" empty, so the key is missing altogether.
    Files("[Product]\n" + c.product + "\n[Paths]\nIniKeyVersion=Ver\nChkFile=" + c.chk + "\n",
          c.installed_version ? std::string("[INSTMISC]\nVer=") + c.installed_version + "\n" : "");
    CLauncher l(Env());
    l.FillTable();
    EXPECT_EQ(l.IsInstalled(), c.installed) << c.name;
  }
}

TEST_F(LauncherTest, InstalledStartsTheProductWithItsArguments) {
  Files("[Product]\nNoInstall=1\n" + kPaths);
  CLauncher l(Env());
  // The display was not switched, so the launcher returns without waiting for the product, and the
  // test has to wait for the file itself.
  EXPECT_EQ(l.LauncherMain(), 0);
  ASSERT_TRUE(Appears(Out("product")));
  // The first line is the folder the product ran in, which is the program's own. The quoted "a b"
  // arrives as one argument without its quotes, and the backslash in c\d stays.
  EXPECT_EQ(Lines(Out("product")),
            (std::vector<std::string>{fs::canonical(dir_.Path() / "app").string(), "a b", "c\\d"}));
  EXPECT_FALSE(fs::exists(Out("setup")));
  EXPECT_TRUE(boxes_.Boxes().empty());
}

// Saved as UTF-8 with a byte-order mark, as many editors save it: the first
// section counts like any other.
TEST_F(LauncherTest, ASettingsFileWithAByteOrderMarkKeepsItsFirstSection) {
  // The missing check file makes the test tell: if the mark hid [Product], NoInstall would not be
  // seen, the product would count as not installed and the setup program would start.
  Files("\xEF\xBB\xBF[Product]\r\nNoInstall=1\r\n" + kPaths + "ChkFile=%ApRoot%\\missing.dat\n");
  EXPECT_EQ(CLauncher(Env()).LauncherMain(), 0);
  EXPECT_TRUE(Appears(Out("product")));
  EXPECT_FALSE(fs::exists(Out("setup")));
  EXPECT_TRUE(boxes_.Boxes().empty());
}

// Paths whose folders begin with "n" or "t" after a backslash are used as
// written: installed in C:\Games\new and started from C:\tools\Art, the
// product starts, not the setup program. Texts shown still decode "\n".
TEST_F(LauncherTest, InstallFoldersWithEscapeLettersAreFound) {
  fs::create_directories(dir_.Path() / "c" / "tools" / "Art");
  // Leaves the same result file as the script in app, so the folder in its first line shows which
  // of the two ran.
  WriteProgram(dir_.Path() / "c" / "tools" / "Art" / "dabblix", Out("product"));
  dir_.WriteFile("c/Games/new/art.dat", "x");
  const std::string strings = "[Strings]\nMayInstall=Install\\nnow?\nMayInstallTit=Art\\tWorks\n";
  Files(
      "[Product]\nVersion=1.5\n[Paths]\nIniFile=%ApRoot%\\product.ini\nIniGroup=Install\n"
      "IniKeyHD=HDPath\nIniKeyVersion=Ver\nChkFile=%HDRoot%\\art.dat\n"
      "Launch=C:\\tools\\Art\\dabblix.exe\nLaunchArgs=C:\\temp\\new.txt\n"
      "Setup=%ApRoot%\\SETUP.EXE\nSetupArgs=/s\n" +
      strings);
  dir_.WriteFile("app/product.ini", "[install]\nHDPath=C:\\Games\\new\\\nVer=1.5\n");
  {
    CLauncher l(Env());
    l.FillTable();
    EXPECT_EQ(Entry(l, "HDRoot"), "C:\\Games\\new");
    EXPECT_EQ(Entry(l, "ChkFile"), "C:\\Games\\new\\art.dat");
    EXPECT_EQ(Entry(l, "Launch"), "C:\\tools\\Art\\dabblix.exe");
  }
  EXPECT_EQ(CLauncher(Env()).LauncherMain(), 0);
  ASSERT_TRUE(Appears(Out("product")));
  EXPECT_EQ(Lines(Out("product")),
            (std::vector<std::string>{fs::canonical(dir_.Path() / "c" / "tools" / "Art").string(),
                                      "C:\\temp\\new.txt"}));
  EXPECT_FALSE(fs::exists(Out("setup")));
  EXPECT_TRUE(boxes_.Boxes().empty());

  // Not installed (the check file gone): the question's texts decode their escapes.
  fs::remove(dir_.Path() / "c" / "Games" / "new" / "art.dat");
  // The version still matches, so the missing check file alone leads to the question.
  boxes_.PushAnswer(plat::IDNO);
  EXPECT_EQ(CLauncher(Env()).LauncherMain(), 0);
  ASSERT_EQ(boxes_.Boxes().size(), 1u);
  EXPECT_EQ(boxes_.Boxes()[0].text, "Install\nnow?");
  EXPECT_EQ(boxes_.Boxes()[0].caption, "Art\tWorks");
}

// The product's names are texts and decode their escapes, as the messages
// do; the paths beside them keep their backslashes.
TEST_F(LauncherTest, ProductNamesDecodeTheirEscapes) {
  // In the file Title has two backslashes, which decode to one. ChkFile has "\n" in its path and
  // must keep it as written.
  Files("[Product]\nShortTit=Art\\tKit\nTitle=Kid\\\\Pix\nPublisher=A\\nB\nVersion=1.5\n" + kPaths +
        "ChkFile=C:\\new\\art.dat\n");
  CLauncher l(Env());
  l.FillTable();
  EXPECT_EQ(Entry(l, "ShortTit"), "Art\tKit");
  EXPECT_EQ(Entry(l, "Product"), "Kid\\Pix");
  EXPECT_EQ(Entry(l, "Publisher"), "A\nB");
  EXPECT_EQ(Entry(l, "ChkFile"), "C:\\new\\art.dat");
}

TEST_F(LauncherTest, NotInstalledAsksAndStartsTheSetupProgram) {
  // No installed version is found and the product asks for 2, so each run below takes the path of
  // a product not installed.
  const std::string strings = "[Strings]\nMayInstall=Install now?\nMayInstallTit=Art\n";
  // No: nothing starts.
  Files("[Product]\nVersion=2\n" + kPaths + strings);
  boxes_.PushAnswer(plat::IDNO);
  // Declining is not a failure: the exit code is 0.
  EXPECT_EQ(CLauncher(Env()).LauncherMain(), 0);
  ASSERT_EQ(boxes_.Boxes().size(), 1u);
  EXPECT_EQ(boxes_.Boxes()[0].text, "Install now?");
  EXPECT_EQ(boxes_.Boxes()[0].style, plat::MB_YESNO | plat::MB_ICONWARNING);
  // Yes: the setup program.
  boxes_.Clear();
  boxes_.PushAnswer(plat::IDYES);
  EXPECT_EQ(CLauncher(Env()).LauncherMain(), 0);
  ASSERT_TRUE(Appears(Out("setup")));
  // The folder is the first line, so the only argument is the last.
  EXPECT_EQ(Lines(Out("setup")).back(), "/s");
  EXPECT_FALSE(fs::exists(Out("product")));
  // Without the question's caption: no question.
  fs::remove(Out("setup"));
  boxes_.Clear();
  // The result file of the run before was removed, or Appears would find that one. The setup
  // program now starts without asking.
  Files("[Product]\nVersion=2\n" + kPaths + "[Strings]\nMayInstall=Install now?\n");
  EXPECT_EQ(CLauncher(Env()).LauncherMain(), 0);
  EXPECT_TRUE(Appears(Out("setup")));
  EXPECT_TRUE(boxes_.Boxes().empty());
}

TEST_F(LauncherTest, ShellErrorsShowTheSettingsTexts) {
  Files(
      "[Product]\nNoInstall=1\n[Paths]\nLaunch=%ApRoot%\\nothere.exe\n"
      "[Strings]\nFileNotFound=Art is not there.\nFileNotFoundTit=Art\n");
  CLauncher l(Env());
  l.FillTable();
  // The folder exists and the file does not, which gives "file not found"; below, the folder is
  // missing too and the code is "path not found". Each call shows one box.
  EXPECT_EQ(l.StartProgram("P:\\app\\nothere.exe", "").h_inst_app, plat::SE_ERR_FNF);
  EXPECT_EQ(l.StartProgram("P:\\nofolder\\x.exe", "").h_inst_app, plat::SE_ERR_PNF);  // texts missing
  ASSERT_EQ(boxes_.Boxes().size(), 2u);
  EXPECT_EQ(boxes_.Boxes()[0].text, "Art is not there.");
  EXPECT_EQ(boxes_.Boxes()[0].caption, "Art");
  EXPECT_EQ(boxes_.Boxes()[0].style, plat::MB_OK | plat::MB_ICONWARNING);
  // Without texts of its own the box names the program and the reason.
  EXPECT_EQ(boxes_.Boxes()[1].text, "Could not start P:\\nofolder\\x.exe (" +
                                        (dir_.Path() / "nofolder" / "x.exe").string() +
                                        "): its folder does not exist.");
  EXPECT_EQ(boxes_.Boxes()[1].caption, "vantrel");
  // No Launch at all: the empty path is refused the same way, and the
  // launcher ends with a failure.
  boxes_.Clear();
  Files("[Product]\nNoInstall=1\n");
  EXPECT_EQ(CLauncher(Env()).LauncherMain(), 2);
  ASSERT_EQ(boxes_.Boxes().size(), 1u);
  // A Launch in a folder that does not exist, and a product that may not run.
  std::ofstream(dir_.Path() / "app" / "locked") << "#!/bin/sh\n";
  // No execute bit for anyone, so that even root is refused.
  chmod((dir_.Path() / "app" / "locked").c_str(), 0644);
  const struct {
    const char* launch;
    const char* says;
  } failures[] = {
      {"%ApRoot%\\gone\\dabblix.exe", "its folder does not exist"},
      {"%ApRoot%\\locked.exe", "access denied"},
  };
  for (const auto& f : failures) {
    boxes_.Clear();
    Files(std::string("[Product]\nNoInstall=1\n[Paths]\nLaunch=") + f.launch + "\n");
    EXPECT_EQ(CLauncher(Env()).LauncherMain(), 2) << f.launch;
    ASSERT_EQ(boxes_.Boxes().size(), 1u) << f.launch;
    EXPECT_NE(boxes_.Boxes()[0].text.find(f.says), std::string::npos) << boxes_.Boxes()[0].text;
  }
}

TEST_F(LauncherTest, ASettingsFileThatCannotBeReadIsNamedAndEndsTheLauncher) {
  std::string utf16;
  // Puts a zero byte after each character, which is UTF-16 with the low byte first; the matching
  // byte-order mark is added in the table below.
  for (char c : std::string("[Product]\r\nNoInstall=1\r\n")) utf16 += std::string{c, '\0'};
  // An absent text and an empty one are different cases: no file, and a file of no length. The
  // binary text gives its length of 14 because it contains zero bytes, at which a plain literal
  // would end. Its first byte is a literal of its own, as the "E" after it would be read as part
  // of the hexadecimal escape.
  const struct {
    const char* name;
    std::optional<std::string> text;  // none: no file
    const char* says;
  } cases[] = {
      {"missing", std::nullopt, "is missing"},
      {"empty", "", "is empty"},
      {"binary",
       std::string("\x7f"
                   "ELF\0\1\2\3junk\0\0",
                   14),
       "is not a text file"},
      {"UTF-16", "\xFF\xFE" + utf16, "UTF-16"},
  };
  for (const auto& c : cases) {
    boxes_.Clear();
    // Removed before each case, so that the one without a text really finds no file.
    fs::remove(dir_.Path() / "app" / "vantrel.ini");
    if (c.text) dir_.WriteFile("app/vantrel.ini", *c.text);
    EXPECT_EQ(CLauncher(Env()).LauncherMain(), 2) << c.name;
    ASSERT_EQ(boxes_.Boxes().size(), 1u) << c.name;
    const std::string& text = boxes_.Boxes()[0].text;
    EXPECT_NE(text.find(c.says), std::string::npos) << text;
    // Named as the launcher's own name gives it (in whatever letter case).
    EXPECT_NE(text.find((dir_.Path() / "app" / "vantrel.").string()), std::string::npos) << text;
    EXPECT_FALSE(fs::exists(Out("product"))) << c.name;
  }
}

TEST_F(LauncherTest, ASecondStartRaisesTheRunningProduct) {
  Files("[Product]\nNoInstall=1\nWinTitle=Art Studio\nWinClass=VNMWndClass\n" + kPaths,
        "[DEBUG]\nshowMsg=1\n");
  CInstanceLock running;
  // Holding the lock under the product's name makes the test itself the running product, and
  // RaiseRequested later shows whether the launcher asked it to come forward.
  ASSERT_TRUE(running.Acquire(dir_.Path() / "locks", "dabblix"));
  EXPECT_EQ(CLauncher(Env()).LauncherMain(), 0);
  EXPECT_FALSE(Appears(Out("product"), 30));
  bool raised = false;
  // The request may take a moment to arrive, so it is polled for about half a second.
  for (int i = 0; i < 100 && !raised; ++i) {
    raised = running.RaiseRequested();
    if (!raised) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_TRUE(raised);
  ASSERT_FALSE(boxes_.Boxes().empty());
  // With debug messages on, earlier steps show boxes of their own; this one must be the last.
  EXPECT_EQ(boxes_.Boxes().back().text, "Application is already running");
}

TEST_F(LauncherTest, ASecondLauncherSaysTheProductIsAlreadyRunning) {
  Files("[Product]\nNoInstall=1\nWinTitle=Art Studio\n" + kPaths);
  CInstanceLock running;
  ASSERT_TRUE(running.Acquire(dir_.Path() / "locks", "dabblix"));
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(CLauncher(Env()).LauncherMain(), 0);
  // The whole output is compared, so any other line on stderr would fail the test. The name in it
  // is WinTitle.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "vantrel: Art Studio is already running; it was brought to the front\n");
}

// The check depends on WinTitle: without it the product starts although the lock is held.
TEST_F(LauncherTest, NoTitleNoRunningCheck) {
  Files("[Product]\nNoInstall=1\n" + kPaths);
  CInstanceLock running;
  ASSERT_TRUE(running.Acquire(dir_.Path() / "locks", "dabblix"));
  EXPECT_EQ(CLauncher(Env()).LauncherMain(), 0);
  EXPECT_TRUE(Appears(Out("product")));
}

TEST_F(LauncherTest, OlderUninstallEntriesAreRemoved) {
  const std::string base = kUninstallKey;
  for (const char* k :
       {"Art_1.0", "art_1.01", "Art_1.04", "Art_1.05", "Art_0.9", "Other_1.0", "Art_1.02\\Sub"})
    ASSERT_TRUE(registry_.CreateKey(plat::RegRoot::kLocalMachine, base + "\\" + k));
  Files("[Product]\nShortTit=Art\nVersion=1.05\n");
  CLauncher l(Env());
  l.FillTable();
  // For version 1.05 the names 1.0 to 1.04 are tried. Art_1.0, art_1.01 (letter case does not
  // matter) and Art_1.04 are deleted, which makes 3. Art_1.02 has a key below it and stays, as do
  // the product's own version, the one below 1.0 and the other product.
  EXPECT_EQ(l.RemoveOldUninstallEntries(), 3);
  EXPECT_EQ(registry_.SubKeys(plat::RegRoot::kLocalMachine, base),
            (std::vector<std::string>{"Art_1.05", "Art_0.9", "Other_1.0", "Art_1.02"}));

  // Debug messages name every key tried and every key deleted.
  Files("[Product]\nShortTit=Art\nVersion=1.03\n", "[DEBUG]\nshowMsg=1\n");
  // The first run deleted this key, so it is made again to give the second run something to
  // delete.
  ASSERT_TRUE(registry_.CreateKey(plat::RegRoot::kLocalMachine, base + "\\Art_1.0"));
  CLauncher d(Env());
  d.FillTable();
  // FillTable has to run first, since it switches the messages on; after that just the boxes of
  // the removal are wanted.
  boxes_.Clear();
  EXPECT_EQ(d.RemoveOldUninstallEntries(), 1);
  std::vector<std::string> seen;
  for (const auto& b : boxes_.Boxes()) seen.push_back(b.caption + ":" + b.text);
  // The texts are compared to the letter, their spelling included. The first caption ends in a
  // colon of its own, hence the two in a row. A deletion is reported directly after the attempt it
  // belongs to.
  EXPECT_EQ(seen, (std::vector<std::string>{"Attepting to look for Uninstall for::Art_1.0",
                                            "Deleted old uninstall referance:Art_1.0",
                                            "Attepting to look for Uninstall for::Art_1.01",
                                            "Attepting to look for Uninstall for::Art_1.02"}));

  // No uninstall key: nothing else.
  boxes_.Clear();
  // The file does not exist, so this registry has no uninstall key at all.
  plat::RegistryStore empty(dir_.Path() / "none.txt");
  LauncherEnv env = Env();
  env.registry = &empty;
  CLauncher n(env);
  n.FillTable();
  EXPECT_EQ(n.RemoveOldUninstallEntries(), 0);
  ASSERT_EQ(boxes_.Boxes().size(), 1u);
  EXPECT_EQ(boxes_.Boxes()[0].text, "Couldn't open Microsoft Uninstall path in Registry");
}

TEST_F(LauncherTest, ChangedDisplayWaitsForTheProduct) {
  // The script sleeps a second before it writes. The mode fits the desktop and counts as changed,
  // so the launcher must wait, and the check below looks for the file just once, with no further
  // waiting.
  WriteProgram(dir_.Path() / "app" / "dabblix", Out("product"), 1);
  Files("[Product]\nNoInstall=1\nVideoMode=640x480x65536\n" + kPaths);
  EXPECT_EQ(CLauncher(Env()).LauncherMain(), 0);
  // The product has ended when the launcher ends.
  EXPECT_TRUE(fs::exists(Out("product")));
}

// Whether a process is there and not just waiting to be reaped.
bool Alive(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  // The state letter follows the program's name, which stands in parentheses and may contain ") "
  // itself, so the last one is searched for. "Z" is a process that has ended but has not been
  // reaped.
  const auto paren = line.rfind(") ");
  return paren != std::string::npos && paren + 2 < line.size() && line[paren + 2] != 'Z';
}

// The launcher forked with `env`, started on a product that notes its
// process id and sleeps, in a display mode that makes the launcher wait.
struct WaitingLauncher {
  pid_t launcher = -1;
  // 0 means that no process id was read. It must not reach kill, where 0 would signal the test's
  // own process group.
  pid_t product = 0;
};

class LauncherWaitTest : public LauncherTest {
 protected:
  WaitingLauncher Fork(const LauncherEnv& env) {
    const fs::path pid_file = dir_.Path() / "product.pid";
    // `exec` puts the sleep in the shell's place under the same process id, so the id noted is
    // that of the process that stays. The rename again keeps a half-written file from being read.
    std::ofstream(dir_.Path() / "app" / "dabblix")
        << "#!/bin/sh\necho $$ > '" << pid_file.string() << ".tmp'\nmv '" << pid_file.string() << ".tmp' '"
        << pid_file.string() << "'\nexec sleep 60\n";
    Files("[Product]\nNoInstall=1\nVideoMode=640x480x65536\n" + kPaths);
    WaitingLauncher w;
    w.launcher = fork();
    // The child is a copy of the whole test program. `_exit` ends it without exit handlers and
    // without the destructors of the copied fixture, which belong to the parent.
    if (w.launcher == 0) _exit(CLauncher(env).LauncherMain());
    if (w.launcher > 0 && Appears(pid_file)) std::ifstream(pid_file) >> w.product;
    return w;
  }
  // The launcher's status when it ended by itself within 10 seconds; else it
  // is killed. The product is killed if still there.
  std::optional<int> End(const WaitingLauncher& w) {
    int status = 0;
    pid_t ended = 0;
    for (int i = 0; i < 1000 && ended == 0; ++i) {
      // Gives 0 while the launcher still runs, so the loop ends as soon as it has ended. 1000
      // turns of 10 ms are the 10 seconds.
      ended = waitpid(w.launcher, &status, WNOHANG);
      if (ended == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (ended == 0) {
      kill(w.launcher, SIGKILL);
      // Reaps the killed launcher, so that no dead process is left behind.
      waitpid(w.launcher, &status, 0);
      return std::nullopt;
    }
    return status;
  }
  void TearDown() override {
    // The scripts sleep for a minute, and one test leaves the product running on purpose, so it is
    // killed here whatever the outcome.
    if (w_.product > 0) kill(w_.product, SIGKILL);
    LauncherTest::TearDown();
  }
  WaitingLauncher w_;
};

// Ended while it waits (a `kill`, the session's end), the launcher passes
// the end on to the product it started, waits for it and ends.
TEST_F(LauncherWaitTest, AnEndWhileWaitingIsPassedOnToTheProduct) {
  w_ = Fork(Env());
  ASSERT_GT(w_.launcher, 0);
  ASSERT_GT(w_.product, 0);
  // Sent once the product's id is known, so there is a product to pass the end on to.
  ASSERT_EQ(kill(w_.launcher, SIGTERM), 0);
  const auto status = End(w_);
  EXPECT_FALSE(Alive(w_.product));
  ASSERT_TRUE(status) << "the launcher did not end";
  // A launcher killed by the signal itself would not count as exited; it has to handle the signal
  // and return.
  EXPECT_TRUE(WIFEXITED(*status)) << "the launcher did not end by itself";
}

// Once the product is seen to have ended, its process id may be another
// process's: an end that comes later (here while the display is restored)
// goes to nobody. The product, still running, stands for that process.
TEST_F(LauncherWaitTest, AnEndAfterTheProductEndedIsPassedOnToNobody) {
  // Passes the other calls on to an ordinary desktop, so the mode counts as changed and the
  // launcher gets as far as restoring. Restore runs in the forked launcher, so the signal reaches
  // that process and not the test.
  class EndRequestedOnRestore final : public CDesktop {
   public:
    plat::DisplayMode Current() override { return inner_.Current(); }
    bool HasMode(const plat::DisplayMode& m) override { return inner_.HasMode(m); }
    int Change(const plat::DisplayMode& m) override { return inner_.Change(m); }
    void Restore() override { raise(SIGTERM); }

   private:
    CWindowDesktop inner_{{1024, 768, 32}};
  } desktop;
  LauncherEnv env = Env();
  env.desktop = &desktop;
  // Reports the end at once although the product sleeps on, which separates what the launcher
  // believes from what is running.
  env.poll = [](pid_t) { return plat::ProcessState::kEnded; };
  w_ = Fork(env);
  ASSERT_GT(w_.launcher, 0);
  ASSERT_GT(w_.product, 0);
  const auto status = End(w_);
  ASSERT_TRUE(status) << "the launcher did not end";
  EXPECT_TRUE(WIFEXITED(*status));
  // Looked at after the launcher has ended; a signal passed on would have ended the sleep.
  EXPECT_TRUE(Alive(w_.product));
}

TEST_F(LauncherTest, CancelledWarningStartsNothing) {
  // A mode larger than the desktop cannot be had; on a 256-colour desktop
  // the warning asks.
  CWindowDesktop eight_bit({1024, 768, 8});
  LauncherEnv env = Env();
  env.desktop = &eight_bit;
  Files("[Product]\nNoInstall=1\nVideoMode=2048x1536x256\nVideoWarn=256\n" + kPaths);
  boxes_.PushAnswer(plat::IDCANCEL);
  // Exit code 1 stands for the cancelled warning, unlike 0 for a declined setup and 2 for a failed
  // start.
  EXPECT_EQ(CLauncher(env).LauncherMain(), 1);
  EXPECT_FALSE(Appears(Out("product"), 30));
}

// The size fits the desktop and 8 bits are among the depths it takes, so the mode can be had and
// VideoWarn is not consulted.
TEST_F(LauncherTest, TwoHundredFiftySixColoursStartOnATrueColourDesktopWithoutAWarning) {
  Files("[Product]\nNoInstall=1\nVideoMode=640x480x256\nVideoWarn=256\n" + kPaths);
  EXPECT_EQ(CLauncher(Env()).LauncherMain(), 0);
  EXPECT_TRUE(Appears(Out("product")));
  EXPECT_TRUE(boxes_.Boxes().empty());
}

TEST_F(LauncherTest, CancelOnADebugMessageEndsTheLauncher) {
  Files("[Product]\nNoInstall=1\n" + kPaths, "[DEBUG]\nshowMsg=1\n");
  boxes_.PushAnswer(plat::IDCANCEL);  // on "Application Doesn't have an install"
  // Cancel on a debug message throws LauncherExit with code 0, which LauncherMain turns into its
  // result. It happens at the first box, before anything is started, so there is one box and no
  // product.
  EXPECT_EQ(CLauncher(Env()).LauncherMain(), 0);
  EXPECT_FALSE(Appears(Out("product"), 30));
  ASSERT_EQ(boxes_.Boxes().size(), 1u);
}

}  // namespace
