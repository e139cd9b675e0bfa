// Reading a whole file into memory with a bound on its size, for every file the program reads
// (settings, calibrations, curves): a device such as /dev/zero or a file that is no text of ours
// would otherwise be read until memory runs out. Naming as in engine/circuit.
#pragma once

#include <cstddef>
#include <string>

namespace textfile {

enum class Result { Ok, Missing, Failed, TooLarge };

// Reads at most `limit` bytes of `path` into `text`. Missing: the file is not there; Failed: it
// cannot be opened or read (`error` holds errno); TooLarge: it holds more than `limit` bytes
// (`text` is left empty).
Result Read(const std::string& path, std::size_t limit, std::string& text, int& error);

// "PATH is larger than N MB" / "cannot read PATH: reason" for a result other than Ok.
std::string Describe(Result result, const std::string& path, std::size_t limit, int error);

}  // namespace textfile
