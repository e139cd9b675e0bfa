/*
 * Turns circuit text into a tree of elements, writes such a tree back as text, and evaluates it as
 * a complex impedance at one frequency. The parser descends from '+' through '|' to single parts,
 * so the tree's shape carries the precedence and the text writer and Impedance simply recurse over
 * it. An infinite impedance travels as one marker value that is tested before any arithmetic,
 * because infinities in complex sums and quotients turn into NaN. The second half works on sampled
 * periods: a period becomes its half spectrum, each harmonic is multiplied by a response, and the
 * result is synthesised back into a real period. The functions keep no state between calls here.
 */
#include "engine/circuit.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <iomanip>
#include <limits>
#include <locale>
#include <sstream>

#include "engine/real_fft.h"

namespace circuit {

namespace {

constexpr long double kTwoPi = 6.283185307179586477L;
constexpr int kMaxDepth = 64;

const Complex kOpen{std::numeric_limits<long double>::infinity(), 0.0L};

// Recursive descent over the grammar in the header; the first error stops the parse.
class Parser {
 public:
  explicit Parser(const std::string& text) : s_(text) {}

  // Runs the grammar and then insists that nothing but whitespace is left. The position in the
  // message is the zero-based byte where parsing stopped: "10R)" gives "unexpected ')' at position
  // 3".
  std::optional<Element> Run(std::string* error) {
    Element e;
    bool ok = Series(e, 0);
    if (ok) {
      SkipSpace();
      if (pos_ < s_.size()) ok = Fail("unexpected '" + std::string(1, s_[pos_]) + "'");
    }
    if (!ok) {
      if (error) *error = error_ + " at position " + Number(pos_);
      return std::nullopt;
    }
    return e;
  }

 private:
  // The classic locale keeps digit grouping out of the position, whatever the global locale is.
  static std::string Number(std::size_t n) {
    std::ostringstream o;
    o.imbue(std::locale::classic());
    o << n;
    return o.str();
  }

  // Returns false so that a caller can report and give up in one statement.
  bool Fail(const std::string& why) {
    if (error_.empty()) error_ = why;
    return false;
  }

  void SkipSpace() {
    while (pos_ < s_.size() && std::isspace(static_cast<unsigned char>(s_[pos_]))) ++pos_;
  }

  // Skips whitespace even when the answer is false, and leaves a matching character unread: the
  // caller must step over it with ++pos_.
  bool Peek(char c) {
    SkipSpace();
    return pos_ < s_.size() && s_[pos_] == c;
  }

  // Collects the branches joined by `op`, each parsed by `part`; one branch stays as it is.
  template <typename Part>
  bool Chain(Element& out, char op, Element::Kind kind, int depth, Part part) {
    Element first;
    if (!(this->*part)(first, depth)) return false;
    if (!Peek(op)) {
      out = std::move(first);
      return true;
    }
    // A node is built only once a first operator is seen, so Series and Parallel have at least two
    // parts. "1R+2R|3R" becomes Series of 1R and Parallel of 2R and 3R.
    out = Element{kind, 0, {}, {}};
    out.parts.push_back(std::move(first));
    while (Peek(op)) {
      ++pos_;
      Element next;
      if (!(this->*part)(next, depth)) return false;
      out.parts.push_back(std::move(next));
    }
    return true;
  }

  bool Series(Element& out, int depth) {
    return Chain(out, '+', Element::Kind::Series, depth, &Parser::Parallel);
  }

  bool Parallel(Element& out, int depth) {
    return Chain(out, '|', Element::Kind::Parallel, depth, &Parser::Primary);
  }

  // Consumes the word on a full match and leaves pos_ untouched otherwise, so alternatives can be
  // tried in turn. Only the input is lowered, so `word` must be lower case.
  bool Keyword(const char* word) {
    std::size_t i = 0;
    for (; word[i]; ++i) {
      if (pos_ + i >= s_.size() ||
          std::tolower(static_cast<unsigned char>(s_[pos_ + i])) != word[i])
        return false;
    }
    pos_ += i;
    return true;
  }

  bool Primary(Element& out, int depth) {
    SkipSpace();
    if (pos_ >= s_.size()) return Fail("missing element");
    if (s_[pos_] == '(') {
      // Bounds the recursion, and with it the stack: depth grows only with parentheses, so 64
      // nested ones pass and the 65th is refused.
      if (depth >= kMaxDepth) return Fail("too deeply nested");
      ++pos_;
      if (!Series(out, depth + 1)) return false;
      if (!Peek(')')) return Fail("missing ')'");
      ++pos_;
      return true;
    }
    if (Keyword("short")) {
      out = Element{Element::Kind::Short, 0, {}, {}};
      return true;
    }
    if (Keyword("open")) {
      out = Element{Element::Kind::Open, 0, {}, {}};
      return true;
    }
    if (Keyword("speaker")) return Speaker(out);
    return Value(out);
  }

  struct SpeakerKey {
    const char* name;
    const char* unit;   // lower case; "" for a pure number
    long double scale;  // to SI from the key's own unit
    long double speaker::Parameters::*field;
    bool required, mayBeZero;
  };

  bool Speaker(Element& out) {
    // The order of the rows matters: the pairing checks at the end of this function address them
    // by index, 5 being mms and 12 being n. A row inserted in between must shift those numbers.
    static const SpeakerKey kKeys[] = {
        {"re", "r", 1, &speaker::Parameters::re, true, false},
        {"le", "h", 1, &speaker::Parameters::le, true, true},
        {"fs", "hz", 1, &speaker::Parameters::fs, true, false},
        {"qms", "", 1, &speaker::Parameters::qms, true, false},
        {"qes", "", 1, &speaker::Parameters::qes, true, false},
        {"mms", "g", 1E-3L, &speaker::Parameters::mms, false, false},
        {"madd", "g", 1E-3L, &speaker::Parameters::madd, false, true},
        {"vas", "l", 1E-3L, &speaker::Parameters::vas, false, false},
        {"vb", "l", 1E-3L, &speaker::Parameters::vb, false, true},
        {"l2", "h", 1, &speaker::Parameters::l2, false, false},
        {"r2", "r", 1, &speaker::Parameters::r2, false, false},
        {"k", "", 1, &speaker::Parameters::k, false, false},
        {"n", "", 1, &speaker::Parameters::n, false, false},
    };
    constexpr std::size_t kCount = sizeof kKeys / sizeof kKeys[0];
    if (!Peek('(')) return Fail("'(' expected after speaker");
    ++pos_;
    out = Element{Element::Kind::Speaker, 0, {}, {}};
    bool seen[kCount] = {};
    // The first pass needs no comma and each later one steps over the comma that let it in. An
    // empty list or a trailing comma therefore ends in "speaker key expected".
    for (bool first = true; first || Peek(','); first = false) {
      if (!first) ++pos_;
      SkipSpace();
      const std::size_t at = pos_;
      std::size_t k = 0;
      while (k < kCount && !(Keyword(kKeys[k].name) && Peek('='))) {
        // Keyword may have consumed a name that no '=' follows, so each attempt starts again from
        // the same place. After the last row this also leaves the error position at the start of
        // the key.
        pos_ = at;
        ++k;
      }
      if (k == kCount) return Fail("speaker key expected");
      if (seen[k]) return Fail(std::string("speaker key ") + kKeys[k].name + " repeated");
      seen[k] = true;
      ++pos_;
      long double value = 0;
      if (!KeyValue(kKeys[k].unit, value)) return false;
      if (value < 0 || (value == 0 && !kKeys[k].mayBeZero))
        return Fail(std::string("speaker key ") + kKeys[k].name + " must be positive");
      // KeyValue has already applied the prefix, so this only converts the key's own unit to SI:
      // "Mms=12g" stores 0.012 and "Mms=12mg" stores 0.000012.
      out.driver.*kKeys[k].field = value * kKeys[k].scale;
    }
    if (!Peek(')')) return Fail("missing ')'");
    ++pos_;
    for (std::size_t k = 0; k < kCount; ++k)
      if (kKeys[k].required && !seen[k])
        return Fail(std::string("speaker key ") + kKeys[k].name + " missing");
    if (seen[6] && !seen[5]) return Fail("speaker key madd needs mms");
    if (seen[8] && !seen[7]) return Fail("speaker key vb needs vas");
    if (seen[9] != seen[10]) return Fail("speaker keys l2 and r2 go together");
    if (seen[11] != seen[12]) return Fail("speaker keys k and n go together");
    if (seen[12] && !(out.driver.n < 1)) return Fail("speaker key n must lie below 1");
    return true;
  }

  // number [prefix] [unit], where a prefix needs the unit after it.
  bool KeyValue(const char* unit, long double& value) {
    std::string text;
    SkipSpace();
    if (!NumberText(text) || !ToNumber(text, value)) return false;
    SkipSpace();
    // Taken after the whitespace, so Prefix's own skipping cannot move pos_ and an unchanged
    // position means that no prefix was there.
    const std::size_t start = pos_;
    if (*unit && Keyword(unit)) return true;
    const long double prefix = Prefix();
    if (pos_ == start) return true;
    SkipSpace();
    // A pure number has no unit to carry a prefix, so "Qms=3k" is refused here, as is "Re=6k"
    // without its R.
    if (!*unit || !Keyword(unit)) return Fail("unit expected after the prefix");
    value *= prefix;
    if (!std::isfinite(value)) return Fail("number out of range");
    return true;
  }

  bool ToNumber(const std::string& text, long double& number) {
    std::istringstream in(text);
    // The decimal separator must be '.' even when the global locale uses a comma.
    in.imbue(std::locale::classic());
    in >> number;
    if (in.fail() || !std::isfinite(number)) return Fail("number out of range");
    return true;
  }

  bool Digits(std::string& into) {
    const std::size_t start = pos_;
    while (pos_ < s_.size() && std::isdigit(static_cast<unsigned char>(s_[pos_])))
      into += s_[pos_++];
    return pos_ > start;
  }

  bool NumberText(std::string& text) {
    bool any = Digits(text);
    if (pos_ < s_.size() && s_[pos_] == '.') {
      text += s_[pos_++];
      // Digits comes first in the condition so that it runs even when digits preceded the point.
      // "5." and ".5" pass, a lone "." does not.
      any = Digits(text) || any;
    }
    if (!any) return Fail("number expected");
    if (pos_ < s_.size() && (s_[pos_] == 'e' || s_[pos_] == 'E')) {
      // The exponent is consumed only if a digit follows the 'e' and its optional sign; otherwise
      // pos_ stays on the 'e' for the caller to judge.
      std::size_t p = pos_ + 1;
      if (p < s_.size() && (s_[p] == '+' || s_[p] == '-')) ++p;
      if (p < s_.size() && std::isdigit(static_cast<unsigned char>(s_[p]))) {
        text += 'e';
        text.append(s_, pos_ + 1, p - pos_ - 1);
        pos_ = p;
        Digits(text);
      }
    }
    return true;
  }

  // Consumes a prefix if there is one and otherwise returns 1. Case matters, since 'm' is 1E-3 and
  // 'M' is 1E6.
  long double Prefix() {
    SkipSpace();
    if (pos_ >= s_.size()) return 1;
    switch (s_[pos_]) {
      case 'p': ++pos_; return 1E-12L;
      case 'n': ++pos_; return 1E-9L;
      case 'u':
      case '\xB5': ++pos_; return 1E-6L;
      case 'm': ++pos_; return 1E-3L;
      case 'k': ++pos_; return 1E3L;
      case 'M': ++pos_; return 1E6L;
      case '\xC2':
        if (pos_ + 1 < s_.size() && s_[pos_ + 1] == '\xB5') {
          pos_ += 2;
          return 1E-6L;
        }
        return 1;
      default: return 1;
    }
  }

  bool Value(Element& out) {
    std::string text;
    long double number = 0;
    if (!NumberText(text) || !ToNumber(text, number)) return false;
    // "2.2mH" gives 0.0022. Unlike in a speaker key, the unit that follows is required and
    // case-sensitive.
    const long double value = number * Prefix();
    SkipSpace();
    if (pos_ >= s_.size()) return Fail("unit R, H or F expected");
    switch (s_[pos_]) {
      case 'R': out = Element{Element::Kind::Resistor, value, {}, {}}; break;
      case 'H': out = Element{Element::Kind::Inductor, value, {}, {}}; break;
      case 'F': out = Element{Element::Kind::Capacitor, value, {}, {}}; break;
      default: return Fail("unit R, H or F expected");
    }
    // The number alone was finite, but the prefix can still push the product out of range.
    if (!std::isfinite(value)) return Fail("number out of range");
    ++pos_;
    return true;
  }

  // A reference, not a copy: the text must outlive the parser.
  const std::string& s_;
  std::size_t pos_ = 0;
  std::string error_;
};

std::string ValueText(long double v, const char* unit) {
  static const char* const kPrefixes[] = {"p", "n", "u", "m", "", "k", "M"};
  std::ostringstream o;
  o.imbue(std::locale::classic());
  // Zero needs no prefix, and a pure number may not have one because KeyValue would refuse it on
  // the way back.
  if (v == 0 || !*unit) {
    o << std::setprecision(6) << v << unit;
    return o.str();
  }
  // The decimal exponent after rounding to six digits picks the prefix, so 999.9999996 is "1k".
  std::ostringstream sci;
  sci.imbue(std::locale::classic());
  sci << std::scientific << std::setprecision(5) << v;
  const std::string t = sci.str();
  const int exp10 = std::stoi(t.substr(t.find('e') + 1));
  // Division by three rounded down, also for negative exponents, where plain integer division
  // would round towards zero. For 0.00047 the exponent is -4, so (-4 - 2) / 3 = -2 gives "470u".
  int group = (exp10 >= 0 ? exp10 : exp10 - 2) / 3;
  // The clamps keep the index into kPrefixes within 0 to 6; beyond them the number itself grows or
  // shrinks, so 1E10 ohm is written "10000MR".
  if (group < -4) group = -4;
  if (group > 2) group = 2;
  o << std::setprecision(6) << v / std::pow(10.0L, 3 * group) << kPrefixes[group + 4] << unit;
  return o.str();
}

void AppendSpeaker(const speaker::Parameters& p, std::string& out) {
  out += "speaker(Re=" + ValueText(p.re, "R") + ",Le=" + ValueText(p.le, "H") +
         ",Fs=" + ValueText(p.fs, "Hz") + ",Qms=" + ValueText(p.qms, "") +
         ",Qes=" + ValueText(p.qes, "");
  // Grams and litres undo the table's 1E-3 scale. The conditions on the optional keys mirror the
  // pairing rules of the parser, which would refuse Madd without Mms or Vb without Vas.
  if (p.mms > 0) out += ",Mms=" + ValueText(p.mms * 1E3L, "g");
  if (p.mms > 0 && p.madd > 0) out += ",Madd=" + ValueText(p.madd * 1E3L, "g");
  if (p.vas > 0) out += ",Vas=" + ValueText(p.vas * 1E3L, "L");
  if (p.vas > 0 && p.vb > 0) out += ",Vb=" + ValueText(p.vb * 1E3L, "L");
  if (p.l2 > 0 && p.r2 > 0) out += ",L2=" + ValueText(p.l2, "H") + ",R2=" + ValueText(p.r2, "R");
  if (p.k > 0) out += ",K=" + ValueText(p.k, "") + ",n=" + ValueText(p.n, "");
  out += ')';
}

void AppendText(const Element& e, std::string& out) {
  switch (e.kind) {
    case Element::Kind::Short: out += "short"; return;
    case Element::Kind::Open: out += "open"; return;
    case Element::Kind::Resistor: out += ValueText(e.value, "R"); return;
    case Element::Kind::Inductor: out += ValueText(e.value, "H"); return;
    case Element::Kind::Capacitor: out += ValueText(e.value, "F"); return;
    case Element::Kind::Speaker: AppendSpeaker(e.driver, out); return;
    case Element::Kind::Series:
    case Element::Kind::Parallel: break;
  }
  const bool parallel = e.kind == Element::Kind::Parallel;
  for (std::size_t i = 0; i < e.parts.size(); ++i) {
    if (i > 0) out += parallel ? '|' : '+';
    // Since '|' binds tighter than '+', a series branch inside a parallel one needs its
    // parentheses: "(1R+2R)|3R" would otherwise read as 1R in series with 2R|3R.
    const bool wrap = parallel && e.parts[i].kind == Element::Kind::Series;
    if (wrap) out += '(';
    AppendText(e.parts[i], out);
    if (wrap) out += ')';
  }
}

bool IsPowerOfTwo(std::size_t n) { return n > 0 && (n & (n - 1)) == 0; }

}  // namespace

std::optional<Element> Parse(const std::string& text, std::string* error) {
  // The parser is a temporary that refers to `text`, which stays alive for the whole call.
  return Parser(text).Run(error);
}

std::string ToText(const Element& element) {
  std::string out;
  AppendText(element, out);
  return out;
}

bool IsOpen(Complex z) { return std::isinf(z.real()) || std::isinf(z.imag()); }

Complex Impedance(const Element& e, long double f) {
  const long double w = kTwoPi * f;
  switch (e.kind) {
    case Element::Kind::Short: return 0;
    case Element::Kind::Open: return kOpen;
    case Element::Kind::Resistor: return e.value;
    case Element::Kind::Inductor: return {0, w * e.value};
    case Element::Kind::Capacitor:
      // Testing the product covers 0 Hz and a zero capacitance alike, and yields the marker rather
      // than an infinite imaginary part.
      if (w * e.value == 0) return kOpen;
      return {0, -1 / (w * e.value)};
    case Element::Kind::Speaker: return speaker::Impedance(e.driver, f);
    case Element::Kind::Series: {
      Complex sum = 0;
      for (const Element& part : e.parts) {
        const Complex z = Impedance(part, f);
        // One open branch stops the current through the whole chain, whatever the others are.
        if (IsOpen(z)) return kOpen;
        sum += z;
      }
      return sum;
    }
    case Element::Kind::Parallel: {
      Complex admittance = 0;
      for (const Element& part : e.parts) {
        const Complex z = Impedance(part, f);
        // A shorted branch decides the result and must leave before the division by z. Open
        // branches add no admittance.
        if (z == Complex(0)) return 0;
        if (!IsOpen(z)) admittance += 1.0L / z;
      }
      // Reached when every branch is open or when the admittances cancel exactly, as at a lossless
      // resonance.
      if (admittance == Complex(0)) return kOpen;
      return 1.0L / admittance;
    }
  }
  return kOpen;
}

DividerGains Divider(Complex zx, long double r, long double rout) {
  // The limits for a growing Zx, given directly because infinity over infinity is NaN. In the
  // finite case Zx = 90, R = 10 and Rout = 100 give top = 0.5 and node = 0.05.
  if (IsOpen(zx)) return {1, 0};
  const Complex total = rout + zx + r;
  if (total == Complex(0)) return {0, 0};
  return {(zx + r) / total, r / total};
}

DividerGains Divider(const Element& zx, long double r, long double rout, long double f) {
  return Divider(Impedance(zx, f), r, rout);
}

std::vector<Complex> HalfSpectrum(const std::vector<long double>& x) {
  const std::size_t n = x.size();
  std::vector<Complex> spectrum(n / 2 + 1);
  if (IsPowerOfTwo(n) && n >= 4) {
    fft::PlanFor<long double>(n).Forward(x.data(), spectrum.data());
    return spectrum;
  }
  // One turn of the unit circle, shared by all harmonics. Reducing k * i modulo n picks the same
  // angle without letting it grow: for n = 5, k = 2 and i = 4, entry 3 is used. The cost grows
  // with the square of n.
  std::vector<Complex> unit(n);
  for (std::size_t j = 0; j < n; ++j)
    unit[j] = std::polar(1.0L, -kTwoPi * static_cast<long double>(j) / static_cast<long double>(n));
  for (std::size_t k = 0; k < spectrum.size(); ++k) {
    Complex sum = 0;
    for (std::size_t i = 0; i < n; ++i) sum += x[i] * unit[(k * i) % n];
    spectrum[k] = sum;
  }
  return spectrum;
}

void Synthesise(const std::vector<Complex>& y, std::size_t n, std::vector<long double>& out) {
  out.assign(n, 0.0L);
  const long double scale = 1.0L / static_cast<long double>(n);
  if (IsPowerOfTwo(n) && n >= 4) {
    std::vector<Complex> padded;
    const Complex* half = y.data();
    // Inverse is handed n/2 + 1 bins, so a shorter spectrum is filled up with zeros and a longer
    // one is cut.
    if (y.size() != n / 2 + 1) {
      padded.assign(n / 2 + 1, Complex(0));
      std::copy_n(y.begin(), std::min(y.size(), padded.size()), padded.begin());
      half = padded.data();
    }
    fft::PlanFor<long double>(n).Inverse(half, out.data());
    for (long double& v : out) v *= scale;
    return;
  }
  std::vector<Complex> unit(n);
  for (std::size_t j = 0; j < n; ++j)
    unit[j] = std::polar(1.0L, kTwoPi * static_cast<long double>(j) / static_cast<long double>(n));
  for (std::size_t i = 0; i < n; ++i) {
    // This route reads y[0] unconditionally, so y must not be empty when n is above 0.
    long double sum = y[0].real();
    for (std::size_t k = 1; k < y.size(); ++k) {
      const long double part = (y[k] * unit[(k * i) % n]).real();
      // A harmonic between DC and half the rate also stands for its conjugate mirror and counts
      // twice; the half-rate one is its own mirror. For n = 4, k = 1 is doubled and k = 2 is not;
      // for n = 5, both are doubled.
      sum += (2 * k == n) ? part : 2 * part;
    }
    out[i] = sum * scale;
  }
}

void PeriodicResponse(const std::vector<long double>& period, long double sampleRate,
                      const std::function<Complex(long double f)>& H,
                      std::vector<long double>& out) {
  const std::size_t n = period.size();
  // Leaves before the spacing would divide by zero.
  if (n == 0) {
    out.clear();
    return;
  }
  std::vector<Complex> y = HalfSpectrum(period);
  const long double spacing = sampleRate / static_cast<long double>(n);
  for (std::size_t k = 0; k < y.size(); ++k) {
    // H is called once per harmonic, 0 Hz included, and must be finite at each: one infinite or
    // NaN bin would spread over the whole output period. With 48000 Hz and 4800 samples the
    // harmonics lie 10 Hz apart.
    y[k] *= H(static_cast<long double>(k) * spacing);
    // These bins have no conjugate partner, so an imaginary part could not appear in a real
    // signal.
    if (k == 0 || 2 * k == n) y[k] = y[k].real();
  }
  // `period` has been read completely by now, so `out` may be the same vector.
  Synthesise(y, n, out);
}

}  // namespace circuit
