// Types shared by every layer: sample vectors, complex values and the event signatures.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

// Samples and transformed bins, in 80-bit extended precision; samples use full scale -1..+1.
using TDataVector = std::vector<long double>;
// One vector per channel.
using TDataMatrix = std::vector<TDataVector>;

// Same layout as one transformed bin inside a TDataVector: real part, then imaginary part.
struct TComplex {
  long double re = 0;
  long double im = 0;
};

// The message sink: a text line and IsInfo (false marks an error line).
using TLogEvent = std::function<void(const std::string& Text, bool IsInfo)>;
// Takes a block; 0 lets the capture go on, any other value stops it.
using TBlockHandler = std::function<std::int32_t(TDataMatrix& Data)>;
// Takes a channel index; non-zero means it changed an attenuation step (the block is dropped).
using TLevelEvent = std::function<int(int Channel)>;
// A notification with its sender.
using TNotifyEvent = std::function<void(void* Sender)>;

// The reference resistor R in ohms, read from the front end whenever a window closes or a step
// is checked. The one rule for a front end that gives none: R reads as 0, which every user of R
// refuses as not positive.
class TRefResistor {
 public:
  TRefResistor() = default;
  template <class F, class = std::enable_if_t<std::is_invocable_r_v<long double, F&>>>
  TRefResistor(F Read) : FRead(std::move(Read)) {}

  long double operator()() const { return FRead ? FRead() : 0; }

 private:
  std::function<long double()> FRead;
};
