#include "engine/foundation/qxcopy.h"

#include <algorithm>
#include <string>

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

struct CopyState {
  int files = 0;
  int directories = 0;
  bool verbose = false;
  int depth = 0;
};
CopyState g_g;

template <class... Parts>
void Note(const Parts&... parts) {
  if (!g_g.verbose) return;
  ZulLog log;
  (log.stream() << ... << parts);
}

std::string Join(const char* dir, const char* name) {
  std::string s = dir ? dir : "";
  if (!s.empty() && s.back() != '\\' && s.back() != '/') s += '\\';
  return s + name;
}

// A name from a listing that stands for one entry of the folder: never a
// way up, never a drive, never a path of several components.
bool PlainName(const char* name) {
  std::string n = name ? name : "";
  if (n.empty() || n == "." || n == "..") return false;
  return n.find_first_of("\\/:") == std::string::npos;
}

bool SameHostFile(const std::string& a, const std::string& b) {
  struct stat sa, sb;
  if (a.empty() || b.empty() || ::stat(a.c_str(), &sa) != 0 || ::stat(b.c_str(), &sb) != 0) return false;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// Where a destination text leads: its host file, or "" with the result.
std::string DestinationHost(const char* destination, XfPath* where, int* result) {
  const bool savedSwitch = Xf_alternateHomeSwitch();
  Xf_setAlternateHomeSwitch(false);
  XfStat st(destination);
  Xf_setAlternateHomeSwitch(savedSwitch);
  *result = qxcopy::kCannotCreate;
  const bool missingLast = st.status() == kXfNoSuchFile && st.rest().count() == 0;
  if ((st.status() != kXfResolved && !missingLast) || st.isInBale() ||
      (st.status() == kXfResolved && st.isDirectory()))
    return "";
  *where = st.path();
  return Xf_hostName(st.path());
}

}  // namespace

int CopyState_filesCopied() { return g_g.files; }
int CopyState_directoriesCopied() { return g_g.directories; }

int CopyUnsupported(const char*, const char*) { return qxcopy::kNoSource; }

int CopyFile(const char* source, const char* destination, std::int64_t size) {
  ScratchBuffer buffer(4096);
  char* buf = buffer.as<char>();
  Note("Copying ", source, " --> ", destination, "\n");
  XfIStream in(source, xfmode::kBinary);
  if (!in) {
    Note("\n\tError: Couldn't open file ", source, "\n", XfError(Xf_lastStatus(), source).message());
    return qxcopy::kCannotOpen;
  }
  XfPath target(destination);
  if (target.ownDrive() &&
      Xf_driveFreeSpace(char(target.ownDrive())) < std::uint64_t(std::max<std::int64_t>(size, 0)))
    return qxcopy::kNoSpace;
  XfPath where;
  int failure = qxcopy::kCannotCreate;
  const std::string host = DestinationHost(destination, &where, &failure);
  if (host.empty() || Xf_statCache().holdsCopy(where)) {
    Note("\n\tError: Couldn't create file ", destination, "\n",
         XfError(Xf_lastStatus(), destination).message());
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
    Note("\n\tError: Couldn't create file ", destination, "\n");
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
  ++g_g.files;
  return qxcopy::kDone;
}

int CopyTree(const char* sourceDirectory, const char* destinationDirectory, bool recurse) {
  if (++g_g.depth > qxcopy::kDepthLimit) {
    Note("\n\tRecursion limit exceeded!\n");
    --g_g.depth;
    return qxcopy::kTooDeep;
  }
  struct Depth {
    ~Depth() { --g_g.depth; }
  } depthGuard;
  XfDirList list;
  if (list.open(sourceDirectory) != 0) {
    Note("Can't access file or directory ", sourceDirectory, "\n",
         XfError(Xf_lastStatus(), sourceDirectory).message());
    return qxcopy::kNoSource;
  }
  // The destination folder, made when missing; what cannot be made shows in
  // the copies of the files that were to go into it.
  {
    XfStat d(destinationDirectory);
    if (d.status() != kXfResolved) {
      std::string host = d.status() == kXfNoSuchFile && d.rest().count() == 0 && !d.isInBale()
                             ? Xf_hostName(d.path())
                             : std::string();
      if (!host.empty() && ::mkdir(host.c_str(), 0777) == 0) Xf_statCache().forget(d.path());
    }
  }
  // The answer is 0 once the folder could be listed: each file's and each
  // folder's own failure goes to the log and stops nothing.
  while (list.next()) {
    const char* name = list.name();
    if (!name || name[0] == '.') continue;
    if (!PlainName(name)) {
      Note("\n\tError: Can't copy an entry named ", name, "\n");
      continue;
    }
    const std::string from = Join(sourceDirectory, name);
    const std::string to = Join(destinationDirectory, name);
    if (list.isDirectory()) {
      if (recurse) CopyTree(from.c_str(), to.c_str(), recurse);
    } else {
      CopyFile(from.c_str(), to.c_str(), std::int64_t(list.size()));
    }
    if (Engine_currentMessage) break;
  }
  ++g_g.directories;
  return qxcopy::kDone;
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
  std::string dest;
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
      XfPath full = d.path();
      full.append(d.rest());
      full.setDirectory(false);
      dest = full.toString();
    } else if (!src.isDirectory() && d.isDirectory()) {
      XfPath full = d.path();
      full.setDirectory(false);
      full.addComponent(name.c_str());
      dest = full.toString();
    } else if (src.isDirectory() && !d.isDirectory()) {
      Note("Can't copy a directory to a file!\n");
      return qxcopy::kFailed;
    } else {
      XfPath full = d.path();
      full.setDirectory(false);
      dest = full.toString();
    }
  } else {
    dest = XfPath_makeAbsolute(name.c_str());
  }
  XfPath destPath(dest.c_str());
  XfPath srcPath = src.path();
  destPath.setDirectory(false);
  srcPath.setDirectory(false);
  if (destPath == srcPath) {
    Note("Can't duplicate source in the same directory!\n");
    return qxcopy::kFailed;
  }
  const std::string from = srcPath.toString();
  const bool follow = Xf_followLinks();
  Xf_setFollowLinks(followLinks);
  int result;
  if (src.isDirectory()) {
    result = CopyTree(from.c_str(), dest.c_str(), recurse);
    Note("Number of directories copied: ", g_g.directories, "\n", "Number of files copied: ", g_g.files,
         "\n");
  } else {
    result = CopyFile(from.c_str(), dest.c_str(), src.size());
  }
  Xf_setFollowLinks(follow);
  return result;
}
