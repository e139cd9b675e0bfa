/*
 * Turns a calibration record into "key=value" text with a checksum and back, and decides whether a
 * stored record fits the setup in use. Write builds the text with Body and puts it in place by a
 * rename; Read undoes this through Split and Fields, and hands over a record only after the
 * version, the checksum, the ranges and the plausibility have passed. The functions that report
 * trouble return a message, and an empty string means success. Mismatch and GridMismatch compare a
 * record with the devices, the format, R and the tones in use; Apply does not call them, so a
 * caller has to ask first. Numbers are written and parsed in the classic locale, so a file does
 * not depend on the user's decimal separator.
 */
#include "calibration/calibration_file.h"

#include <cmath>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <iomanip>
#include <locale>
#include <map>
#include <sstream>

#include "engine/text_file.h"

namespace calibration {
namespace {

constexpr const char* kMagic = "Varnel calibration";
// These limits are checked before anything is allocated from a file's own counts: a table can grow
// to 8 x 64 = 512 entries at most.
constexpr int kMaxChannels = 8, kMaxSteps = 64;
constexpr long long kMaxTones = 100000, kMaxPeriod = 1 << 24;
// The largest file a calibration can make (the curve's most tones, three steps) is far below.
constexpr std::size_t kMaxFileBytes = 64u << 20;

// 21 significant digits bring an 80-bit long double back bit for bit; with fewer, a record that is
// saved and read again could drift.
std::string Text(long double x) {
  std::ostringstream o;
  o.imbue(std::locale::classic());
  o << std::setprecision(21) << x;
  return o.str();
}

std::string Text(correction::Complex z) { return Text(z.real()) + " " + Text(z.imag()); }

// The whole text must be one finite number: "12 " passes, while "12 3", "12x" and an empty text
// fail. x keeps its old value on failure.
bool ParseReal(const std::string& text, long double& x) {
  std::istringstream in(text);
  in.imbue(std::locale::classic());
  long double v;
  if (!(in >> v) || !std::isfinite(v)) return false;
  in >> std::ws;
  if (!in.eof()) return false;
  x = v;
  return true;
}

// Splits at the first space, the form Text(Complex) writes: "0.5 -0.25" gives 0.5 and -0.25. A
// third number fails, because ParseReal accepts nothing behind the second. The readers below also
// use it for plain pairs such as offset and gain.
bool ParseComplex(const std::string& text, correction::Complex& z) {
  const std::size_t space = text.find(' ');
  long double re, im;
  if (space == std::string::npos || !ParseReal(text.substr(0, space), re) ||
      !ParseReal(text.substr(space + 1), im))
    return false;
  z = {re, im};
  return true;
}

// Goes through the real parser, so "1e3" counts as 1000 and "2.5" is refused. The range is tested
// before the cast, so a huge value cannot overflow it.
bool ParseInt(const std::string& text, long long low, long long high, long long& n) {
  long double x;
  if (!ParseReal(text, x) || x != std::floor(x) || x < low || x > high) return false;
  n = static_cast<long long>(x);
  return true;
}

// FNV-1a over the lines before the checksum, each with its newline.
std::string Checksum(const std::string& body) {
  std::uint64_t h = 1469598103934665603ull;
  // Unsigned bytes matter here: a Latin-1 or UTF-8 byte above 127 would otherwise be sign-extended
  // and flip the upper bits of h. The result is stored in files and returned by SetupId, so any
  // change to this loop makes existing files fail and changes the ids.
  for (unsigned char c : body) {
    h ^= c;
    h *= 1099511628211ull;
  }
  // 16 hex digits and the closing zero; leading zeros are kept, so the text has a fixed length.
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(h));
  return text;
}

// The order is tied to StepOf: 0 is the short, 1 the open, 2 the load. The words are also keys in
// the file, so renaming one makes older files unreadable.
const char* const kSteps[] = {"short", "open", "load"};

const correction::StepRatios& StepOf(const correction::VectorCalibration& v, int s) {
  return s == 0 ? v.shorted : s == 1 ? v.open : v.load;
}
// The writable twin, through which ReadSteps fills a step in place.
correction::StepRatios& StepOf(correction::VectorCalibration& v, int s) {
  return s == 0 ? v.shorted : s == 1 ? v.open : v.load;
}

// A vector calibration's steps, each key behind `prefix` ("" for the ten tones, "curve ").
void WriteSteps(std::ostream& o, const std::string& prefix,
                const correction::VectorCalibration& v) {
  for (int s = 0; s < 3; ++s) {
    const correction::StepRatios& step = StepOf(v, s);
    o << prefix << kSteps[s] << "=" << (step.measured ? 1 : 0) << "\n";
    // A step that was not measured leaves just its flag, such as "open=0"; ReadSteps then asks for
    // no tones.
    if (!step.measured) continue;
    // Every tone gets a line, "-" where it has no value, because ReadSteps treats a missing index
    // as damage. With the curve's prefix, tone 3 of the short is "curve short 3=0.5 -0.25".
    for (std::size_t i = 0; i < step.ratio.size(); ++i)
      o << prefix << kSteps[s] << " " << i << "=" << (step.present[i] ? Text(step.ratio[i]) : "-")
        << "\n";
    // The steps' own scatter: keys an older version passes over.
    for (std::size_t i = 0; i < step.u.size(); ++i)
      if (step.present[i]) o << prefix << kSteps[s] << " u " << i << "=" << Text(step.u[i]) << "\n";
  }
  // Written under the same condition under which ReadSteps demands it; the two must change
  // together.
  if (v.load.measured) o << prefix << "load ohm=" << Text(v.loadOhm) << "\n";
  if (v.input.known)
    o << prefix << "input impedance=" << Text(v.input.g) << " " << Text(v.input.c) << "\n";
  // Its uncertainties: a key an older version passes over.
  if (v.input.known && (v.input.ug > 0 || v.input.uc > 0))
    o << prefix << "input impedance u=" << Text(v.input.ug) << " " << Text(v.input.uc) << "\n";
}

void WriteCurve(std::ostream& o, const correction::VectorCalibration& v) {
  const correction::Grid& g = v.grid;
  o << "curve rate=" << g.rate << "\ncurve period=" << g.period
    << "\ncurve resolution=" << g.perOctave << "\ncurve tones=" << g.bins.size() << "\n";
  for (std::size_t i = 0; i < g.bins.size(); ++i)
    o << "curve bin " << i << "=" << g.bins[i] << "\n";
  WriteSteps(o, "curve ", v);
}

// A curve counts only with a measured short and a grid other than the ten tones. This one test
// decides the version number, whether the curve is written, whether it is checked and how
// GridMismatch answers.
bool HasCurve(const Record& r) { return r.curve.shorted.measured && !r.curve.grid.TenTones(); }

std::string Body(const Record& r) {
  std::ostringstream o;
  o.imbue(std::locale::classic());
  const Context& c = r.context;
  o << kMagic << "\nversion=" << (HasCurve(r) ? kVersion : 1) << "\nmade=" << r.made
    << "\ninput=" << c.inputDevice << "\noutput=" << c.outputDevice
    << "\ninput source=" << c.inputSource << "\noutput source=" << c.outputSource
    << "\nrate=" << c.rate << "\nbits=" << c.bits << "\nchannels=" << c.channels
    << "\nR=" << Text(c.r) << "\n";
  // The step count comes from the first channel, so all channels need the same number of steps: a
  // shorter one would read back as a missing key. ReadTables also refuses a count of zero, so a
  // record worth saving has at least one channel with one step.
  o << "table channels=" << r.tables.size()
    << "\ntable steps=" << (r.tables.empty() ? 0 : r.tables[0].size()) << "\n";
  for (std::size_t ch = 0; ch < r.tables.size(); ++ch)
    for (std::size_t s = 0; s < r.tables[ch].size(); ++s)
      o << "step " << ch << " " << s << "=" << Text(r.tables[ch][s].Offset) << " "
        << Text(r.tables[ch][s].Gain) << "\n";
  WriteSteps(o, "", r.vector);
  if (HasCurve(r)) WriteCurve(o, r.curve);
  return o.str();
}

// The file's lines as keys and values, or why not.
std::string Split(const std::string& body, std::map<std::string, std::string>& keys) {
  std::istringstream in(body);
  std::string line;
  std::getline(in, line);  // the magic line, checked by the caller
  while (std::getline(in, line)) {
    // Only the first '=' separates, so a value such as a device name may contain more of them.
    const std::size_t eq = line.find('=');
    if (eq == std::string::npos) return "damaged: a line without '='";
    // A repeated key is refused, since either value could be the wrong one. Unknown keys are kept
    // in the map and ignored by the readers.
    if (!keys.emplace(line.substr(0, eq), line.substr(eq + 1)).second)
      return "damaged: '" + line.substr(0, eq) + "' twice";
  }
  return "";
}

// Typed access to the keys. Each getter returns false on failure, so the readers can chain calls
// with || and stop at the first bad field. It holds a reference, so the map must outlive it.
class Fields {
 public:
  explicit Fields(const std::map<std::string, std::string>& keys) : keys_(keys) {}
  bool Has(const std::string& key) const { return keys_.count(key) > 0; }
  bool Get(const std::string& key, std::string& value) {
    const auto it = keys_.find(key);
    if (it == keys_.end()) return Fail("missing '" + key + "'");
    value = it->second;
    return true;
  }
  bool Int(const std::string& key, long long low, long long high, long long& n) {
    std::string v;
    // Get reports a missing key itself and ends the expression; "bad value" is reached only for a
    // key that exists.
    return Get(key, v) && (ParseInt(v, low, high, n) || Fail("bad value of '" + key + "'"));
  }
  bool Real(const std::string& key, long double& x) {
    std::string v;
    return Get(key, v) && (ParseReal(v, x) || Fail("bad value of '" + key + "'"));
  }
  bool Fail(const std::string& why) {
    // The first reason stays. NonNegativePair relies on this: it calls Fail again after a failed
    // Get, and the message still says "missing".
    if (error.empty()) error = "damaged: " + why;
    return false;
  }
  std::string error;

 private:
  const std::map<std::string, std::string>& keys_;
};

bool ReadContext(Fields& f, Record& r) {
  long long rate, bits, channels;
  Context& c = r.context;
  if (!f.Get("made", r.made) || !f.Get("input", c.inputDevice) ||
      !f.Get("output", c.outputDevice) || !f.Get("input source", c.inputSource) ||
      !f.Get("output source", c.outputSource) || !f.Int("rate", 1, 10000000, rate) ||
      !f.Int("bits", 1, 64, bits) || !f.Int("channels", 1, kMaxChannels, channels) ||
      !f.Real("R", c.r))
    return false;
  if (!(c.r > 0)) return f.Fail("R is not positive");
  // The ranges above make these casts lossless: 10000000 fits in 32 bits, 64 and 8 fit in 16.
  c.rate = static_cast<std::uint32_t>(rate);
  c.bits = static_cast<std::uint16_t>(bits);
  c.channels = static_cast<std::uint16_t>(channels);
  return true;
}

bool ReadTables(Fields& f, Record& r) {
  long long channels, steps;
  if (!f.Int("table channels", 1, kMaxChannels, channels) ||
      !f.Int("table steps", 1, kMaxSteps, steps))
    return false;
  r.tables.assign(channels, std::vector<TCalibrStep>(steps));
  for (long long ch = 0; ch < channels; ++ch) {
    for (long long s = 0; s < steps; ++s) {
      const std::string key = "step " + std::to_string(ch) + " " + std::to_string(s);
      std::string v;
      correction::Complex pair;
      if (!f.Get(key, v)) return false;
      // The pair is offset and gain, held in the real and imaginary part. The gain must be above
      // zero; Implausible narrows both further.
      if (!ParseComplex(v, pair) || !(pair.imag() > 0)) return f.Fail("bad value of '" + key + "'");
      r.tables[ch][s] = {pair.real(), pair.imag()};
    }
  }
  return true;
}

// Two numbers under the key, neither negative: an impedance's conductance and capacitance, or
// their uncertainties.
bool NonNegativePair(Fields& f, const std::string& key, long double& a, long double& b) {
  std::string value;
  correction::Complex pair;
  if (!f.Get(key, value) || !ParseComplex(value, pair) || !(pair.real() >= 0) ||
      !(pair.imag() >= 0))
    return f.Fail("bad value of '" + key + "'");
  a = pair.real();
  b = pair.imag();
  return true;
}

bool ReadSteps(Fields& f, const std::string& prefix, correction::VectorCalibration& v) {
  for (int s = 0; s < 3; ++s) {
    long long measured;
    if (!f.Int(prefix + kSteps[s], 0, 1, measured)) return false;
    correction::StepRatios& step = StepOf(v, s);
    // Sized by the grid, so v.grid must be final before this runs; ReadCurve builds its
    // calibration from the finished grid for that reason. A tone marked "-" keeps the values set
    // here.
    step = correction::StepRatios(v.grid.bins.size());
    step.measured = measured == 1;
    for (std::size_t i = 0; i < step.ratio.size() && step.measured; ++i) {
      const std::string key = prefix + kSteps[s] + " " + std::to_string(i);
      std::string value;
      if (!f.Get(key, value)) return false;
      step.present[i] = value != "-";
      if (step.present[i] && !ParseComplex(value, step.ratio[i]))
        return f.Fail("bad value of '" + key + "'");
      // A file of an older version has no scatter: it stays 0.
      const std::string uKey = prefix + kSteps[s] + " u " + std::to_string(i);
      if (step.present[i] && f.Has(uKey) && (!f.Real(uKey, step.u[i]) || !(step.u[i] >= 0)))
        return f.Fail("bad value of '" + uKey + "'");
    }
  }
  if (f.Has(prefix + "input impedance")) {
    if (!NonNegativePair(f, prefix + "input impedance", v.input.g, v.input.c)) return false;
    v.input.known = true;
    // A file of an older version states no uncertainties: they stay 0.
    const std::string uKey = prefix + "input impedance u";
    if (f.Has(uKey) && !NonNegativePair(f, uKey, v.input.ug, v.input.uc)) return false;
  }
  // The load's ratios mean nothing without the resistance they were measured on, so a measured
  // load must name it.
  if (v.load.measured) {
    if (!f.Real(prefix + "load ohm", v.loadOhm)) return false;
    if (!(v.loadOhm > 0)) return f.Fail("the load's value is not positive");
  }
  return true;
}

// The curve's grid: rising bins, every one inside the period's half.
bool ReadCurve(Fields& f, Record& r) {
  long long rate, period, perOctave, tones;
  if (!f.Int("curve rate", 1, 10000000, rate) || !f.Int("curve period", 2, kMaxPeriod, period) ||
      !f.Int("curve resolution", 1, 1000, perOctave) || !f.Int("curve tones", 1, kMaxTones, tones))
    return false;
  correction::Grid g;
  g.rate = static_cast<std::uint32_t>(rate);
  g.period = static_cast<std::uint32_t>(period);
  g.perOctave = static_cast<int>(perOctave);
  // Drops whatever bins a new Grid starts with, so that only the file's bins remain.
  g.bins.clear();
  for (long long i = 0; i < tones; ++i) {
    long long bin;
    // With a period of 4096 the highest bin allowed is 2047. A period below 4 leaves no valid bin,
    // so such a file fails here although the period itself passed its range.
    if (!f.Int("curve bin " + std::to_string(i), 1, period / 2 - 1, bin)) return false;
    // Equal bins are refused as well, so each frequency occurs once.
    if (!g.bins.empty() && static_cast<std::size_t>(bin) <= g.bins.back())
      return f.Fail("the curve's bins do not rise");
    g.bins.push_back(static_cast<std::size_t>(bin));
  }
  r.curve = correction::VectorCalibration::For(g);
  if (!ReadSteps(f, "curve ", r.curve)) return false;
  // HasCurve needs the short; without this check the curve would be read and then silently
  // ignored.
  if (!r.curve.shorted.measured) return f.Fail("the curve's steps have no short");
  return true;
}

// A value as the user entered it, in the settings' general format.
std::string Shown(long double x) {
  // 15 digits of a double hide the conversion's tail: an R entered as 0.1 shows as 0.1, where Text
  // would give 0.100000000000000005551.
  std::ostringstream o;
  o.imbue(std::locale::classic());
  o << std::setprecision(15) << static_cast<double>(x);
  return o.str();
}

// The ten tones' frequencies at the rate the record was made at: the multi-sine's period is
// 2048 frames below 75 kHz, 8192 above 150 kHz, else 4096.
std::vector<long double> TenToneFrequencies(std::uint32_t rate) {
  // The period grows with the rate to keep the bins' spacing: 48000 / 2048, 96000 / 4096 and
  // 192000 / 8192 all give 23.4375 Hz. It must match the period used for measuring, or the steps
  // are checked at the wrong frequencies.
  const long double period = rate < 75000 ? 2048 : rate > 150000 ? 8192 : 4096;
  std::vector<long double> f;
  for (std::size_t bin : correction::TenToneBins()) f.push_back(bin * (rate / period));
  return f;
}

// A step as the calibration run would have refused it, or "".
std::string CheckSteps(const correction::VectorCalibration& v, long double r,
                       const std::vector<long double>& f) {
  // Rebuilds the calibration in the order of measurement: the open is checked against a set that
  // holds the short, the load against one that holds both. Steps not measured are skipped, and the
  // first refusal ends the checks.
  correction::VectorCalibration with = correction::VectorCalibration::For(v.grid);
  std::string why;
  if (v.shorted.measured) why = correction::CheckShort(with, v.shorted, r, f);
  with.shorted = v.shorted;
  if (why.empty() && v.open.measured) why = correction::CheckOpen(with, v.open, r, f);
  with.open = v.open;
  if (why.empty() && v.load.measured) why = correction::CheckLoad(with, v.load, r, v.loadOhm, f);
  return why;
}

// The table's entries are what a calibration can measure: an offset within full scale, and a
// gain that undoes its step's attenuation of 2^k to within a factor of a thousand (a channel's
// mismatch, a volume curve that is no power of two); the steps pass the checks they passed when
// they were measured. "" or what is implausible.
std::string Implausible(const Record& r) {
  for (std::size_t ch = 0; ch < r.tables.size(); ++ch)
    for (std::size_t s = 0; s < r.tables[ch].size(); ++s) {
      const TCalibrStep& e = r.tables[ch][s];
      // Step 3 should have a gain near 8: a gain of 8.2 gives 1.025 and passes, and anything
      // between 0.008 and 8000 would. The negated comparisons below also refuse a NaN.
      const long double relative = e.Gain / std::ldexp(1.0L, static_cast<int>(s));
      if (!(std::fabs(e.Offset) < 1) || !(relative > 1e-3L && relative < 1e3L))
        return "the table's step " + std::to_string(ch) + " " + std::to_string(s) +
               " is no calibration (offset " + Shown(e.Offset) + ", gain " + Shown(e.Gain) + ")";
    }
  std::string why = CheckSteps(r.vector, r.context.r, TenToneFrequencies(r.context.rate));
  if (why.empty() && HasCurve(r)) {
    std::vector<long double> f;
    for (std::size_t i = 0; i < r.curve.grid.bins.size(); ++i)
      f.push_back(r.curve.grid.Frequency(i));
    why = CheckSteps(r.curve, r.context.r, f);
  }
  return why;
}

std::string Quoted(const std::string& s) { return "'" + s + "'"; }

}  // namespace

std::string Write(const std::string& path, const Record& record) {
  // The new text goes to a file beside the target, so a failed write leaves the previous
  // calibration as it was.
  const std::string body = Body(record);
  const std::string temporary = path + ".new";
  {
    // Binary mode keeps "\n" as one byte, so the file holds just the bytes the checksum was taken
    // over.
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << body << "checksum=" << Checksum(body) << "\n";
    // Closed before the test, because a full disk may show only when the last buffer is flushed.
    out.close();
    if (!out) {
      std::remove(temporary.c_str());
      return "cannot write " + path;
    }
  }
  if (std::rename(temporary.c_str(), path.c_str()) != 0) {
    std::remove(temporary.c_str());
    return "cannot write " + path;
  }
  return "";
}

std::string Read(const std::string& path, Record& record) {
  std::string text;
  int code = 0;
  const textfile::Result result = textfile::Read(path, kMaxFileBytes, text, code);
  if (result == textfile::Result::TooLarge)
    return textfile::Describe(result, path, kMaxFileBytes, code);
  if (result != textfile::Result::Ok) return "cannot read " + path;
  // A file that passed through an editor or a mail program may end its lines in CR LF; the
  // checksum is over the lines, not their ends.
  if (text.find("\r\n") != std::string::npos) {
    std::string lines;
    for (std::size_t i = 0; i < text.size(); ++i)
      if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) lines += text[i];
    text.swap(lines);
  }
  // rfind with position 0 looks only at the start of the text, so this is a prefix test.
  if (text.rfind(std::string(kMagic) + "\n", 0) != 0)
    return "not a calibration file of this program";
  // The last occurrence is taken and must begin a line, so a device name that contains "checksum="
  // does not end the body early.
  const std::size_t sum = text.rfind("checksum=");
  if (sum == std::string::npos || (sum > 0 && text[sum - 1] != '\n')) return "damaged: no checksum";
  std::map<std::string, std::string> keys;
  const std::string body = text.substr(0, sum);
  // The error is held back until the version and the checksum are judged, so a file cut or altered
  // in transit is reported as such and not by the first odd line.
  std::string error = Split(body, keys);
  // The version first: another version may well have another checksum.
  const auto version = keys.find("version");
  if (version != keys.end() && version->second != "1" &&
      version->second != std::to_string(kVersion))
    return "version " + version->second + " is not supported (this program reads versions 1 and " +
           std::to_string(kVersion) + ")";
  // Compares up to the end of the text: anything behind the checksum line, even an empty line, or
  // a missing last newline is refused.
  if (text.compare(sum, std::string::npos, "checksum=" + Checksum(body) + "\n") != 0)
    return "damaged: the checksum does not match";
  if (!error.empty()) return error;
  Fields fields(keys);
  Record r;
  if (!fields.Has("version")) return "damaged: missing 'version'";
  if (!ReadContext(fields, r) || !ReadTables(fields, r) || !ReadSteps(fields, "", r.vector))
    return fields.error;
  // Version 1 has no curve, so its curve keys are ignored. In the later version "curve rate"
  // announces one, and the other curve keys are then required.
  if (version->second != "1" && fields.Has("curve rate") && !ReadCurve(fields, r))
    return fields.error;
  const std::string implausible = Implausible(r);
  if (!implausible.empty()) return "implausible values: " + implausible;
  // The caller's record is replaced only here; after any error it still holds what it held before.
  record = r;
  return "";
}

// Names the first difference, or returns "" when the record fits. The time it was made plays no
// part.
std::string Mismatch(const Record& record, const Context& inUse) {
  const Context& c = record.context;
  if (c.inputDevice != inUse.inputDevice)
    return "made for input " + Quoted(c.inputDevice) + ", not " + Quoted(inUse.inputDevice);
  if (c.outputDevice != inUse.outputDevice)
    return "made for output " + Quoted(c.outputDevice) + ", not " + Quoted(inUse.outputDevice);
  if (c.inputSource != inUse.inputSource)
    return "made for input source " + Quoted(c.inputSource) + ", not " + Quoted(inUse.inputSource);
  if (c.outputSource != inUse.outputSource)
    return "made for output source " + Quoted(c.outputSource) + ", not " +
           Quoted(inUse.outputSource);
  if (c.rate != inUse.rate)
    return "made at " + std::to_string(c.rate) + " Hz, not " + std::to_string(inUse.rate) + " Hz";
  if (c.bits != inUse.bits || c.channels != inUse.channels)
    return "made for " + std::to_string(c.channels) + " channels of " + std::to_string(c.bits) +
           " bits, not " + std::to_string(inUse.channels) + " of " + std::to_string(inUse.bits);
  // A relative tolerance absorbs rounding from text and double conversions: for 100 ohm it is
  // 1e-10 ohm.
  if (!(std::fabs(c.r - inUse.r) <= 1e-12L * std::fabs(c.r)))
    return "made with R = " + Shown(c.r) + " ohm, not " + Shown(inUse.r) + " ohm";
  return "";
}

std::string GridMismatch(const Record& record, const correction::Grid& inUse) {
  const bool curve = HasCurve(record), tenTones = record.vector.shorted.measured;
  // For the ten tones only a record that holds a curve and no ten-tone short is refused; one with
  // just the table passes. For a curve the grids must be equal, as ratios belong to their own
  // tones.
  if (inUse.TenTones()) {
    if (curve && !tenTones)
      return "made for the curve at " + correction::GridText(record.curve.grid) +
             ", not for the ten tones";
    return "";
  }
  if (!curve)
    return "made for the ten tones, not for the curve at " + correction::GridText(inUse) +
           " (calibrate in the curve mode)";
  if (record.curve.grid != inUse)
    return "made for the curve at " + correction::GridText(record.curve.grid) + ", not " +
           correction::GridText(inUse);
  return "";
}

bool Apply(const Record& record, TCalibrIn& stage, correction::VectorCalibration& vector,
           correction::VectorCalibration* curve) {
  // Both shape checks come before the first change, so false leaves the stage and the calibrations
  // untouched. The record needs at least one channel, which Read guarantees.
  if (record.tables.size() != stage.FChannels.size()) return false;
  for (std::size_t ch = 0; ch < record.tables.size(); ++ch)
    if (record.tables[ch].size() != record.tables[0].size()) return false;
  stage.SetStepCount(static_cast<std::int32_t>(record.tables[0].size()));
  for (std::size_t ch = 0; ch < record.tables.size(); ++ch)
    stage.FChannels[ch].Steps = record.tables[ch];
  vector = record.vector;
  // Copied even when the record has no curve, so one left from an earlier calibration does not
  // survive. A null pointer means the caller does not want it.
  if (curve) *curve = record.curve;
  return true;
}

// The counterpart of Apply: copies the stage's steps out, one list per channel, ready for
// Record::tables.
std::vector<std::vector<TCalibrStep>> Tables(const TCalibrIn& stage) {
  std::vector<std::vector<TCalibrStep>> tables;
  for (const TCalibrChannel& ch : stage.FChannels) tables.push_back(ch.Steps);
  return tables;
}

std::string SetupId(const Context& setup, const correction::Grid& tones) {
  std::ostringstream o;
  o.imbue(std::locale::classic());
  // The line breaks keep neighbouring names apart, so "ab" and "c" do not hash like "a" and "bc".
  // R enters with all its digits, without the tolerance Mismatch allows.
  o << setup.inputDevice << "\n"
    << setup.outputDevice << "\n"
    << setup.inputSource << "\n"
    << setup.outputSource << "\n"
    << setup.rate << " " << setup.bits << " " << setup.channels << "\n"
    << Text(setup.r) << "\n";
  // The ten tones add nothing, so their id depends on the setup alone; a curve adds its whole
  // grid, and each resolution or range gets its own id.
  if (!tones.TenTones()) {
    o << tones.rate << " " << tones.period << " " << tones.perOctave;
    for (std::size_t bin : tones.bins) o << " " << bin;
  }
  return Checksum(o.str());
}

// Local time as 19 characters, which fit the buffer with room to spare. ReadContext takes the
// value back as plain text and does not parse it.
std::string Now() {
  const std::time_t t = std::time(nullptr);
  std::tm local{};
  localtime_r(&t, &local);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
  return text;
}

}  // namespace calibration
