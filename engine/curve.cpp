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
    const Complex y0 = 1.0L / c[i].z, y1 = 1.0L / c[i + 1].z;
    const long double t = y0.imag() / (y0.imag() - y1.imag());
    const long double sampled = std::max(std::abs(c[i].z), std::abs(c[i + 1].z));
    if (!Prominent(c, std::abs(c[i].z) > std::abs(c[i + 1].z) ? i : i + 1, sampled)) continue;
    Peak p;
    p.f = c[i].f + t * (c[i + 1].f - c[i].f);
    const long double g = y0.real() + t * (y1.real() - y0.real());
    // A conductance that the tones cannot tell from zero gives no top: show what was read.
    if (g > 0 && 1 / g < 100 * sampled && 1 / g >= sampled) {
      p.magnitude = 1 / g;
    } else {
      p.magnitude = sampled;
      p.atLeast = 1 / g >= 100 * sampled || g <= 0;
    }
    peaks.push_back(p);
  }
  return peaks;
}

std::string CsvText(const Curve& points) {
  std::ostringstream o = Stream();
  o << kCsvHeader << '\n';
  for (const Point& p : points)
    o << p.f << ',' << p.z.real() << ',' << p.z.imag() << ',' << std::abs(p.z) << ','
      << PhaseDegrees(p.z) << ',' << p.uRe << ',' << p.uIm << ',' << (p.inRange ? 1 : 0) << '\n';
  return o.str();
}

std::string ZmaText(const Curve& points, const std::vector<std::string>& comment) {
  std::ostringstream o = Stream();
  for (const std::string& line : comment) o << "* " << line << '\n';
  for (const Point& p : points)
    o << p.f << ' ' << std::abs(p.z) << ' ' << PhaseDegrees(p.z) << '\n';
  return o.str();
}

bool ParseCurve(const std::string& text, Curve& out, std::string* error) {
  std::istringstream in(text);
  std::string line;
  Curve points;
  bool csv = false;
  std::vector<long double> v;
  for (int number = 1; std::getline(in, line); ++number) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const std::string where = "line " + std::to_string(number) + ": ";
    if (line.find_first_not_of(" \t") == std::string::npos || line[0] == '*') continue;
    if (number == 1 && line.rfind("frequency", 0) == 0) {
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
