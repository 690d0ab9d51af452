/*
 * Answers host messages on a bus from settings text and fixed values, and records what was asked
 * for a test to inspect. Init subscribes the ids; HandleMessage then logs each message before
 * choosing by id. Settings are looked up by Value, paths go on through ResolvePath, and text
 * leaves through CopyOut into the sender's buffer. The bus must outlive this object or be let go
 * by DeInit first, since the destructor still calls it.
 */
#include "testkit/fake_host.h"

#include <algorithm>
#include <cstring>

#include "common/msgids.h"

namespace testkit {

namespace {

// Copies at most size - 1 characters and a zero; answers the count copied.
MsgWord CopyOut(const std::string& text, char* buffer, MsgWord size) {
  // Checked before size - 1 is made unsigned, where a size of 0 would become huge. With size 4,
  // "SaveDir" is copied as "Sav" and a zero, answering 3.
  if (!buffer || size < 1) return 0;
  const std::size_t n = std::min<std::size_t>(text.size(), static_cast<std::size_t>(size - 1));
  std::memcpy(buffer, text.data(), n);
  buffer[n] = '\0';
  return static_cast<MsgWord>(n);
}

// The root of the drive of a path: up to and including the first "\" after
// its first two characters.
std::string DriveRoot(const std::string& path) {
  // Starting at index 2 passes over the two leading slashes of a network path. "C:\GAME\START.ZUL"
  // gives "C:\", and "\\server\share" gives "\\server\".
  const std::size_t slash = path.find('\\', 2);
  return slash == std::string::npos ? path + "\\" : path.substr(0, slash + 1);
}

// The value from its third character, or its fourth when the third is "\".
std::string AfterToken(const std::string& value) {
  if (value.size() <= 2) return "";
  // Drops the separator because DriveRoot's result already ends in one: "$:\DATA" and "$:DATA"
  // both leave "DATA".
  return value.substr(value[2] == '\\' ? 3 : 2);
}

}  // namespace

FakeHost::FakeHost(std::string book_ini, Journal* journal)
    : book_(plat::ProfileFile::Parse(book_ini)), journal_(journal) {}

FakeHost::~FakeHost() {
  if (bus_) bus_->UnsubscribeAll(this);
}

bool FakeHost::Init(CDispatcher* bus) {
  if (!bus) return false;
  bus_ = bus;
  bus_->Subscribe(this, MSG_GET_MAIN_WINDOW, MSG_HIDE_SYSTEM_CURSOR);
  bus_->Subscribe(this, MSG_GET_APP_WINDOW, MSG_GET_APP_WINDOW);
  bus_->Subscribe(this, MSG_INI_GET_INT, MSG_INI_GET_PATH);
  // Some of these, such as MSG_SET_SAVE_DIR, have no case in HandleMessage and are only recorded.
  for (std::uint32_t id : {MSG_INI_GET_STRING_TEXT, MSG_SET_SAVE_DIR, MSG_CLEAR_SAVE_DIR, MSG_GET_REPORT_DIR,
                           MSG_MESSAGE_BOX, MSG_GET_SHOW_PRINT_DIALOG})
    bus_->Subscribe(this, id, id);
  return true;
}

void FakeHost::DeInit() {
  if (!bus_) return;
  bus_->UnsubscribeAll(this);
  // Makes a second DeInit, and the destructor after it, do nothing.
  bus_ = nullptr;
}

std::vector<std::int32_t> FakeHost::Ids() const {
  std::vector<std::int32_t> ids;
  for (const auto& r : log_) ids.push_back(r.id);
  return ids;
}

int FakeHost::Count(std::int32_t id) const {
  return static_cast<int>(
      std::count_if(log_.begin(), log_.end(), [id](const auto& r) { return r.id == id; }));
}

std::optional<std::string> FakeHost::Value(const char* section, const char* key) const {
  if (!section || !key) return std::nullopt;
  return book_.Get(section, key);
}

std::optional<std::string> FakeHost::ResolvePath(const std::string& value) const {
  if (value.size() < 2) return std::nullopt;
  // The marks come before the drive test, since "$:\DATA" also has a colon in second place and
  // would pass for a full path. With windows_dir_ "C:\WINDOWS" it becomes "C:\DATA".
  if (value[0] == '$') return DriveRoot(windows_dir_) + AfterToken(value);
  if (value[0] == '~') return (data_root_.empty() ? DriveRoot(book_path_) : data_root_) + AfterToken(value);
  if (value[1] == ':' || value[0] == '\\' || value[1] == '\\') return value;
  const std::string& base = data_root_.empty() ? book_path_ : data_root_;
  // Keeps the base up to its last slash, so "SAVE" beside "C:\GAME\START.ZUL" becomes
  // "C:\GAME\SAVE". A data_root_ must end in a slash, or its last folder is dropped here.
  return base.substr(0, base.rfind('\\') + 1) + value;
}

int FakeHost::HandleMessage(MessageRecord* msg, MsgWord* result) {
  // The result is recorded as it arrived, before this handler writes its own.
  log_.push_back(
      {msg->id, std::vector<MsgWord>(msg->Args(), msg->Args() + std::max(msg->count, 0)), *result});
  if (journal_) journal_->push_back("host:" + std::to_string(msg->id));

  switch (msg->id) {
    case MSG_INI_GET_INT: {
      // An empty value counts as missing here and yields the default, whereas MSG_INI_GET_STRING
      // copies it out as empty text.
      auto v = Value(msg->PtrArg<const char>(0), msg->PtrArg<const char>(1));
      *result = (v && !v->empty()) ? plat::ParseProfileInt(*v) : msg->IntArg(2);
      return 1;
    }
    case MSG_INI_GET_STRING: {
      auto v = Value(msg->PtrArg<const char>(0), msg->PtrArg<const char>(1));
      const char* def = msg->PtrArg<const char>(2);
      *result = CopyOut(v ? *v : std::string(def ? def : ""), msg->PtrArg<char>(3), msg->Arg(4));
      return 1;
    }
    case MSG_INI_GET_PATH: {
      auto v = Value(msg->PtrArg<const char>(0), msg->PtrArg<const char>(1));
      const char* def = msg->PtrArg<const char>(2);
      // A path shorter than two characters does not resolve: the result is 0 and the buffer stays
      // untouched.
      auto path = ResolvePath(v ? *v : std::string(def ? def : ""));
      *result = path ? CopyOut(*path, msg->PtrArg<char>(3), msg->Arg(4)) : 0;
      return 1;
    }
    case MSG_GET_SAVE_DIR: {
      // A save_dir_ is used as it stands; only the folder from the settings gets a closing slash.
      // ResolvePath never answers an empty path, so back() has a character to read.
      std::optional<std::string> dir = save_dir_;
      if (!dir) {
        auto v = Value("Common", "SaveDir");
        if (v) dir = ResolvePath(*v);
        if (dir && dir->back() != '\\') *dir += '\\';
      }
      if (!dir || dir->empty()) {
        *result = 0;
        return 1;
      }
      // The result is a flag rather than a length, so a folder cut to fit the buffer also answers
      // 1.
      CopyOut(*dir, msg->PtrArg<char>(0), msg->Arg(1));
      *result = 1;
      return 1;
    }
    case MSG_MESSAGE_BOX: {
      const std::int32_t set = msg->IntArg(2);
      std::int32_t answer = 1;  // OK alone
      // set & -set keeps the lowest set bit: 65 gives 1, 70 and 6 give 2, 80 gives 16 and 56 gives
      // 8.
      if (set == 65 || set == 70 || set == 6 || set == 80 || set == 56)
        answer = set & -set;  // its first button
      // A queued answer replaces the default, one per box in order, and is not checked against the
      // buttons in set.
      if (!box_answers_.empty()) {
        answer = box_answers_.front();
        box_answers_.pop_front();
      }
      const char* text = msg->PtrArg<const char>(0);
      const char* caption = msg->PtrArg<const char>(1);
      boxes_.push_back({text ? text : "", caption ? caption : "", set, answer});
      *result = answer;
      return 1;
    }
    case MSG_HOST_SET_PALETTE: {
      PaletteCall call{msg->IntArg(2), msg->IntArg(3), {}};
      const auto* entries = msg->PtrArg<const std::uint8_t>(0);
      // Limits only the entries read, four bytes each; call.count keeps the number as sent.
      const std::int32_t n = std::clamp(call.count, 0, 256);
      for (std::int32_t i = 0; entries && i < n; ++i)
        call.entries.push_back({entries[4 * i], entries[4 * i + 1], entries[4 * i + 2], entries[4 * i + 3]});
      palettes_.push_back(std::move(call));
      return 1;
    }
    case MSG_GET_SCREEN_WIDTH:
      *result = 640;
      return 1;
    case MSG_GET_SCREEN_HEIGHT:
      *result = 480;
      return 1;
    case MSG_GET_SCREEN_PITCH:
      *result = 640 * 4;
      return 1;
    case MSG_GET_SCREEN_FORMAT:
      *result = 0;
      return 1;
    default:
      return 1;  // recorded only
  }
}

}  // namespace testkit
