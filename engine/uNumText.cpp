#include "engine/uNumText.h"

#include <charconv>

std::string FloatToText(double Value, int Digits) {
  char Buffer[64];
  const auto Result =
      std::to_chars(Buffer, Buffer + sizeof Buffer, Value, std::chars_format::general, Digits);
  return std::string(Buffer, Result.ptr);
}
