#include "engine/foundation/qxcopy.h"

#include <algorithm>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include "engine/foundation/diag.h"
#include "engine/foundation/errors.h"
#include "engine/foundation/filefind.h"
#include "engine/foundation/logs.h"
#include "engine/foundation/memconfig.h"
#include "engine/foundation/sysmeasure.h"
#include "engine/foundation/xfpath.h"
#include "engine/foundation/xfstat.h"
#include "engine/foundation/xfstream.h"
#include "platform/regular_file.h"

namespace {

using FileId = std::pair<dev_t, ino_t>;

struct CopyState {
  int files = 0;
  int directories = 0;
  bool verbose = false;
  int depth = 0;
  // The folders and files this copy made where there were none. A folder
  // copied into itself meets them in the listings of its subfolders; they
  // were not there when the copy began and are not copied again.
  std::set<FileId> made;
};
CopyState g_g;

template <class... Parts>
void Note(const Parts&... parts) {
  if (!g_g.verbose) return;
  ZulLog log;
  (log.stream() << ... << parts);
}

// A name from a listing that stands for one entry of the folder: never a
// way up, never a drive, never a path of several components.
bool PlainName(const char* name) {
  std::string n = name ? name : "";
  if (n.empty() || n == "." || n == ".." || n.size() > XfPath::kMaxComponent) return false;
  return n.find_first_of("\\/:") == std::string::npos;
}

// A folder's entry: the name as the listing gives it, never read as a token.
XfPath Child(const XfPath& folder, const char* name) {
  std::string n = name;
  for (char& c : n)
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  XfPath child = folder;
  child.setDirectory(false);
  child.addComponent(n.c_str());
  child.setLiteral(true);
  return child;
}

// A path text as a caller gives it: its tokens replaced once, then taken as
// it stands.
XfPath Expanded(const char* text) {
  XfPath p(text);
  p.expandTokens();
  if (p.kind() != XfPath::kNone && !p.hasTokens()) p.setLiteral(true);
  return p;
}

std::optional<FileId> HostId(const XfPath& path) {
  const std::string host = Xf_hostName(path);
  struct stat st;
  if (host.empty() || ::stat(host.c_str(), &st) != 0) return std::nullopt;
  return FileId{st.st_dev, st.st_ino};
}

void NoteMade(const XfPath& path) {
  if (auto id = HostId(path)) g_g.made.insert(*id);
}

bool WasMade(const XfPath& path) {
  if (g_g.made.empty()) return false;
  auto id = HostId(path);
  return id && g_g.made.count(*id) != 0;
}

bool SameHostFile(const std::string& a, const std::string& b) {
  struct stat sa, sb;
  if (a.empty() || b.empty() || ::stat(a.c_str(), &sa) != 0 || ::stat(b.c_str(), &sb) != 0) return false;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// A destination resolved as it stands on disk: a link file there is a file
// to replace, never a way to somewhere outside the destination.
void ResolveDestination(XfStat* st, const XfPath& destination) {
  const bool savedSwitch = Xf_alternateHomeSwitch();
  const bool follow = Xf_followLinks();
  Xf_setAlternateHomeSwitch(false);
  Xf_setFollowLinks(false);
  st->resolve(destination);
  Xf_setFollowLinks(follow);
  Xf_setAlternateHomeSwitch(savedSwitch);
}

// Where a destination leads: its host file, or "" with the result; whether
// a file is there already.
std::string DestinationHost(const XfPath& destination, XfPath* where, bool* exists, int* result) {
  XfStat st;
  ResolveDestination(&st, destination);
  *result = qxcopy::kCannotCreate;
  const bool missingLast = st.status() == kXfNoSuchFile && st.rest().count() == 0;
  if ((st.status() != kXfResolved && !missingLast) || st.isInBale() ||
      (st.status() == kXfResolved && st.isDirectory()))
    return "";
  *where = st.path();
  *exists = st.status() == kXfResolved;
  return Xf_hostName(st.path());
}

int CopyOneFile(const XfPath& source, const XfPath& destination, std::int64_t size) {
  ScratchBuffer buffer(4096);
  char* buf = buffer.as<char>();
  const std::string from = source.toString();
  const std::string to = destination.toString();
  Note("Copying ", from, " --> ", to, "\n");
  XfIStream in(source, xfmode::kBinary);
  if (!in) {
    Note("\n\tError: Couldn't open file ", from, "\n", XfError(Xf_lastStatus(), from.c_str()).message());
    return qxcopy::kCannotOpen;
  }
  if (destination.ownDrive() &&
      Xf_driveFreeSpace(char(destination.ownDrive())) < std::uint64_t(std::max<std::int64_t>(size, 0)))
    return qxcopy::kNoSpace;
  XfPath where;
  bool existed = false;
  int failure = qxcopy::kCannotCreate;
  const std::string host = DestinationHost(destination, &where, &existed, &failure);
  if (host.empty() || Xf_statCache().holdsCopy(where)) {
    Note("\n\tError: Couldn't create file ", to, "\n", XfError(Xf_lastStatus(), to.c_str()).message());
    return failure;
  }
  // A copy onto its own source (the same file under another name, or the
  // bale that holds the member) would destroy what it reads.
  XfStat src(source);
  if (src.status() == kXfResolved && SameHostFile(Xf_hostName(src.realPath()), host)) {
    Note("Can't duplicate source in the same directory!\n");
    return qxcopy::kFailed;
  }
  // Written beside the destination and put in its place when whole; a
  // destination marked read-only is kept.
  plat::FileReplacement out;
  if (!out.Begin(host)) {
    Note("\n\tError: Couldn't create file ", to, "\n");
    return qxcopy::kCannotCreate;
  }
  for (std::int64_t done = 0; done < size;) {
    std::streamsize want = std::streamsize(std::min<std::int64_t>(4096, size - done));
    in.read(buf, want);
    if (in.gcount() != want) {
      Note("\n\tError reading file\n");
      return qxcopy::kFailed;
    }
    if (!out.Write(buf, std::size_t(want))) {
      Note("\n\tError writing file\n");
      return qxcopy::kFailed;
    }
    done += want;
  }
  if (!out.Commit()) {
    Note("\n\tError writing file\n");
    return qxcopy::kFailed;
  }
  // What resolution knew of the old file is no longer true.
  Xf_statCache().forget(where);
  if (!existed) NoteMade(where);
  ++g_g.files;
  return qxcopy::kDone;
}

int CopyFolder(const XfPath& source, const XfPath& destination, bool recurse) {
  if (++g_g.depth > qxcopy::kDepthLimit) {
    Note("\n\tRecursion limit exceeded!\n");
    --g_g.depth;
    return qxcopy::kTooDeep;
  }
  struct Depth {
    ~Depth() { --g_g.depth; }
  } depthGuard;
  if (g_g.depth == 1) g_g.made.clear();
  const std::string from = source.toString();
  XfDirList list;
  if (list.open(source) != 0) {
    Note("Can't access file or directory ", from, "\n", XfError(Xf_lastStatus(), from.c_str()).message());
    return qxcopy::kNoSource;
  }
  // What the folder holds is read whole before anything is made: the
  // destination may lie inside it.
  struct Item {
    std::string name;
    bool directory;
    std::uint64_t size;
  };
  std::vector<Item> items;
  while (list.next()) {
    const char* name = list.name();
    if (!name || name[0] == '.') continue;
    items.push_back({name, list.isDirectory(), list.size()});
  }
  list.close();
  // The destination folder, made when missing; what cannot be made shows in
  // the copies of the files that were to go into it.
  {
    XfStat d;
    ResolveDestination(&d, destination);
    if (d.status() != kXfResolved) {
      std::string host = d.status() == kXfNoSuchFile && d.rest().count() == 0 && !d.isInBale()
                             ? Xf_hostName(d.path())
                             : std::string();
      if (!host.empty() && ::mkdir(host.c_str(), 0777) == 0) {
        Xf_statCache().forget(d.path());
        NoteMade(d.path());
      }
    }
  }
  // The answer is 0 once the folder could be listed: each file's and each
  // folder's own failure goes to the log and stops nothing.
  for (const Item& item : items) {
    if (!PlainName(item.name.c_str())) {
      Note("\n\tError: Can't copy an entry named ", item.name, "\n");
      continue;
    }
    const XfPath entry = Child(source, item.name.c_str());
    if (WasMade(entry)) continue;
    const XfPath target = Child(destination, item.name.c_str());
    if (item.directory) {
      if (recurse) CopyFolder(entry, target, recurse);
    } else {
      CopyOneFile(entry, target, std::int64_t(item.size));
    }
    if (Engine_currentMessage) break;
  }
  ++g_g.directories;
  return qxcopy::kDone;
}

}  // namespace

int CopyState_filesCopied() { return g_g.files; }
int CopyState_directoriesCopied() { return g_g.directories; }

int CopyUnsupported(const char*, const char*) { return qxcopy::kNoSource; }

int CopyFile(const char* source, const char* destination, std::int64_t size) {
  return CopyOneFile(Expanded(source), Expanded(destination), size);
}

int CopyTree(const char* sourceDirectory, const char* destinationDirectory, bool recurse) {
  return CopyFolder(Expanded(sourceDirectory), Expanded(destinationDirectory), recurse);
}

int CopyFileOrTree(const char* source, const char* destination, bool recurse, bool followLinks,
                   bool verbose) {
  g_g = CopyState();
  g_g.verbose = verbose;
  XfPath sp(source);
  sp.expandTokens();
  XfStat src(sp);
  if (src.status() != kXfResolved) {
    Note("Can't access file or directory ", source ? source : "", "\n", XfError(src, source).message());
    return qxcopy::kNoSource;
  }
  const std::string name = src.path().count() ? src.path().components().back() : std::string();
  XfPath dest;
  if (destination) {
    XfPath dp(destination);
    dp.expandTokens();
    XfStat d(dp);
    if (d.isInBale()) {
      Note("Can't create a file inside a bale!\n");
      return qxcopy::kFailed;
    }
    if (d.status() != kXfResolved) {
      if (d.path().kind() == XfPath::kNone) return qxcopy::kCannotCreate;
      dest = d.path();
      dest.append(d.rest());
    } else if (!src.isDirectory() && d.isDirectory()) {
      dest = Child(d.path(), name.c_str());
    } else if (src.isDirectory() && !d.isDirectory()) {
      Note("Can't copy a directory to a file!\n");
      return qxcopy::kFailed;
    } else {
      dest = d.path();
    }
  } else {
    XfPath own;
    own.addComponent(name.c_str());
    own.setLiteral(true);
    dest = XfPath_makeAbsolute(own);
  }
  // Everything here has been through resolution: names as they stand.
  dest.setLiteral(true);
  dest.setDirectory(false);
  XfPath srcPath = src.path();
  srcPath.setDirectory(false);
  if (dest == srcPath) {
    Note("Can't duplicate source in the same directory!\n");
    return qxcopy::kFailed;
  }
  const bool follow = Xf_followLinks();
  Xf_setFollowLinks(followLinks);
  int result;
  if (src.isDirectory()) {
    result = CopyFolder(srcPath, dest, recurse);
    Note("Number of directories copied: ", g_g.directories, "\n", "Number of files copied: ", g_g.files,
         "\n");
  } else {
    result = CopyOneFile(srcPath, dest, src.size());
  }
  Xf_setFollowLinks(follow);
  return result;
}
