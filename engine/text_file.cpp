/*
 * Loads a file in chunks under a size limit and words the failures for the user. The caller's text
 * is filled only after the whole file has been read without error.
 */
#include "engine/text_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace textfile {

Result Read(const std::string& path, std::size_t limit, std::string& text, int& error) {
  text.clear();
  error = 0;
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) {
    error = errno;
    return error == ENOENT ? Result::Missing : Result::Failed;
  }
  std::string content;
  char buffer[65536];
  Result result = Result::Ok;
  for (;;) {
    const std::size_t n = std::fread(buffer, 1, sizeof buffer, file);
    if (n == 0) break;
    // Tested before appending, so content never outgrows the limit; a file of exactly limit bytes
    // still passes.
    if (content.size() + n > limit) {
      result = Result::TooLarge;
      break;
    }
    content.append(buffer, n);
  }
  // A count of 0 ends the loop at the end of the file and on a read error alike; only ferror tells
  // them apart.
  if (result == Result::Ok && std::ferror(file)) {
    error = errno;
    result = Result::Failed;
  }
  std::fclose(file);
  if (result == Result::Ok) text.swap(content);
  return result;
}

std::string Describe(Result result, const std::string& path, std::size_t limit, int error) {
  switch (result) {
    case Result::Ok: return "";
    case Result::TooLarge:
      return path + " is larger than " + std::to_string(limit >> 20) +
             " MB: not a file of this program";
    case Result::Missing:
    case Result::Failed: break;
  }
  return "cannot read " + path + (error ? std::string(": ") + std::strerror(error) : "");
}

}  // namespace textfile
