#include "engine/curve.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iomanip>
#include <locale>
#include <sstream>

#include "engine/text_file.h"

namespace curve {

namespace {

constexpr long double kDegrees = 57.29577951308232088L;
constexpr const char* kCsvHeader =
    "frequency_hz,re_ohm,im_ohm,abs_ohm,phase_deg,u_re_ohm,u_im_ohm,in_range";
// Our own comment lines: the fit's facts, and a ZMA tone's uncertainty.
constexpr const char* kFactsTag = "varnel-fit";
constexpr const char* kToneTag = "varnel-u";

bool Fail(std::string* error, const std::string& why) {
  if (error) *error = why;
  return false;
}

std::ostringstream Stream() {
  std::ostringstream o;
  o.imbue(std::locale::classic());
  o << std::setprecision(12);
  return o;
}

// A local maximum of |Z| whose neighbourhood (an octave either side) dips below it by 10 %.
bool Prominent(const Curve& c, std::size_t i, long double top) {
  long double low = top;
  for (const Point& p : c)
    if (p.f >= c[i].f / 2 && p.f <= c[i].f * 2) low = std::min(low, std::abs(p.z));
  return top > 1.1L * low;
}

// Where B = a f - b / f through (f0, b0) and (f1, b1) is zero; linear in B when the two
// points do not fit that form with positive a and b.
long double SusceptanceZero(long double f0, long double b0, long double f1, long double b1) {
  const long double a = (b1 * f1 - b0 * f0) / (f1 * f1 - f0 * f0);
  const long double b = a * f0 * f0 - b0 * f0;
  if (a > 0 && b > 0) {
    const long double f = std::sqrt(b / a);
    if (f >= f0 && f <= f1) return f;
  }
  return f0 + b0 / (b0 - b1) * (f1 - f0);
}

// The top of the parabola in log f through the nearest largest |Z| and its neighbours; the sampled
// top when it has no neighbour on one side or the three do not bend down.
void Vertex(const Curve& c, std::size_t top, Peak& p) {
  // The largest |Z| may lie a few tones from the zero of the reactance: climb to it.
  while (top > 0 && std::abs(c[top - 1].z) > std::abs(c[top].z)) --top;
  while (top + 1 < c.size() && std::abs(c[top + 1].z) > std::abs(c[top].z)) ++top;
  p.fMax = c[top].f;
  p.magnitudeMax = std::max(p.magnitude, std::abs(c[top].z));
  if (top == 0 || top + 1 >= c.size()) return;
  const long double x0 = std::log(c[top - 1].f), x1 = std::log(c[top].f),
                    x2 = std::log(c[top + 1].f);
  const long double m0 = std::abs(c[top - 1].z), m1 = std::abs(c[top].z),
                    m2 = std::abs(c[top + 1].z);
  // Newton's divided differences: m = m0 + d01 (x - x0) + d012 (x - x0) (x - x1).
  const long double d01 = (m1 - m0) / (x1 - x0), d12 = (m2 - m1) / (x2 - x1);
  const long double d012 = (d12 - d01) / (x2 - x0);
  if (!(d012 < 0)) return;
  const long double x = (x0 + x1) / 2 - d01 / (2 * d012);
  if (x < x0 || x > x2) return;
  p.fMax = std::exp(x);
  p.magnitudeMax = m0 + d01 * (x - x0) + d012 * (x - x0) * (x - x1);
}

bool ParseLine(const std::string& line, char separator, std::vector<long double>& values) {
  std::string text = line;
  if (separator != ' ') std::replace(text.begin(), text.end(), separator, ' ');
  std::replace(text.begin(), text.end(), '\t', ' ');
  std::istringstream in(text);
  in.imbue(std::locale::classic());
  values.clear();
  long double v = 0;
  while (in >> v) values.push_back(v);
  return in.eof() &&
         std::all_of(values.begin(), values.end(), [](long double x) { return std::isfinite(x); });
}

}  // namespace

long double PhaseDegrees(Complex z) { return std::arg(z) * kDegrees; }

std::vector<Peak> Peaks(const Curve& c) {
  std::vector<Peak> peaks;
  for (std::size_t i = 0; i + 1 < c.size(); ++i) {
    if (!(c[i].z.imag() > 0 && c[i + 1].z.imag() <= 0)) continue;
    const std::size_t top = std::abs(c[i].z) > std::abs(c[i + 1].z) ? i : i + 1;
    const long double sampled = std::abs(c[top].z);
    if (!Prominent(c, top, sampled)) continue;
    const Complex y0 = 1.0L / c[i].z, y1 = 1.0L / c[i + 1].z;
    Peak p;
    p.f = SusceptanceZero(c[i].f, y0.imag(), c[i + 1].f, y1.imag());
    const long double t = (p.f - c[i].f) / (c[i + 1].f - c[i].f);
    const long double g = y0.real() + t * (y1.real() - y0.real());
    // A conductance that the tones cannot tell from zero gives no top: show what was read. (The
    // |Z| at the zero may lie below the sampled top, where a coil leans on the resonance.)
    if (g > 0 && 1 / g < 100 * sampled) {
      p.magnitude = 1 / g;
      Vertex(c, top, p);
    } else {
      p.magnitude = p.magnitudeMax = sampled;
      p.fMax = p.f;
      p.atLeast = 1 / g >= 100 * sampled || g <= 0;
    }
    peaks.push_back(p);
  }
  return peaks;
}

namespace {

bool Stated(const FitFacts& f) { return f.blocks > 0 || f.systematics.stated; }

// "varnel-fit blocks=6 r=10 stated=1 rtol=0.01 short=1 open=0 load=0 entered=0 g=0 c=0".
std::string FactsLine(const FitFacts& f) {
  std::ostringstream o = Stream();
  const reading::Systematics& s = f.systematics;
  o << kFactsTag << " blocks=" << f.blocks << " r=" << f.r << " stated=" << s.stated
    << " rtol=" << s.rTolerance << " short=" << s.shortStep << " open=" << s.openStep
    << " load=" << s.loadStep << " entered=" << s.inputEntered << " g=" << s.inputG
    << " c=" << s.inputC;
  return o.str();
}

// The facts line's fields into `f`; anything unreadable leaves the defaults.
void ParseFacts(const std::string& line, FitFacts& f) {
  std::istringstream in(line.substr(std::string(kFactsTag).size()));
  in.imbue(std::locale::classic());
  FitFacts read;
  reading::Systematics& s = read.systematics;
  std::string field;
  while (in >> field) {
    const std::size_t eq = field.find('=');
    if (eq == std::string::npos) return;
    const std::string key = field.substr(0, eq);
    std::istringstream value(field.substr(eq + 1));
    value.imbue(std::locale::classic());
    long double v = 0;
    if (!(value >> v) || !std::isfinite(v)) return;
    if (key == "blocks") read.blocks = static_cast<int>(std::max(0.0L, std::min(v, 1e9L)));
    if (key == "r") read.r = v;
    if (key == "stated") s.stated = v != 0;
    if (key == "rtol") s.rTolerance = v;
    if (key == "short") s.shortStep = v != 0;
    if (key == "open") s.openStep = v != 0;
    if (key == "load") s.loadStep = v != 0;
    if (key == "entered") s.inputEntered = v != 0;
    if (key == "g") s.inputG = v;
    if (key == "c") s.inputC = v;
  }
  if (s.stated && !(read.r > 0)) s.stated = false;
  f = read;
}

// A ZMA tone's "varnel-u f uRe uIm inRange"; false for another line.
bool ParseToneLine(const std::string& line, Point& p) {
  std::istringstream in(line.substr(std::string(kToneTag).size()));
  in.imbue(std::locale::classic());
  int inRange = 1;
  if (!(in >> p.f >> p.uRe >> p.uIm >> inRange)) return false;
  p.inRange = inRange != 0;
  return true;
}

// A ZMA of ours: each tone's uncertainty back onto the point of its frequency.
void ApplyToneLines(const Curve& tones, Curve& points) {
  if (tones.size() != points.size()) return;
  for (std::size_t i = 0; i < tones.size(); ++i)
    if (std::fabs(tones[i].f - points[i].f) > 1e-9L * points[i].f) return;
  for (std::size_t i = 0; i < tones.size(); ++i) {
    points[i].uRe = tones[i].uRe;
    points[i].uIm = tones[i].uIm;
    points[i].inRange = tones[i].inRange;
  }
}

}  // namespace

std::string CsvText(const Curve& points, const std::vector<std::string>& comment,
                    const FitFacts& facts) {
  std::ostringstream o = Stream();
  for (const std::string& line : comment) o << "# " << line << '\n';
  if (Stated(facts)) o << "# " << FactsLine(facts) << '\n';
  o << kCsvHeader << '\n';
  for (const Point& p : points)
    o << p.f << ',' << p.z.real() << ',' << p.z.imag() << ',' << std::abs(p.z) << ','
      << PhaseDegrees(p.z) << ',' << p.uRe << ',' << p.uIm << ',' << (p.inRange ? 1 : 0) << '\n';
  return o.str();
}

std::string ZmaText(const Curve& points, const std::vector<std::string>& comment,
                    const FitFacts& facts) {
  std::ostringstream o = Stream();
  for (const std::string& line : comment) o << "* " << line << '\n';
  if (Stated(facts)) o << "* " << FactsLine(facts) << '\n';
  for (const Point& p : points)
    o << "* " << kToneTag << ' ' << p.f << ' ' << p.uRe << ' ' << p.uIm << ' '
      << (p.inRange ? 1 : 0) << '\n';
  for (const Point& p : points)
    o << p.f << ' ' << std::abs(p.z) << ' ' << PhaseDegrees(p.z) << '\n';
  return o.str();
}

bool ParseCurve(const std::string& text, Curve& out, std::string* error, FitFacts* facts) {
  std::istringstream in(text);
  std::string line;
  Curve points, tones;
  FitFacts stated;
  bool csv = false, first = true;
  std::vector<long double> v;
  for (int number = 1; std::getline(in, line); ++number) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const std::string where = "line " + std::to_string(number) + ": ";
    if (!line.empty() && (line[0] == '*' || line[0] == '#')) {
      const std::string body = line.substr(line.find_first_not_of("*# \t") == std::string::npos
                                               ? line.size()
                                               : line.find_first_not_of("*# \t"));
      Point tone;
      if (body.rfind(kFactsTag, 0) == 0) ParseFacts(body, stated);
      if (body.rfind(kToneTag, 0) == 0 && ParseToneLine(body, tone)) tones.push_back(tone);
      continue;
    }
    if (line.find_first_not_of(" \t") == std::string::npos) continue;
    const bool header = first && line.rfind("frequency", 0) == 0;
    first = false;
    if (header) {
      csv = true;
      continue;
    }
    Point p;
    if (!ParseLine(line, csv ? ',' : ' ', v) || v.size() < 3)
      return Fail(error,
                  where + (csv ? "frequency, Re, Im" : "frequency, |Z|, phase") + " expected");
    p.f = v[0];
    if (csv) {
      p.z = {v[1], v[2]};
      if (v.size() >= 7) p.uRe = v[5], p.uIm = v[6];
      if (v.size() >= 8) p.inRange = v[7] != 0;
    } else {
      p.z = std::polar(v[1], v[2] / kDegrees);
    }
    if (!(p.f > 0) || (!points.empty() && p.f <= points.back().f))
      return Fail(error, where + "the frequencies must be positive and rise");
    points.push_back(p);
  }
  if (points.empty()) return Fail(error, "no points");
  if (!csv) ApplyToneLines(tones, points);
  if (facts) *facts = stated;
  out = std::move(points);
  return true;
}

bool WriteTextFile(const std::string& path, const std::string& text, std::string* error) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  if (file) file << text;
  if (file) file.close();
  if (!file) return Fail(error, "cannot write " + path);
  return true;
}

bool ReadTextFile(const std::string& path, std::string& text, std::string* error) {
  int code = 0;
  const textfile::Result result = textfile::Read(path, kMaxFileBytes, text, code);
  if (result != textfile::Result::Ok)
    return Fail(error, textfile::Describe(result, path, kMaxFileBytes, code));
  return true;
}

}  // namespace curve
