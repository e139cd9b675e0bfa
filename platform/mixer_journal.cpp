/*
 * Keeps on disk the original values of mixer controls that this process has taken over, so that a
 * later start can put them back if the process ends without doing so. Take records a control for
 * its first holder and Give drops it with its last, and both rewrite the mixer's file through
 * Save. RestoreAbandoned reads the files in a folder, skips those whose owner still runs, and
 * writes the others back through the mixer calls. Start does that first and then turns on
 * recording for this process. Files are named by mixer and process id, and everything in memory
 * sits in the one State object.
 */
#include "platform/mixer_journal.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <dirent.h>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>

#include "platform/registry.h"

namespace platform::journal {
namespace {

// Parse refuses a file whose first line differs from this, so it has to change whenever the layout
// of the file does.
constexpr const char* kMagic = "varnel-mixer-journal 1";
constexpr const char* kSuffix = ".journal";

// A pid can be used again, so the start time and boot id are kept beside it to tell two owners
// apart. A start time of 0 or an empty boot id means unknown, and Runs then leaves out that check.
struct Identity {
  long pid = 0;
  unsigned long long startTime = 0;  // clock ticks after boot, from /proc
  std::string bootId;
};

struct Entry {
  DWORD channels = 0;
  DWORD items = 0;  // cMultipleItems: 0 for a control that is not MULTIPLE
  int holders = 0;
  // Must hold channels times items values, counting items 0 as 1: 2 channels with 3 items make 6,
  // and with 0 items make 2. Parse reads back exactly that many and takes the rest of the line as
  // the name.
  std::vector<DWORD> values;
  std::string name;
  bool raw = false;  // values in the device's units
};

struct Mixer {
  std::string name;
  std::map<DWORD, Entry> entries;
};

struct State {
  bool enabled = false;
  std::string folder;
  bool testIdentity = false;
  Identity self;
  std::map<UINT, Mixer> mixers;
};

State& S() {
  static State* state = new State;
  return *state;
}

std::string ReadLine(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line;
}

// Field 22 of /proc/<pid>/stat; 0 when the process is not there.
unsigned long long StartTime(long pid) {
  const std::string stat = ReadLine("/proc/" + std::to_string(pid) + "/stat");
  // The second field is the program's name in parentheses and may itself contain spaces or a
  // parenthesis, so counting starts after the last one. The next word is field 3, which is why the
  // loop begins there.
  const auto close = stat.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream fields(stat.substr(close + 1));
  std::string field;
  for (int i = 3; i <= 22 && fields >> field; ++i)
    if (i == 22) return std::strtoull(field.c_str(), nullptr, 10);
  return 0;
}

std::string BootId() { return ReadLine("/proc/sys/kernel/random/boot_id"); }

// Worked out again when the pid has changed, so a child made by fork does not go on under its
// parent's identity.
const Identity& Self() {
  State& s = S();
  if (!s.testIdentity && s.self.pid != getpid())
    s.self = Identity{getpid(), StartTime(getpid()), BootId()};
  return s.self;
}

bool Runs(const Identity& owner) {
  if (owner.pid <= 0) return false;
  // Signal 0 sends nothing and only tests for the process. EPERM means that it exists but belongs
  // to another user, so it counts as running.
  if (kill(static_cast<pid_t>(owner.pid), 0) != 0 && errno != EPERM) return false;
  if (!owner.bootId.empty() && owner.bootId != BootId()) return false;
  return owner.startTime == 0 || owner.startTime == StartTime(owner.pid);
}

bool SameProcess(const Identity& a, const Identity& b) {
  return a.pid == b.pid && a.startTime == b.startTime && a.bootId == b.bootId;
}

// Characters other than letters and digits become underscores, which keeps slashes out of the
// path: "Card #1" with pid 42 gives "Card__1-42.journal".
std::string FileName(const std::string& mixer, long pid) {
  std::string safe;
  for (unsigned char c : mixer) safe += std::isalnum(c) ? static_cast<char>(c) : '_';
  return safe + "-" + std::to_string(pid) + kSuffix;
}

std::string Describe(const Mixer& m) {
  std::ostringstream out;
  const Identity& self = Self();
  // An unknown boot id is written as "-", because an empty one would leave Parse a word short.
  // Parse turns it back into an empty string.
  out << kMagic << "\nprocess " << self.pid << ' ' << self.startTime << ' '
      << (self.bootId.empty() ? "-" : self.bootId) << "\nmixer " << m.name << '\n';
  for (const auto& [id, e] : m.entries) {
    out << (e.raw ? "raw " : "control ") << id << ' ' << e.channels << ' ' << e.items << ' '
        << e.holders;
    for (DWORD v : e.values) out << ' ' << v;
    out << ' ' << e.name << '\n';
  }
  return out.str();
}

// Replaces the file in one step: a reader (or a crash) sees the old journal or the new one.
bool Save(const Mixer& m) {
  const std::string path = S().folder + "/" + FileName(m.name, Self().pid);
  // A mixer with nothing taken over has no file; one that is already missing counts as success.
  if (m.entries.empty()) return unlink(path.c_str()) == 0 || errno == ENOENT;
  // The added ending also keeps a leftover temporary file out of RestoreAbandoned, which picks
  // only names ending in kSuffix.
  const std::string temp = path + ".tmp";
  const std::string text = Describe(m);
  const int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  const bool written = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  // The data is forced to disk before the rename, so a crash cannot leave the final name on
  // contents that were never written.
  const bool synced = fsync(fd) == 0;
  close(fd);
  if (written && synced && rename(temp.c_str(), path.c_str()) == 0) return true;
  unlink(temp.c_str());
  return false;
}

std::string MixerName(UINT mixerId) {
  MIXERCAPSA caps{};
  if (mixerGetDevCapsA(mixerId, &caps, sizeof caps) != MMSYSERR_NOERROR) return "";
  return std::string(caps.szPname, strnlen(caps.szPname, MAXPNAMELEN));
}

// "" once the folder and every folder above it are there, or what stands in the way: a part of
// the path that is a file says so, rather than mkdir's "File exists".
std::string MakeFolder(const std::string& folder) {
  // Makes the path one level at a time: "/a/b" tries "/a", then "/a/b". Starting at 1 passes over
  // a leading slash.
  for (std::size_t at = 1; at <= folder.size(); ++at) {
    if (at < folder.size() && folder[at] != '/') continue;
    const std::string part = folder.substr(0, at);
    if (mkdir(part.c_str(), 0700) == 0) continue;
    const int error = errno;
    struct stat info {};
    if (error == EEXIST && stat(part.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) continue;
    if (error == EEXIST || error == ENOTDIR) return part + " is a file, not a folder";
    return "cannot make " + part + ": " + std::strerror(error);
  }
  if (access(folder.c_str(), W_OK) != 0)
    return "it cannot be written (" + std::string(std::strerror(errno)) + ")";
  return "";
}

}  // namespace

// The first variable that is set and not empty decides, in the order tested here.
std::string DefaultFolder() {
  if (const char* own = std::getenv("VARNEL_JOURNAL_DIR"); own && *own) return own;
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime)
    return std::string(runtime) + "/varnel";
  const char* config = std::getenv("XDG_CONFIG_HOME");
  if (config && *config) return std::string(config) + "/varnel/journal";
  const char* home = std::getenv("HOME");
  return std::string(home ? home : "/tmp") + "/.config/varnel/journal";
}

bool Enable(const std::string& folder, std::string& error) {
  // Drops whatever was recorded under an earlier folder, and leaves the journal off if the new
  // folder fails.
  Disable();
  const std::string why = folder.empty() ? "no folder given" : MakeFolder(folder);
  if (!why.empty()) {
    error = "the mixer journal folder " + folder + " cannot be used: " + why;
    return false;
  }
  S().folder = folder;
  S().enabled = true;
  return true;
}

void Disable() {
  S().enabled = false;
  S().mixers.clear();
}

bool Enabled() { return S().enabled; }

bool Take(UINT mixerId, DWORD controlId, DWORD channels, DWORD items,
          const std::vector<DWORD>& original, const std::string& controlName, bool raw) {
  State& s = S();
  if (!s.enabled) return true;
  Mixer& m = s.mixers[mixerId];
  if (m.name.empty()) m.name = MixerName(mixerId);
  Entry& e = m.entries[controlId];
  // Only the first holder records values. By the time a second one comes, the control may already
  // have been changed, and its present value must not replace the original.
  if (e.holders++ > 0) return true;
  e.channels = channels;
  e.items = items;
  e.values = original;
  e.name = controlName;
  e.raw = raw;
  return Save(m);
}

void Give(UINT mixerId, DWORD controlId) {
  State& s = S();
  if (!s.enabled) return;
  auto mixer = s.mixers.find(mixerId);
  if (mixer == s.mixers.end()) return;
  auto entry = mixer->second.entries.find(controlId);
  // While other holders remain, only the count in memory goes down. The last one removes the
  // entry, and Save then rewrites the file, or deletes it if this was the mixer's last entry.
  if (entry == mixer->second.entries.end() || --entry->second.holders > 0) return;
  mixer->second.entries.erase(entry);
  Save(mixer->second);
}

namespace {

struct Abandoned {
  Identity owner;
  std::string mixer;
  std::map<DWORD, Entry> entries;
};

bool Parse(const std::string& path, Abandoned& a) {
  std::ifstream in(path);
  std::string line, word;
  if (!std::getline(in, line) || line != kMagic) return false;
  if (!std::getline(in, line)) return false;
  std::istringstream process(line);
  if (!(process >> word >> a.owner.pid >> a.owner.startTime >> a.owner.bootId) || word != "process")
    return false;
  if (a.owner.bootId == "-") a.owner.bootId.clear();
  if (!std::getline(in, line) || line.rfind("mixer ", 0) != 0) return false;
  a.mixer = line.substr(6);
  while (std::getline(in, line)) {
    std::istringstream control(line);
    DWORD id = 0;
    Entry e;
    if (!(control >> word >> id >> e.channels >> e.items >> e.holders) ||
        (word != "control" && word != "raw") || e.channels == 0 || e.channels > 64 ||
        e.items > 1024)
      return false;
    // The limits checked above keep a damaged file from asking for a huge vector: at most 64 times
    // 1024 values.
    e.values.resize(static_cast<std::size_t>(e.channels) * (e.items ? e.items : 1));
    for (DWORD& v : e.values)
      if (!(control >> v)) return false;
    // The name comes last and is read to the end of the line because it may contain spaces.
    std::getline(control >> std::ws, e.name);
    e.raw = word == "raw";
    a.entries[id] = e;
  }
  return true;
}

bool FindMixer(const std::string& name, UINT& mixerId) {
  const UINT count = mixerGetNumDevs();
  for (mixerId = 0; mixerId < count; ++mixerId)
    if (MixerName(mixerId) == name) return true;
  return false;
}

// Writes one recorded value back, after checking that the control is still the one recorded.
bool PutBack(HMIXER mixer, DWORD id, Entry& e) {
  MIXERCONTROLA control{};
  MIXERLINECONTROLSA lookup{};
  lookup.cbStruct = sizeof lookup;
  lookup.dwControlID = id;
  lookup.cControls = 1;
  lookup.cbmxctrl = sizeof control;
  lookup.pamxctrl = &control;
  if (mixerGetLineControlsA(mixer, &lookup, MIXER_GETLINECONTROLSF_ONEBYID) != MMSYSERR_NOERROR ||
      std::string(control.szName, strnlen(control.szName, sizeof control.szName)) != e.name)
    return false;
  // Raw values go back through the raw call, since they are in the device's units and the ordinary
  // call would check them against the control's range.
  if (e.raw)
    return platform::MixerSetRaw(mixer, MIXER_OBJECTF_HMIXER, id,
                                 std::vector<LONG>(e.values.begin(), e.values.end())) ==
           MMSYSERR_NOERROR;
  MIXERCONTROLDETAILS details{};
  details.cbStruct = sizeof details;
  details.dwControlID = id;
  details.cChannels = e.channels;
  details.cMultipleItems = e.items;
  details.cbDetails = sizeof(DWORD);
  details.paDetails = e.values.data();
  return mixerSetControlDetails(mixer, &details, MIXER_SETCONTROLDETAILSF_VALUE) ==
         MMSYSERR_NOERROR;
}

std::string Names(const std::vector<std::string>& names) {
  std::string out;
  for (const std::string& n : names) out += (out.empty() ? "" : ", ") + n;
  return out;
}

// False when the journal is to be kept for a later start.
bool Restore(Abandoned& a, const LineSink& sink) {
  const std::string head = "Mixer journal: \"" + a.mixer + "\"";
  const std::string owner = "process " + std::to_string(a.owner.pid);
  UINT mixerId = 0;
  HMIXER mixer = 0;
  if (!FindMixer(a.mixer, mixerId) || mixerOpen(&mixer, mixerId, 0, 0, 0) != MMSYSERR_NOERROR) {
    sink(head + " is not here: the controls that " + owner +
             " left taken over stay as they are until it is.",
         false);
    return false;
  }
  std::vector<std::string> done, failed;
  // Each control is tried on its own, so one that has gone or been renamed does not stop the
  // others. Failures are reported but do not keep the journal; only a missing or unopenable mixer
  // does.
  for (auto& [id, e] : a.entries) (PutBack(mixer, id, e) ? done : failed).push_back(e.name);
  mixerClose(mixer);
  if (!done.empty())
    sink(head + ": put back what " + owner + " left taken over: " + Names(done) + ".", true);
  if (!failed.empty())
    sink(head + ": could not put back what " + owner + " left taken over: " + Names(failed) + ".",
         false);
  return true;
}

}  // namespace

void RestoreAbandoned(const std::string& folder, const LineSink& sink) {
  DIR* dir = opendir(folder.c_str());
  if (!dir) return;
  // The names are collected before any file is handled, so the directory is not being read while
  // journals are deleted from it.
  std::vector<std::string> files;
  while (const dirent* d = readdir(dir)) {
    const std::string name = d->d_name;
    if (name.size() > std::strlen(kSuffix) &&
        name.compare(name.size() - std::strlen(kSuffix), std::string::npos, kSuffix) == 0)
      files.push_back(folder + "/" + name);
  }
  closedir(dir);
  for (const std::string& path : files) {
    Abandoned a;
    if (!Parse(path, a)) {
      sink("Mixer journal: " + path + " cannot be read; it is left alone.", false);
      continue;
    }
    // Our own pid from an earlier life (a container gives the same pid at every start) is a
    // process that has gone: only this very process's journal is ours.
    if (SameProcess(a.owner, Self()) || Runs(a.owner)) continue;
    if (Restore(a, sink)) unlink(path.c_str());
  }
}

void Start(const LineSink& sink) {
  const std::string folder = DefaultFolder();
  // Comes before Enable, so what an earlier process left is put back before this one begins
  // recording originals of its own.
  RestoreAbandoned(folder, sink);
  std::string error;
  if (!Enable(folder, error))
    sink("Mixer journal: " + error + "; a crash would leave the mixer as the program set it.",
         false);
}

// A pid of 0 or less ends the test identity. The emptied one has pid 0, which cannot equal
// getpid(), so the next Self() fills in the real one.
void SetIdentityForTest(long pid, unsigned long long startTime) {
  S().testIdentity = pid > 0;
  S().self = pid > 0 ? Identity{pid, startTime, BootId()} : Identity{};
}

}  // namespace platform::journal
